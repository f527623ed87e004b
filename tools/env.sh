# Shared settings of the project's scripts (sourced, not run).
ZM_CACHE=${ZM_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/zm-installer}
export ZM_CACHE
export CCACHE_DIR=${CCACHE_DIR:-$ZM_CACHE/ccache}
# Flags every Boost library and every project file is compiled with; part of
# the cache key so a change rebuilds Boost.
ZM_BOOST_KEY="1.74.0-$(printf '%s' "$(cat "$here/tools/boost/CMakeLists.txt" "$here/cmake/toolchain-common.cmake" "$here/cmake/flags.cmake")" | sha1sum | cut -c1-12)"
zm_boost_dir() { echo "$ZM_CACHE/boost-$ZM_BOOST_KEY-$1"; }
# Build trees, beside the clone by default.
export ZM_BUILD=${ZM_BUILD:-$here/build}
