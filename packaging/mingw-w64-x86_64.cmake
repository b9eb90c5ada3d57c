# Cross-compiling the Qt-free parts for 64-bit Windows with Debian's MinGW-w64
# (posix threads flavour); test programs run under Wine.
#
#   cmake -S . -B build-windows/core \
#         -DCMAKE_TOOLCHAIN_FILE=packaging/mingw-w64-x86_64.cmake \
#         -DORVOLO_WINDOWS_PREFIX=/abs/path/to/prefix -DORVOLO_BUILD_GUI=OFF ...
#
# ORVOLO_WINDOWS_PREFIX holds what the build finds besides the compiler's own
# sysroot: a copy of the nlohmann headers with their CMake package files and
# GoogleTest built for Windows (scripts/check-windows makes it).  The host's
# /usr/include is never searched.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ORVOLO_WINDOWS_PREFIX)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
if(ORVOLO_WINDOWS_PREFIX)
  list(APPEND CMAKE_FIND_ROOT_PATH ${ORVOLO_WINDOWS_PREFIX})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One self-contained .exe per program: no MinGW runtime DLLs to find at run time.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Test programs run through Wine (gtest_discover_tests and ctest use this).
find_program(ORVOLO_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(ORVOLO_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ORVOLO_WINE64})
endif()
