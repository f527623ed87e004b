#!/usr/bin/env bash
# Configures and builds both targets: the shipped i686 installer and the
# x86_64 twin; each registers its tests with CTest (the i686 ones run in the
# 32-bit Wine loader, the x86_64 ones in wine64). Build trees go to $ZM_BUILD.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/tools/env.sh"
for arch in i686 x86_64; do
  b="$ZM_BUILD/$arch"
  cmake -S "$here" -B "$b" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$here/cmake/toolchain-$arch.cmake" \
    -DCMAKE_BUILD_TYPE="${ZM_BUILD_TYPE:-RelWithDebInfo}" \
    -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache \
    -DZM_BOOST_INCLUDE="$ZM_CACHE/boost-1.74-include" \
    -DZM_BOOST_LIBDIR="$(zm_boost_dir "$arch")/lib" \
    -DZM_RUN_TESTS=ON >/dev/null
  cmake --build "$b" -j"$(nproc)"
done
