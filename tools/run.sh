#!/usr/bin/env bash
# The main command: sets the machine up, builds both installer programs and
# runs the installer under Wine. With a display (DISPLAY set) the installer
# opens there for you to use. Without one it runs on a virtual display and
# walks through every page by itself (language dialog, start page, path
# panel, downloading, installing, rolling back, finished), saving a
# screenshot of each into the folder it names at the end. ZM_XVFB=1 forces
# the virtual display and the walk even when a display is set.
#
# Wine here runs only 64-bit programs, so the x86_64 build is the one run;
# the i686 build is the shipped one, built and checked for Windows XP.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/tools/setup.sh"
"$here/tools/build.sh"
. "$here/tools/env.sh"
echo "built: $ZM_BUILD/i686/zminst/zminst.exe (shipped) and $ZM_BUILD/x86_64/zminst/zminst.exe"

interactive=1
if [ -z "${DISPLAY:-}" ] || [ "${ZM_XVFB:-}" = 1 ]; then interactive=0; fi
. "$here/tools/wine-prefix.sh"
trap zm_wine_stop EXIT
zm_wine_start
exe="$ZM_BUILD/x86_64/zminst/zminst.exe"

if [ $interactive = 1 ]; then
  echo "run: the installer is open on $DISPLAY"
  /usr/lib/wine/wine64 "$exe" || echo "run: the installer ended with exit code $?"
  exit 0
fi

shots="$ZM_BUILD/screenshots"
rm -rf "$shots" && mkdir -p "$shots"
marks=$(mktemp -d)
ZM_PAGE_TOUR=$(/usr/lib/wine/wine64 winepath -w "$marks" 2>/dev/null | tr -d '\r') \
  /usr/lib/wine/wine64 "$exe" &
app=$!
steps="1-language 2-start 3-start-path 4-downloading 5-installing 6-rolling-back 7-finished"
status=0
for step in $steps; do
  waited=0
  while [ ! -e "$marks/$step.ready" ]; do
    if ! kill -0 $app 2>/dev/null || [ $waited -ge 600 ]; then
      echo "run: the installer did not reach the page $step" >&2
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
else
  kill $app 2>/dev/null || true
fi
rm -rf "$marks"
echo "run: screenshots of every page are in $shots"
exit $status
