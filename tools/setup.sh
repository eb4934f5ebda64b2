#!/usr/bin/env bash
# Installs everything the build and the tests need on Debian 12, as root.
# Safe to run again: each step checks first and does nothing when its result is already there.
set -euo pipefail

DEPS_PREFIX=${HALDEN_DEPS_PREFIX:-/opt/halden-netlog-deps/i686-w64-mingw32}
# The shipped modules use the win32 thread model; their jsoncpp must too.
WIN32_DEPS_PREFIX=${HALDEN_WIN32_DEPS_PREFIX:-/opt/halden-netlog-deps/i686-w64-mingw32-win32}
JSONCPP_VERSION=1.9.5

log() { printf 'setup: %s\n' "$*"; }

packages=(
  cmake ninja-build make g++ pkg-config dpkg-dev
  g++-mingw-w64-i686 binutils-mingw-w64-i686
  wine wine32:i386 wine64
  libboost-dev libjsoncpp-dev googletest libgtest-dev
  openssl osslsigncode
  clang-14 libclang-rt-14-dev
)

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  log "adding the i386 architecture"
  dpkg --add-architecture i386
  need_update=1
fi

# apt-get source needs deb-src entries; derive them from the existing deb stanzas.
src_list=/etc/apt/sources.list.d/halden-deb-src.sources
if [ ! -f "$src_list" ] && [ -f /etc/apt/sources.list.d/debian.sources ]; then
  log "adding deb-src entries"
  sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources >"$src_list"
  need_update=1
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ] || [ -n "${need_update:-}" ]; then
  log "apt-get update"
  apt-get update -qq
fi
if [ ${#missing[@]} -gt 0 ]; then
  log "installing: ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${packages[@]}" >/dev/null
fi

tools_cmake="$(cd "$(dirname "$0")/.." && pwd)/cmake"
toolchain="$tools_cmake/toolchain-i686-mingw.cmake"
win32_toolchain="$tools_cmake/toolchain-i686-mingw-win32.cmake"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# build_jsoncpp TOOLCHAIN PREFIX: jsoncpp from Debian's source package, installed into PREFIX.
build_jsoncpp() {
  local toolchain=$1 prefix=$2 name
  name=$(basename "$toolchain" .cmake)
  log "building jsoncpp $JSONCPP_VERSION for i686 Windows ($name)"
  if [ ! -f "$work"/libjsoncpp_${JSONCPP_VERSION}.orig.tar.gz ]; then
    (cd "$work" && apt-get source --download-only -qq "libjsoncpp=$JSONCPP_VERSION*" >/dev/null 2>&1 \
       || apt-get source --download-only -qq libjsoncpp >/dev/null)
  fi
  rm -rf "$work/jsoncpp-$JSONCPP_VERSION" "$work/jsoncpp-build"
  tar -xzf "$work"/libjsoncpp_${JSONCPP_VERSION}.orig.tar.gz -C "$work"
  cmake -S "$work/jsoncpp-$JSONCPP_VERSION" -B "$work/jsoncpp-build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DJSONCPP_WITH_TESTS=OFF -DJSONCPP_WITH_POST_BUILD_UNITTEST=OFF \
    -DJSONCPP_WITH_PKGCONFIG_SUPPORT=OFF \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_STATIC_LIBS=ON -DBUILD_OBJECT_LIBS=OFF >/dev/null
  cmake --build "$work/jsoncpp-build" --target install >/dev/null
}

if [ ! -f "$DEPS_PREFIX/lib/cmake/jsoncpp/jsoncppConfig.cmake" ]; then
  build_jsoncpp "$toolchain" "$DEPS_PREFIX"
fi
if [ ! -f "$WIN32_DEPS_PREFIX/lib/cmake/jsoncpp/jsoncppConfig.cmake" ]; then
  build_jsoncpp "$win32_toolchain" "$WIN32_DEPS_PREFIX"
fi

if [ ! -f "$DEPS_PREFIX/lib/cmake/GTest/GTestConfig.cmake" ]; then
  log "building googletest for i686 Windows"
  cmake -S /usr/src/googletest -B "$work/gtest-build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$DEPS_PREFIX" -Dgtest_disable_pthreads=OFF >/dev/null
  cmake --build "$work/gtest-build" --target install >/dev/null
fi

# mingw must see Boost's headers without the rest of /usr/include.
for prefix in "$DEPS_PREFIX" "$WIN32_DEPS_PREFIX"; do
  if [ ! -L "$prefix/include/boost" ]; then
    mkdir -p "$prefix/include"
    ln -sfn /usr/include/boost "$prefix/include/boost"
  fi
done

log "ready (dependencies in $DEPS_PREFIX and $WIN32_DEPS_PREFIX)"
