# Cross-build for 32-bit Windows with mingw-w64's posix thread model
# (the win32 model lacks std::mutex and std::thread).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
set(HALDEN_THREAD_MODEL posix)

set(HALDEN_DEPS_PREFIX "/opt/halden-netlog-deps/i686-w64-mingw32" CACHE PATH
    "Where the setup script installs jsoncpp, googletest and the Boost include link")
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32 ${HALDEN_DEPS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR wine)
