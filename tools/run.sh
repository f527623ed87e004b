#!/usr/bin/env bash
# The main command: sets the machine up and builds both installer programs.
# (The installer's start-up lands with its main window; from then on this
# command also runs it under Wine.)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/tools/setup.sh"
"$here/tools/build.sh"
. "$here/tools/env.sh"
echo "built: $ZM_BUILD/i686/zminst/zminst.exe (shipped) and $ZM_BUILD/x86_64/zminst/zminst.exe"
