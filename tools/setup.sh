#!/usr/bin/env bash
# Installs everything the build and the tests need on a Debian bookworm machine
# and builds Boost 1.74 for both mingw targets. Safe to run again: each step
# checks whether its result is already there.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=tools/env.sh
. "$here/tools/env.sh"

as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

packages=(
  g++-mingw-w64-i686-win32 g++-mingw-w64-x86-64-win32
  binutils-mingw-w64-i686 binutils-mingw-w64-x86-64 mingw-w64-tools
  cmake ninja-build ccache dpkg-dev googletest python3
  wine wine64 xvfb xauth fonts-wine fonts-liberation2
  nginx-light aria2 curl osslsigncode openssl imagemagick
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Boost's source, with Debian's patches, unpacked once into the cache.
src="$ZM_CACHE/src/boost1.74"
if [ ! -f "$src/.unpacked" ]; then
  if ! grep -rqs '^Types:.*deb-src\|^deb-src' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    echo "setup: adding a deb-src source for bookworm"
    printf 'Types: deb-src\nURIs: http://deb.debian.org/debian\nSuites: bookworm\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
      | as_root tee /etc/apt/sources.list.d/zm-deb-src.sources >/dev/null
    as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  fi
  rm -rf "$ZM_CACHE/src" && mkdir -p "$ZM_CACHE/src"
  (cd "$ZM_CACHE/src" && apt-get source -qq boost1.74 >/dev/null)
  dir=$(find "$ZM_CACHE/src" -maxdepth 1 -type d -name 'boost1.74-*' | head -n1)
  mv "$dir" "$src"
  touch "$src/.unpacked"
fi

# One boost/ header tree, merged from the per-library include folders.
inc="$ZM_CACHE/boost-1.74-include"
if [ ! -f "$inc/.merged" ]; then
  rm -rf "$inc" && mkdir -p "$inc"
  for d in "$src"/libs/*/include "$src"/libs/numeric/*/include; do
    [ -d "$d/boost" ] && cp -a "$d/boost" "$inc/"
  done
  touch "$inc/.merged"
fi

# The compiled libraries, per target, keyed by the flags they are built with.
for arch in i686 x86_64; do
  out=$(zm_boost_dir "$arch")
  if [ ! -f "$out/.built" ]; then
    echo "setup: building Boost for $arch"
    b="$ZM_CACHE/boost-build-$arch"
    rm -rf "$b" "$out"
    cmake -S "$here/tools/boost" -B "$b" -G Ninja \
      -DCMAKE_TOOLCHAIN_FILE="$here/cmake/toolchain-$arch.cmake" \
      -DCMAKE_BUILD_TYPE=Release -DBOOST_SRC="$src" -DBOOST_INCLUDE="$inc" \
      -DCMAKE_INSTALL_PREFIX="$out" >/dev/null
    cmake --build "$b" -j"$(nproc)" >/dev/null
    cmake --install "$b" >/dev/null
    touch "$out/.built"
  fi
done
echo "setup: done"
