# `make package`: the install components as packages, made with CPack. On Linux two Debian
# packages: tavrin (the program, its manual page and completion) and tavrin-softtoken (the
# soft token and its utility). The version is the project's.
set(CPACK_PACKAGE_NAME tavrin)
set(CPACK_PACKAGE_VENDOR "Tavrin developers")
set(CPACK_PACKAGE_CONTACT "${TAVRIN_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_COMPONENTS_ALL tavrin softtoken)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_COMPONENT_TAVRIN_DISPLAY_NAME "Tavrin")
set(CPACK_COMPONENT_TAVRIN_DESCRIPTION
    "electronic signatures with GOST cryptographic tokens
Tavrin signs files and texts with the keys of Russian GOST USB tokens
(JaCarta, Rutoken, ESMART, eToken ProJava) through the vendor's PKCS#11
module, delivers file signatures zipped and encrypted with GOST 28147-89
for a recipient certificate, lists the token's certificates as text or
JSON, generates key pairs and PKCS#10 requests on the token and writes
issued certificates back.")
set(CPACK_COMPONENT_SOFTTOKEN_DISPLAY_NAME "Tavrin soft token")
set(CPACK_COMPONENT_SOFTTOKEN_DESCRIPTION
    "PKCS#11 soft token that stands in for a GOST token
A PKCS#11 module that keeps certificates, keys and data objects in
files, generates GOST R 34.10-2001/2012 and RSA key pairs and signs, with
the vendor extension entry points Tavrin needs; with softtoken-util to
set it up. Meant for trying and testing Tavrin without hardware.")

if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_TAVRIN_PACKAGE_NAME tavrin)
  set(CPACK_DEBIAN_SOFTTOKEN_PACKAGE_NAME tavrin-softtoken)
  # The GOST engine is loaded by OpenSSL at run time, so no library dependency names it.
  set(CPACK_DEBIAN_TAVRIN_PACKAGE_DEPENDS libengine-gost-openssl)
  set(CPACK_DEBIAN_SOFTTOKEN_PACKAGE_DEPENDS libengine-gost-openssl)
  # Library dependencies as dpkg-shlibdeps finds them, added to the ones above; only for
  # binaries of this machine's architecture.
  if(NOT CMAKE_CROSSCOMPILING)
    find_program(DPKG_SHLIBDEPS_EXECUTABLE dpkg-shlibdeps)
    if(DPKG_SHLIBDEPS_EXECUTABLE)
      set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    endif()
  endif()
else()
  set(CPACK_GENERATOR ZIP)
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
endif()

include(CPack)
