# Sourced by the benchmarks (tools/bench-*.sh) after they set `here` to the
# clone: sets up the machine, builds both targets, and loads the shared
# settings and the Wine prefix functions.
"$here/tools/setup.sh" >/dev/null
"$here/tools/build.sh" >/dev/null
. "$here/tools/env.sh"
. "$here/tools/wine-prefix.sh"
# A scratch folder for the run, in $work; the benchmark removes it.
work=$(mktemp -d "${TMPDIR:-/tmp}/zm-bench.XXXXXX")
