#!/usr/bin/env bash
# The start-up benchmark: how long the stripped installer takes to show its
# first window (the language dialog), against a one-window program of the
# same toolchain (bench/floor.cpp), both started by bench/first_shown.exe
# under Wine on the test command's virtual display, in turn. Prints the
# median of ZM_BENCH_RUNS runs (11) of each, every run, the ratio of the
# medians and the machine's load. ZM_BENCH_ARCH=i686 times the shipped 32-bit
# build (slower here: Wine's 32-bit loader runs under emulation).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/tools/bench-common.sh"
arch=${ZM_BENCH_ARCH:-x86_64}
runs=${ZM_BENCH_RUNS:-11}
case "$arch" in
  x86_64) wine=/usr/lib/wine/wine64; ours="$ZM_BUILD/x86_64/zminst/zminst.exe";;
  i686) wine=/usr/lib/wine/wine; ours="$ZM_BUILD/i686/zminst/ship/zminst.exe";;
  *) echo "ZM_BENCH_ARCH is x86_64 or i686" >&2; rm -rf "$work"; exit 2;;
esac
bin="$ZM_BUILD/$arch/bench"

cleanup() { zm_wine_stop; rm -rf "$work"; }
trap cleanup EXIT
zm_wine_start
# Both stripped, as shipped.
"$arch-w64-mingw32-strip" -o "$work/zminst.exe" "$ours"
"$arch-w64-mingw32-strip" -o "$work/floor.exe" "$bin/zmfloor.exe"

winpath() { printf 'Z:%s' "${1//\//\\}"; }
shown() {
  local ms
  ms=$("$wine" "$bin/first_shown.exe" "$(winpath "$1")" 2>/dev/null | tr -d '\r')
  case "$ms" in [0-9]*) echo "$ms";; *) echo "no window from $1: $ms" >&2; exit 1;; esac
}
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

# One of each first, not counted: the first start after the prefix is made
# reads every DLL from disk.
shown "$work/floor.exe" >/dev/null; shown "$work/zminst.exe" >/dev/null
fs=(); os=()
for _ in $(seq "$runs"); do
  fs+=("$(shown "$work/floor.exe")")
  os+=("$(shown "$work/zminst.exe")")
done
f=$(median "${fs[@]}"); o=$(median "${os[@]}")
echo "first window ($arch, medians of $runs): ours $o ms, floor $f ms;" \
     "ours/floor $(python3 -c "print('%.2f' % ($o / $f))")"
echo "  runs: ours ${os[*]}; floor ${fs[*]}"
echo "  load average: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) processors"
