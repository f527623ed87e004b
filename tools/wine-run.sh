#!/bin/sh
# Runs one Windows test program under wine64 in the prefix the test command made.
: "${WINEPREFIX:?the test command sets WINEPREFIX}"
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree=d}
exec /usr/lib/wine/wine64 "$@"
