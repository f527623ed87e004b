#!/usr/bin/env bash
# The download benchmark: serves a generated file (256 MiB, ZM_BENCH_MIB to
# change) from nginx on loopback and fetches it with our client (bench/zmget
# under wine64, on the downloader's flat handle functions), with
# aria2c -x4 -s4 and with curl, first with nginx's limit_rate at 8 MB/s per
# connection, then unlimited. Prints each one's throughput, our ratio to each,
# and our peak memory for this file and for one a quarter of its size.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/tools/setup.sh" >/dev/null
"$here/tools/build.sh" >/dev/null
. "$here/tools/env.sh"
. "$here/tools/wine-prefix.sh"
zmget="$ZM_BUILD/x86_64/bench/zmget.exe"
mib=${ZM_BENCH_MIB:-256}

work=$(mktemp -d "${TMPDIR:-/tmp}/zm-bench.XXXXXX")
cleanup() {
  [ -f "$work/nginx.pid" ] && kill "$(cat "$work/nginx.pid")" 2>/dev/null || true
  zm_wine_stop
  rm -rf "$work"
}
trap cleanup EXIT
zm_wine_start

mkdir -p "$work/www"
head -c $((mib * 1024 * 1024)) /dev/urandom > "$work/www/bench.bin"
head -c $((mib * 256 * 1024)) /dev/urandom > "$work/www/quarter.bin"
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
slow=$(free_port); fast=$(free_port)
zm_nginx_start "$work" \
  "server { listen 127.0.0.1:$slow; root $work/www; limit_rate 8m; }" \
  "server { listen 127.0.0.1:$fast; root $work/www; }"

winpath() { printf 'Z:%s' "${1//\//\\}"; }
now() { date +%s.%N; }
mbps() { python3 -c "print('%.1f' % ($1 / ($3 - $2) / 1e6))"; }

# ours <url> <name>: prints "MB/s peak-KiB"; the time is the download's own,
# from the start call to the end of the worker (Wine's start-up left out).
ours() {
  rm -rf "$work/ours"
  local out
  out=$(/usr/lib/wine/wine64 "$zmget" "$1" "$(winpath "$work/ours")" 2>/dev/null | tr -d '\r')
  case "$out" in ok*) ;; *) echo "our client failed: $out" >&2; exit 1;; esac
  cmp -s "$work/ours/$2" "$work/www/$2" || { echo "our copy of $2 differs" >&2; exit 1; }
  set -- $out
  echo "$4 $5"
}
aria() {
  rm -rf "$work/aria"; local t0 t1; t0=$(now)
  aria2c -q -x4 -s4 --file-allocation=none --allow-overwrite=true -d "$work/aria" -o bench.bin "$1"
  t1=$(now); cmp -s "$work/aria/bench.bin" "$work/www/bench.bin" || { echo "aria2c copy differs" >&2; exit 1; }
  mbps $((mib * 1024 * 1024)) "$t0" "$t1"
}
curl_get() {
  rm -rf "$work/curl"; mkdir -p "$work/curl"; local t0 t1; t0=$(now)
  curl -s -o "$work/curl/bench.bin" "$1"
  t1=$(now); cmp -s "$work/curl/bench.bin" "$work/www/bench.bin" || { echo "curl copy differs" >&2; exit 1; }
  mbps $((mib * 1024 * 1024)) "$t0" "$t1"
}
ratio() { python3 -c "print('%.2f' % ($1 / $2))"; }

median() { printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

# Throttled runs are long and steady: one each. Unlimited ones are short and
# swing with the machine's disk and load: the median of $runs each, taken in turn.
runs=${ZM_BENCH_RUNS:-5}
echo "file: $mib MiB over loopback; MB = 10^6 bytes; unlimited figures are medians of $runs runs"
for setting in throttled unlimited; do
  port=$slow; n=1
  [ $setting = unlimited ] && { port=$fast; n=$runs; }
  url="http://127.0.0.1:$port/bench.bin"
  os=(); as=(); cs=()
  for _ in $(seq $n); do
    read -r o peak < <(ours "$url" bench.bin); os+=("$o")
    as+=("$(aria "$url")")
    cs+=("$(curl_get "$url")")
  done
  o=$(median "${os[@]}"); a=$(median "${as[@]}"); c=$(median "${cs[@]}")
  echo "$setting: ours $o MB/s, aria2c -x4 -s4 $a MB/s, curl $c MB/s;" \
       "ours/aria2c $(ratio "$o" "$a"), ours/curl $(ratio "$o" "$c")"
  [ $n -gt 1 ] && echo "  runs: ours ${os[*]}; aria2c ${as[*]}; curl ${cs[*]}"
done
read -r _ qpeak < <(ours "http://127.0.0.1:$fast/quarter.bin" quarter.bin)
echo "our peak memory (working set): $qpeak KiB for $((mib / 4)) MiB, $peak KiB for $mib MiB"
