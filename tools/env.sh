# Shared settings of the project's scripts (sourced, not run).
ZM_CACHE=${ZM_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/zm-installer}
export ZM_CACHE
export CCACHE_DIR=${CCACHE_DIR:-$ZM_CACHE/ccache}
# Objects hash by paths relative to the clone, so clones share the cache.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$here}
# Nor by the build folder, which debug information names; it differs per clone.
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-true}
# Flags every Boost library and every project file is compiled with; part of
# the cache key so a change rebuilds Boost.
ZM_BOOST_KEY="1.74.0-$(printf '%s' "$(cat "$here/tools/boost/CMakeLists.txt" "$here/cmake/toolchain-common.cmake" "$here/cmake/flags.cmake")" | sha1sum | cut -c1-12)"
zm_boost_dir() { echo "$ZM_CACHE/boost-$ZM_BOOST_KEY-$1"; }
# Build trees, beside the clone by default.
export ZM_BUILD=${ZM_BUILD:-$here/build}
# zm_nginx_start <folder> <server block>...: an nginx of our own with its
# files in <folder> (the pid in nginx.pid) and the given server blocks.
# master_process off: one process that never changes its user, root or not.
zm_nginx_start() {
  local work=$1; shift
  {
    printf '%s\n' "master_process off;" "daemon on;" "pid $work/nginx.pid;" "error_log $work/error.log;" \
      "events { worker_connections 256; }" "http {" "  access_log off;" "  sendfile on;" \
      "  client_body_temp_path $work/t1; proxy_temp_path $work/t2; fastcgi_temp_path $work/t3;" \
      "  uwsgi_temp_path $work/t4; scgi_temp_path $work/t5;"
    printf '  %s\n' "$@"
    echo "}"
  } > "$work/nginx.conf"
  nginx -p "$work" -c "$work/nginx.conf" -e "$work/error.log"
  local i
  for i in $(seq 50); do [ -f "$work/nginx.pid" ] && break; sleep 0.1; done
}
