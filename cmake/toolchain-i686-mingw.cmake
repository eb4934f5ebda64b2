# Cross-build for 32-bit Windows with mingw-w64's posix thread model
# (the win32 model lacks std::mutex and std::thread).
set(HALDEN_THREAD_MODEL posix)
set(HALDEN_DEPS_PREFIX "/opt/halden-netlog-deps/i686-w64-mingw32" CACHE PATH
    "Where the setup script installs jsoncpp, googletest and the Boost include link")
include("${CMAKE_CURRENT_LIST_DIR}/toolchain-i686-mingw-common.cmake")
