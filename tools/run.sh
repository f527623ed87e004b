#!/usr/bin/env bash
# The main command: sets the machine up, builds both installer programs and
# runs the installer under Wine against a loopback download server (nginx)
# that serves the stand-in setup program, signed by a test publisher whose
# authority is trusted in the throwaway Wine prefix. With a display (DISPLAY
# set) the installer opens there for you to use. Without one it runs on a
# virtual display and drives a whole installation by itself: language dialog,
# start page, path panel, download, installation, cancel and rollback, a
# second installation, the finished page and its button; a screenshot of each
# page goes into the folder it names at the end. ZM_XVFB=1 forces the virtual
# display and the walk even when a display is set. ZM_LANG=<code> (en, de,
# fr, it, ja, es, zh_TW) is recorded as the last installation's language, so
# that the language dialog preselects it.
#
# What runs is the 32-bit program users get, in Wine's 32-bit loader: the
# i686 build's zminst_loopback.exe, built and stripped as the shipped
# ship/zminst.exe, with the loopback server's address and the test publisher.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/tools/setup.sh"
"$here/tools/build.sh"
. "$here/tools/env.sh"
echo "built: $ZM_BUILD/i686/zminst/ship/zminst.exe (shipped, stripped) and its loopback twin $ZM_BUILD/i686/tests/zminst/zminst_loopback.exe (run here)"

interactive=1
if [ -z "${DISPLAY:-}" ] || [ "${ZM_XVFB:-}" = 1 ]; then interactive=0; fi
tests="$ZM_BUILD/i686/tests/zminst"
exe="$tests/zminst_loopback.exe"
port=$(sed -n 's/^ZM_LOOPBACK_PORT:STRING=//p' "$ZM_BUILD/i686/CMakeCache.txt")
if ss -ltn 2>/dev/null | grep -q "127.0.0.1:$port \|\*:$port \|0.0.0.0:$port "; then
  echo "run: port $port, the loopback download server's, is taken (set -DZM_LOOPBACK_PORT)" >&2
  exit 1
fi

# The loopback download server: nginx serves the signed stand-in setup at the
# address the loopback build downloads from, each connection slowed down so
# that the downloading page can be seen.
work=$(mktemp -d)
cleanup() {
  [ -f "$work/nginx.pid" ] && kill "$(cat "$work/nginx.pid")" 2>/dev/null || true
  zm_wine_stop
  rm -rf "$work"
}
. "$here/tools/wine-prefix.sh"
trap cleanup EXIT
mkdir -p "$work/www/download/zelmora/setups"
cp "$tests/signed/signed.exe" "$work/www/download/zelmora/setups/Zelmora_setup.exe"
zm_nginx_start "$work" "server { listen 127.0.0.1:$port; root $work/www; limit_rate 50k; }"
echo "run: loopback download server on http://127.0.0.1:$port/"

zm_wine_start
wine=/usr/lib/wine/wine
"$wine" "$tests/zm_trust_test_authority.exe" || { echo "run: the test authority could not be trusted" >&2; exit 1; }
winpath() { /usr/lib/wine/wine64 winepath -w "$1" 2>/dev/null | tr -d '\r'; }
# What the stand-in setup does: it makes sixty files (a rollback has work to
# show), reports its stages slowly enough to be seen, and completes.
{
  for i in $(seq -w 1 60); do echo "file bin\\part$i.dll"; done
  printf 'file zelmora.exe\nsend 1 40\nsleep 6000\nsend 2 60\nsleep 1000\nsend 3 100\nsend 4 0\n'
} > "$work/scenario.txt"
export ZM_TEST_SETUP_SCENARIO; ZM_TEST_SETUP_SCENARIO=$(winpath "$work/scenario.txt")
if [ -n "${ZM_LANG:-}" ]; then
  # Through the 32-bit registry tool: the installer reads its own view.
  "$wine" reg add 'HKLM\SOFTWARE\Microsoft\Kavro ZM' /v ZMOnlineInstallerLang /d "$ZM_LANG" /f >/dev/null 2>&1 \
    || { echo "run: the language $ZM_LANG could not be recorded" >&2; exit 1; }
  echo "run: the language dialog preselects $ZM_LANG"
fi

if [ $interactive = 1 ]; then
  echo "run: the installer is open on $DISPLAY"
  "$wine" "$exe" || echo "run: the installer ended with exit code $?"
  exit 0
fi

# The walk: language, start page, path panel, the main button; the download
# and the first installation, which is cancelled and rolled back; the main
# button again, the second installation (today's download is reused) and the
# finished page, whose button starts the product and ends with exit code 1.
shots="$ZM_BUILD/screenshots"
rm -rf "$shots" && mkdir -p "$shots"
marks="$work/marks"; mkdir -p "$marks"
ZM_PAGE_TOUR=$(winpath "$marks") "$wine" "$exe" &
app=$!
steps="1-language 2-start 3-start-path 4-downloading 5-installing 6-cancel-question 7-rolling-back 8-start-again 9-finished"
status=0
for step in $steps; do
  waited=0
  while [ ! -e "$marks/$step.ready" ]; do
    if ! kill -0 $app 2>/dev/null || [ $waited -ge 600 ]; then
      echo "run: the installer did not reach the page $step" >&2
      import -window root "$shots/failed-at-$step.png" 2>/dev/null || true
      status=1; break 2
    fi
    sleep 0.1; waited=$((waited + 1))
  done
  import -window root "$shots/$step.png"
  echo "run: screenshot $shots/$step.png"
  rm -f "$marks/$step.ready"
done
if [ $status = 0 ]; then
  wait $app && code=0 || code=$?
  echo "run: the installer ended with exit code $code"
  [ "$code" = 1 ] || { echo "run: expected exit code 1 from the final page's button" >&2; status=1; }
else
  kill $app 2>/dev/null || true
fi
echo "run: screenshots of every page are in $shots"
exit $status
