#!/usr/bin/env bash
# The download benchmark: serves a generated file (256 MiB, ZM_BENCH_MIB to
# change) from nginx on loopback and fetches it with our client (bench/zmget
# under wine64, on the downloader's flat handle functions), with
# aria2c -x4 -s4 and with curl, in three settings: nginx's limit_rate at
# 8 MB/s per connection; uneven connections (every other connection nginx
# accepts at 2, the rest at 16); and unlimited. Every client is timed the same
# way, from outside; ours less an empty start of the same program under Wine,
# measured first. Prints each one's throughput, the setting's limit for four
# connections, the ratios and goals, and our peak memory for this file and
# for one a quarter of its size. Then a large file past 4 GiB (4608 MiB,
# ZM_BENCH_LARGE_MIB to change; 0 skips it), sparse with random blocks, fetched
# unlimited by ours and curl in turn (ZM_BENCH_LARGE_RUNS, default 3): skipped
# when the disk lacks room for the two copies.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/tools/bench-common.sh"
zmget="$ZM_BUILD/x86_64/bench/zmget.exe"
mib=${ZM_BENCH_MIB:-256}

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
slow=$(free_port); uneven=$(free_port); fast=$(free_port)
# $connection is nginx's serial number of the connection: odd ones are slow.
zm_nginx_start "$work" \
  "map \$connection \$zm_rate { ~[13579]\$ 2m; default 16m; }" \
  "server { listen 127.0.0.1:$slow; root $work/www; limit_rate 8m; }" \
  "server { listen 127.0.0.1:$uneven; root $work/www; limit_rate \$zm_rate; }" \
  "server { listen 127.0.0.1:$fast; root $work/www; }"

winpath() { printf 'Z:%s' "${1//\//\\}"; }
now() { date +%s.%N; }
mbps() { python3 -c "print('%.1f' % ($1 / ($3 - $2) / 1e6))"; }

median() { printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

# An empty start: the same program under Wine, ending at once (its usage
# line); the median of five, in seconds.
starts=()
for _ in 1 2 3 4 5; do
  t0=$(now); /usr/lib/wine/wine64 "$zmget" >/dev/null 2>&1 </dev/null || true; t1=$(now)
  starts+=("$(python3 -c "print('%.3f' % ($t1 - $t0))")")
done
empty_start=$(median "${starts[@]}")

# ours <url> <name>: prints "MB/s peak-KiB own-MB/s": timed from outside less
# the empty start, as the others are timed; the last is zmget's own clock
# (from the start call to the end of the worker), for comparison.
ours() {
  rm -rf "$work/ours"
  local out t0 t1 bytes
  t0=$(now)
  out=$(/usr/lib/wine/wine64 "$zmget" "$1" "$(winpath "$work/ours")" 2>/dev/null | tr -d '\r')
  t1=$(now)
  case "$out" in ok*) ;; *) echo "our client failed: $out" >&2; exit 1;; esac
  cmp -s "$work/ours/$2" "$work/www/$2" || { echo "our copy of $2 differs" >&2; exit 1; }
  set -- $out
  bytes=$2
  echo "$(python3 -c "print('%.1f' % ($bytes / max($t1 - $t0 - $empty_start, 1e-3) / 1e6))") $5 $4"
}
aria() {
  rm -rf "$work/aria"; local t0 t1; t0=$(now)
  aria2c -q -x4 -s4 --file-allocation=none --allow-overwrite=true -d "$work/aria" -o bench.bin "$1"
  t1=$(now); cmp -s "$work/aria/bench.bin" "$work/www/bench.bin" || { echo "aria2c copy differs" >&2; exit 1; }
  mbps $((mib * 1024 * 1024)) "$t0" "$t1"
}
# curl_get <url> [name bytes]: bench.bin unless named; the copy is removed.
curl_get() {
  local name=${2:-bench.bin} bytes=${3:-$((mib * 1024 * 1024))} t0 t1
  rm -rf "$work/curl"; mkdir -p "$work/curl"; t0=$(now)
  curl -s -o "$work/curl/$name" "$1"
  t1=$(now); cmp -s "$work/curl/$name" "$work/www/$name" || { echo "curl copy differs" >&2; exit 1; }
  rm -rf "$work/curl"
  mbps "$bytes" "$t0" "$t1"
}
ratio() { python3 -c "print('%.2f' % ($1 / $2))"; }
# at_least <value> <floor>: "met" or "MISSED".
at_least() { python3 -c "print('met' if $1 >= $2 else 'MISSED')"; }

# Throttled runs are long and steady: one each. Unlimited ones are short and
# swing with the machine's disk and load: the median of $runs each, taken in turn.
runs=${ZM_BENCH_RUNS:-5}
size=$((mib * 1024 * 1024))
echo "file: $mib MiB over loopback; MB = 10^6 bytes; unlimited figures are medians of $runs runs"
echo "empty start of our client under Wine: $empty_start s (median of ${starts[*]})"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
for setting in throttled uneven unlimited; do
  # The limit: four connections at the rates each could get (nginx's m is MiB).
  case $setting in
    throttled) port=$slow; n=1; limit=$(python3 -c "print('%.1f' % (4 * 8 * 1048576 / 1e6))");;
    uneven) port=$uneven; n=1; limit=$(python3 -c "print('%.1f' % ((2 * 2 + 2 * 16) * 1048576 / 1e6))");;
    unlimited) port=$fast; n=$runs; limit=;;
  esac
  url="http://127.0.0.1:$port/bench.bin"
  os=(); owns=(); as=(); cs=()
  for _ in $(seq $n); do
    read -r o peak own < <(ours "$url" bench.bin); os+=("$o"); owns+=("$own")
    as+=("$(aria "$url")")
    cs+=("$(curl_get "$url")")
  done
  o=$(median "${os[@]}"); a=$(median "${as[@]}"); c=$(median "${cs[@]}")
  echo "$setting: ours $o MB/s (own clock $(median "${owns[@]}")), aria2c -x4 -s4 $a MB/s, curl $c MB/s${limit:+, limit $limit MB/s};" \
       "ours/aria2c $(ratio "$o" "$a"), ours/curl $(ratio "$o" "$c")${limit:+, ours/limit $(ratio "$o" "$limit")}"
  case $setting in
    uneven) echo "  goals: ours/limit >= 0.90 $(at_least "$(ratio "$o" "$limit")" 0.90)," \
                 "ours/aria2c >= 1 $(at_least "$o" "$a")";;
    *) echo "  goals: ours/aria2c >= 1 $(at_least "$o" "$a"), ours/curl >= 0.8 $(at_least "$(ratio "$o" "$c")" 0.8)";;
  esac
  [ $n -gt 1 ] && echo "  runs: ours ${os[*]}; aria2c ${as[*]}; curl ${cs[*]}"
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
read -r _ qpeak _ < <(ours "http://127.0.0.1:$fast/quarter.bin" quarter.bin)
echo "our peak memory (working set): $qpeak KiB for $((mib / 4)) MiB, $peak KiB for $mib MiB"

large=${ZM_BENCH_LARGE_MIB:-4608}
[ "$large" -gt 0 ] || exit 0
rm -f "$work/www/bench.bin" "$work/www/quarter.bin"
# Our copy and curl's, one after the other, and room to spare.
room=$(df --output=avail -BM "$work" | tail -1 | tr -dc 0-9)
if [ "$room" -lt $((large + 2048)) ]; then
  echo "large file: skipped, $room MiB free, $((large + 2048)) MiB needed"
  exit 0
fi
# Sparse: holes cost the server no disk, so the client's side is measured;
# a random MiB every 256 MiB (and at the end) makes the comparison mean something.
truncate -s $((large * 1024 * 1024)) "$work/www/large.bin"
for at in $(seq 0 256 $((large - 1))) $((large - 1)); do
  dd if=/dev/urandom of="$work/www/large.bin" bs=1M seek="$at" count=1 conv=notrunc status=none
done
large_runs=${ZM_BENCH_LARGE_RUNS:-3}
lsize=$((large * 1024 * 1024))
url="http://127.0.0.1:$fast/large.bin"
echo "large file: $large MiB, sparse, unlimited, $large_runs runs each in turn; load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
os=(); cs=(); peaks=()
for _ in $(seq "$large_runs"); do
  read -r o lpeak _ < <(ours "$url" large.bin); os+=("$o"); peaks+=("$lpeak")
  rm -rf "$work/ours"
  cs+=("$(curl_get "$url" large.bin "$lsize")")
done
o=$(median "${os[@]}"); c=$(median "${cs[@]}")
echo "large: ours $o MB/s, curl $c MB/s; ours/curl $(ratio "$o" "$c"); goal ours/curl >= 1 $(at_least "$o" "$c")"
echo "  runs: ours ${os[*]}; curl ${cs[*]}; our peak memory ${peaks[*]} KiB (against $peak KiB for $mib MiB)"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
