# Cross-compiles for 64-bit Windows with Debian's mingw-w64 (the posix thread model).
# The Windows builds of OpenSSL, the GOST engine, libzip and jansson live under
# TAVRIN_MINGW_PREFIX (made by scripts/windows-deps.sh); zlib comes from the mingw sysroot.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TAVRIN_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER   ${TAVRIN_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TAVRIN_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER  ${TAVRIN_MINGW_TRIPLET}-windres)
set(CMAKE_AR           /usr/bin/${TAVRIN_MINGW_TRIPLET}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB       /usr/bin/${TAVRIN_MINGW_TRIPLET}-ranlib CACHE FILEPATH "")

# Passed on to try_compile projects, which see only the toolchain file.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TAVRIN_MINGW_PREFIX)
set(CMAKE_FIND_ROOT_PATH /usr/${TAVRIN_MINGW_TRIPLET})
if(TAVRIN_MINGW_PREFIX)
  list(PREPEND CMAKE_FIND_ROOT_PATH ${TAVRIN_MINGW_PREFIX})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# No libgcc, libstdc++ or winpthread DLLs to ship: the runtimes go into each binary.
# (Libraries named by full path, like OpenSSL's import library, stay DLLs.)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
