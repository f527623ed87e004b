# Sourced by the test and run commands: makes a throwaway Wine prefix with the
# fonts GDI+ needs, starts a virtual display when none is given, and keeps one
# wineserver running. zm_wine_stop undoes it all.
zm_wine_start() {
  ZM_XVFB_PID=
  export WINEPREFIX; WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/zm-wine.XXXXXX")
  export WINEDEBUG=-all WINEDLLOVERRIDES=mscoree=d WINEARCH=win64
  if [ -z "${DISPLAY:-}" ] || [ "${ZM_XVFB:-}" = 1 ]; then
    # Xvfb picks a free display itself, so parallel runs never collide.
    local fd_file; fd_file=$(mktemp)
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$fd_file" >/dev/null 2>&1 &
    ZM_XVFB_PID=$!
    local i=0
    while [ ! -s "$fd_file" ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
    export DISPLAY=:$(head -n1 "$fd_file")
    rm -f "$fd_file"
  fi
  wineboot -i >/dev/null 2>&1
  wineserver -w
  # Wine does not read the fonts-wine folder: copy Tahoma in, and map the
  # families the widgets ask for onto installed ones. Japanese and Chinese
  # come from WenQuanYi Micro Hei, linked behind each of those families as
  # Windows links its CJK fonts (SystemLink, in the 64- and the 32-bit
  # registry view), so that those texts draw with real glyphs. Wine may look
  # a link up by the face a replacement ends at (Arial's bold title by
  # "Liberation Sans Bold"), so those are linked too.
  local fonts="$WINEPREFIX/drive_c/windows/Fonts"
  mkdir -p "$fonts"
  cp /usr/share/wine/fonts/tahoma*.ttf "$fonts/"
  cp /usr/share/fonts/truetype/liberation2/*.ttf "$fonts/"
  cp /usr/share/fonts/truetype/wqy/wqy-microhei.ttc "$fonts/"
  local reg; reg=$(mktemp --suffix=.reg)
  local link family view
  link=$(printf 'wqy-microhei.ttc,WenQuanYi Micro Hei' | od -An -tx1 -v | tr -s ' \n' ',' | sed 's/^,//')00,00
  {
    printf 'REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Wine\\Fonts\\Replacements]\r\n'
    printf '"Arial"="Liberation Sans"\r\n"Times New Roman"="Liberation Serif"\r\n'
    printf '"Courier New"="Liberation Mono"\r\n"Segoe UI"="Tahoma"\r\n'
    printf '"Microsoft Sans Serif"="Tahoma"\r\n'
    # Our own display has no window manager, and Wine waits about two
    # seconds for one each time a managed top-level window is hidden or
    # destroyed; its windows are left unmanaged there.
    if [ -n "${ZM_XVFB_PID:-}" ]; then
      printf '\r\n[HKEY_CURRENT_USER\\Software\\Wine\\X11 Driver]\r\n"Managed"="N"\r\n'
    fi
    for view in '' 'Wow6432Node\'; do
      printf '\r\n[HKEY_LOCAL_MACHINE\\Software\\%sMicrosoft\\Windows NT\\CurrentVersion\\FontLink\\SystemLink]\r\n' "$view"
      for family in Tahoma Arial "Segoe UI" "Microsoft Sans Serif" "Liberation Sans" "Liberation Sans Bold"; do
        printf '"%s"=hex(7):%s\r\n' "$family" "$link"
      done
    done
  } > "$reg"
  /usr/lib/wine/wine64 regedit /S "$reg" >/dev/null 2>&1
  rm -f "$reg"
  wineserver -w
  # A persistent server, warmed up once with its output away from our pipes:
  # Wine's background services would otherwise hold the caller's pipe open.
  wineserver -p
  /usr/lib/wine/wine64 cmd /c exit >/dev/null 2>&1 </dev/null || true
  # The first process that needs the desktop window starts the desktop's
  # manager (explorer) with that process's stderr, and the manager quits a
  # second after its last other user has gone. Started again by a test, it
  # would keep CTest's pipe of that test open for as long as other tests
  # follow. So a cmd that waits on a silent pipe stays a user of the desktop
  # all session, and the manager is started from it, with its output away.
  local ready="$WINEPREFIX/desktop-keeper.out" i=0
  ( printf 'start /wait rundll32 user32.dll,GetDesktopWindow\r\necho desktop-ready\r\n'
    echo "$BASHPID" > "$WINEPREFIX/desktop-keeper.pid"
    exec sleep infinity
  ) </dev/null 2>/dev/null | /usr/lib/wine/wine64 cmd >"$ready" 2>/dev/null &
  while ! grep -q '^desktop-ready' "$ready" 2>/dev/null && [ $i -lt 600 ]; do sleep 0.1; i=$((i + 1)); done
}

zm_wine_stop() {
  wineserver -k 2>/dev/null || true
  [ -n "${WINEPREFIX:-}" ] && [ -s "$WINEPREFIX/desktop-keeper.pid" ] \
    && kill "$(cat "$WINEPREFIX/desktop-keeper.pid")" 2>/dev/null || true
  [ -n "${ZM_XVFB_PID:-}" ] && kill "$ZM_XVFB_PID" 2>/dev/null || true
  [ -n "${WINEPREFIX:-}" ] && case "$WINEPREFIX" in */zm-wine.*) rm -rf "$WINEPREFIX";; esac
}

# zm_wine_check_desktop: fails when a desktop program, started a while after
# the set-up and while another program still uses the desktop, keeps its
# stderr open after it ends (as a test's pipe to CTest would stay open).
zm_wine_check_desktop() {
  # Longer than the second the desktop's manager waits after its last user.
  sleep 3
  # Another user of the desktop meanwhile: cmd reading a pipe that stays silent.
  local pidfile; pidfile=$(mktemp)
  ( echo "$BASHPID" > "$pidfile"; exec sleep 60 ) </dev/null 2>/dev/null \
    | /usr/lib/wine/wine64 cmd >/dev/null 2>&1 &
  sleep 1
  local rc=0
  timeout 30 bash -c '/usr/lib/wine/wine64 rundll32 user32.dll,GetDesktopWindow 2>&1 </dev/null | cat >/dev/null' || rc=1
  kill "$(cat "$pidfile")" 2>/dev/null || true
  rm -f "$pidfile"
  [ $rc = 0 ] || echo "test: a desktop program's stderr stayed open after it ended" >&2
  return $rc
}
