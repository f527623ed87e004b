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
  wine wine64 xvfb xauth fonts-wine fonts-liberation2 fonts-wqy-microhei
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

# The shipped program is 32-bit: its tests run in Debian's 32-bit Wine loader,
# which this kernel runs only through qemu's user-mode emulation. The i386
# copies must match wine64's version; qemu 10 from backports starts Wine in
# seconds where bookworm's 7.2 takes a minute or more.
i386_packages=(
  wine32:i386 libxrender1:i386 libxrandr2:i386 libxcursor1:i386 libxi6:i386
  libxinerama1:i386 libxcomposite1:i386 libxfixes3:i386 libxext6:i386
)
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  echo "setup: adding the i386 architecture"
  as_root dpkg --add-architecture i386
fi
if ! grep -rqs 'bookworm-backports' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  echo "setup: adding bookworm-backports"
  printf 'Types: deb\nURIs: http://deb.debian.org/debian\nSuites: bookworm-backports\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
    | as_root tee /etc/apt/sources.list.d/zm-backports.sources >/dev/null
fi
missing=()
for p in "${i386_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
qemu_ok=0
if command -v qemu-i386 >/dev/null && qemu-i386 --version | grep -q 'version \([89]\|[1-9][0-9]\)\.'; then qemu_ok=1; fi
if [ ${#missing[@]} -gt 0 ] || [ $qemu_ok = 0 ]; then
  echo "setup: installing ${missing[*]} qemu-user (backports)"
  as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  wine_version=$(dpkg-query -W -f='${Version}' wine64)
  pinned=()
  for p in "${missing[@]}"; do
    case "$p" in wine32:i386) pinned+=("wine32:i386=$wine_version" "libwine:i386=$wine_version");; *) pinned+=("$p");; esac
  done
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    "${pinned[@]}" qemu-user/bookworm-backports
fi
# No binfmt handler for i386 ELF comes with Debian on amd64: register qemu's,
# with F so that it works inside any mount namespace. Lost at reboot.
if [ ! -e /proc/sys/fs/binfmt_misc/register ]; then
  as_root mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
fi
if [ ! -e /proc/sys/fs/binfmt_misc/zm-qemu-i386 ]; then
  echo "setup: registering qemu-i386 for 32-bit x86 programs"
  magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
  mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
  printf ':zm-qemu-i386:M::%s:%s:%s:F' "$magic" "$mask" "$(command -v qemu-i386)" \
    | as_root tee /proc/sys/fs/binfmt_misc/register >/dev/null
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
