# Install rules shared by the program and the soft token: `cmake --install build` (or
# `make install PREFIX=... DESTDIR=...`) and the packages of package.cmake.
include(GNUInstallDirs)

# Who answers for the packages: the Maintainer field and the change logs.
set(TAVRIN_PACKAGE_MAINTAINER "Tavrin developers <tavrin@example.org>"
    CACHE STRING "Name and address of the packages' maintainer")

# The soft token's modules are no public libraries: they go to a directory of their own. On a
# multiarch system (Debian) it lies under the architecture's library directory
# (lib/x86_64-linux-gnu/tavrin), so that packaging tools take it for no library directory of
# the loader and add no ldconfig calls for it.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND CMAKE_LIBRARY_ARCHITECTURE)
  set(TAVRIN_PRIVATE_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE}/tavrin)
else()
  set(TAVRIN_PRIVATE_LIBDIR lib/tavrin)
endif()

# Manual pages and shell completion belong to Unix-like targets only.
if(UNIX)
  find_program(GZIP_EXECUTABLE gzip)
endif()

# Installs a manual page into its section directory (the section is the file's suffix),
# with @PROJECT_VERSION@ filled in, compressed as Debian wants it when gzip is at hand.
function(tavrin_install_manpage source component)
  if(NOT UNIX)
    return()
  endif()
  get_filename_component(name ${source} NAME)
  string(REGEX REPLACE "^.*\\.([0-9])$" "\\1" section ${name})
  set(dest ${CMAKE_INSTALL_MANDIR}/man${section})
  # The page names the project's version.
  set(page ${CMAKE_BINARY_DIR}/man/${name})
  configure_file(${source} ${page} @ONLY)
  if(GZIP_EXECUTABLE)
    # -n: no name or time stamp inside, so the same page gives the same bytes.
    add_custom_command(OUTPUT ${page}.gz
                       COMMAND ${GZIP_EXECUTABLE} -9nc ${page} > ${page}.gz
                       DEPENDS ${page} VERBATIM)
    add_custom_target(man_${name} ALL DEPENDS ${page}.gz)
    install(FILES ${page}.gz DESTINATION ${dest} COMPONENT ${component})
  else()
    install(FILES ${page} DESTINATION ${dest} COMPONENT ${component})
  endif()
endfunction()

# Installs a bash completion file under the command's name where bash-completion loads it
# on demand.
function(tavrin_install_completion source command component)
  if(UNIX)
    install(FILES ${source} DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
            RENAME ${command} COMPONENT ${component})
  endif()
endfunction()

# The copyright and change log every Debian package carries in its documentation directory;
# the change log is written for the package's name and the project's version.
function(tavrin_install_package_docs package component)
  if(NOT UNIX)
    return()
  endif()
  set(TAVRIN_PACKAGE ${package})
  # The day of the build (or of SOURCE_DATE_EPOCH), so that rebuilding on one day changes nothing.
  string(TIMESTAMP TAVRIN_CHANGELOG_DATE "%a, %d %b %Y 00:00:00 +0000" UTC)
  set(dir ${CMAKE_BINARY_DIR}/packaging/${package})
  configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog.in ${dir}/changelog @ONLY)
  set(docdir ${CMAKE_INSTALL_DATADIR}/doc/${package})
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright DESTINATION ${docdir} COMPONENT ${component})
  if(GZIP_EXECUTABLE)
    add_custom_command(OUTPUT ${dir}/changelog.gz
                       COMMAND ${GZIP_EXECUTABLE} -9nc ${dir}/changelog > ${dir}/changelog.gz
                       DEPENDS ${dir}/changelog VERBATIM)
    add_custom_target(changelog_${package} ALL DEPENDS ${dir}/changelog.gz)
    install(FILES ${dir}/changelog.gz DESTINATION ${docdir} COMPONENT ${component})
  endif()
endfunction()
