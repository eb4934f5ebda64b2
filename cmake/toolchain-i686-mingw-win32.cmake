# Cross-build of the shipped modules for 32-bit Windows with mingw-w64's win32
# thread model. Its runtime imports nothing newer than Windows XP and frees its
# TLS slot at unload, where winpthreads (posix model) takes GetTickCount64 and
# one slot per load. It has no std::mutex or std::thread, so googletest and the
# test programs use the posix toolchain (toolchain-i686-mingw.cmake).
set(HALDEN_THREAD_MODEL win32)
# Libraries built with the posix model must not be mixed in: jsoncpp has a prefix of its own.
set(HALDEN_DEPS_PREFIX "/opt/halden-netlog-deps/i686-w64-mingw32-win32" CACHE PATH
    "Where the setup script installs jsoncpp and the Boost include link for the win32 thread model")
include("${CMAKE_CURRENT_LIST_DIR}/toolchain-i686-mingw-common.cmake")
