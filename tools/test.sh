#!/usr/bin/env bash
# The test command: sets the machine up, builds both targets and runs both
# suites in one throwaway prefix: the i686 tests (the shipped program's code)
# in the 32-bit Wine loader, then the x86_64 tests under wine64. Both suites
# always run; the command fails when either fails. Arguments go to both
# ctest runs (e.g. -R <regex>).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/tools/setup.sh"
"$here/tools/build.sh"
. "$here/tools/env.sh"
. "$here/tools/wine-prefix.sh"
trap zm_wine_stop EXIT
zm_wine_start
# A Wine process left holding a test's pipe would cost that test CTest's limit.
zm_wine_check_desktop
failed=()
for arch in i686 x86_64; do
  echo "test: the $arch suite"
  # A case that fails is run once more: under load Wine sometimes fails to
  # start a process at all, which is no finding about our code.
  (cd "$ZM_BUILD/$arch" && ctest --output-on-failure -j"$(nproc)" --timeout 300 --repeat until-pass:2 "$@") \
    || failed+=("$arch")
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "test: failed: the ${failed[*]} suite" >&2
  exit 1
fi
echo "test: both suites passed"
