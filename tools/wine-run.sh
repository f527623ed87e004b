#!/bin/sh
# Runs one Windows program in the prefix the test command made, in the Wine
# loader that matches its PE header: the 32-bit one for PE32 (the shipped
# i686 build), wine64 for PE32+ (the x86_64 twin).
: "${WINEPREFIX:?the test command sets WINEPREFIX}"
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree=d}
# The optional header's magic, 24 bytes past the PE signature whose offset
# stands at 0x3c: 0x10b is PE32, 0x20b is PE32+.
pe_magic() {
  pe=$(od -An -tu4 -j60 -N4 "$1" 2>/dev/null | tr -d ' ')
  [ -n "$pe" ] && od -An -tx2 -j$((pe + 24)) -N2 "$1" 2>/dev/null | tr -d ' '
}
case "$(pe_magic "$1")" in
  010b) exec /usr/lib/wine/wine "$@" ;;
  *) exec /usr/lib/wine/wine64 "$@" ;;
esac
