# Cross-compiles for 64-bit Windows with Debian's mingw-w64 (packages g++-mingw-w64-x86-64 and
# wine), and runs what it builds under wine, so that test discovery and ctest work on Linux.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

# The posix-threads variant: the win32 one of this GCC has no std::thread, which the tests use.
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# A web server's machine has no MinGW run-time: the C++ library and winpthread go into each
# .exe, which then needs only the DLLs that come with Windows.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Wine keeps its own Windows installation (the prefix) in the build folder, so nothing of the
# developer's own wine is touched and a fresh clone starts clean. Wine's notes stay off the
# test output, and the Mono and Gecko installers it would offer on first start are not wanted.
set(FORMLETTER_WINEPREFIX "${CMAKE_BINARY_DIR}/wine-prefix" CACHE PATH
    "The wine prefix in which the built Windows programs run")
find_program(FORMLETTER_WINE wine)
if(FORMLETTER_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR
        env "WINEPREFIX=${FORMLETTER_WINEPREFIX}" WINEDEBUG=-all "WINEDLLOVERRIDES=mscoree,mshtml="
        "${FORMLETTER_WINE}")
endif()
