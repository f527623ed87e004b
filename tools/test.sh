#!/usr/bin/env bash
# The test command: sets the machine up, builds both targets and runs the
# x86_64 tests under wine64 in a throwaway prefix.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/tools/setup.sh"
"$here/tools/build.sh"
. "$here/tools/env.sh"
. "$here/tools/wine-prefix.sh"
trap zm_wine_stop EXIT
zm_wine_start
cd "$ZM_BUILD/x86_64"
# A case that fails is run once more: under load Wine sometimes fails to
# start a process at all, which is no finding about our code.
ctest --output-on-failure -j"$(nproc)" --timeout 300 --repeat until-pass:2 "$@"
