# Cross build for 32-bit Windows with Debian's MinGW-w64 (g++-mingw-w64-i686):
#   cmake -S . -B build-win32 --toolchain cmake/mingw-i686.cmake
# The posix flavour of the compilers, whose C++ run time has std::mutex; the
# programs built here run under wine, which CTest puts in front of them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(torvel_mingw_triplet i686-w64-mingw32)
set(CMAKE_C_COMPILER ${torvel_mingw_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${torvel_mingw_triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${torvel_mingw_triplet}-windres)

# Doubles in SSE2 registers, each operation rounded once to double, as on
# x64: the x87 unit's extended precision would change the text-to-number
# results.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")

# Headers, libraries and packages come from the MinGW tree only; programs
# that run during the build (cmake, python3) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${torvel_mingw_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(TORVEL_WINE wine REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${TORVEL_WINE})
