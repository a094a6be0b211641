#!/usr/bin/env bash
# Which parsers of outside bytes no fuzz input entered: replays every target's corpus (the one scripts/fuzz.sh
# grew in build-asan/fuzz/corpus-<target>, and its seeds) once, as many targets at once as the machine has
# cores, with the targets' reach hook on (fuzz/reach_hook.cpp: the instrumented points the inputs reached, read
# from the fuzzer's own coverage counters and pc tables, so no other build is needed), names the functions
# those points lie in with llvm-symbolizer (with the functions the compiler inlined there), and prints every
# function of the list that no input of any target entered. Fails when
# there is one, or when a replay fails. (The simulated platform's shared library is not seen: no parser
# lives there.)
# The list (default fuzz/reach.txt) names one function a line, as its definition names it (no class or
# namespace); '#' starts a comment. Each target's functions are left in build-asan/fuzz/reach/<target>.funcs.
# Usage: scripts/fuzz-reach.sh [--reuse] [list file] (after scripts/fuzz.sh, which built the targets; --reuse
# checks a list against the functions the last replay found, without replaying)
set -euo pipefail
cd "$(dirname "$0")/.."
reuse=0
if [ "${1:-}" = --reuse ]; then
  reuse=1
  shift
fi
list=${1:-fuzz/reach.txt}
. scripts/fuzz-build.sh
out="$dir/fuzz/reach"
if [ $reuse = 0 ]; then
  rm -rf "$out"
fi
mkdir -p "$out"
# replay_target <name>: the names of the functions its corpus entered, one a line, into <name>.funcs.
replay_target() {
  local t=$1
  local corpus="$dir/fuzz/corpus-$t"
  mkdir -p "$corpus"
  local seeds="fuzz/seeds/$t"
  [ -d "$seeds" ] || seeds=""
  # (Leaks are the fuzz stage's to find: without the leak check an input runs once, not twice.)
  if ! KX_FUZZ_ENTERED="$out/$t.entered" "$dir/fuzz/$t" -runs=0 -detect_leaks=0 "$corpus" $seeds > "$out/$t.log" 2>&1; then
    echo failed > "$out/$t.status"
    return
  fi
  # Every function of each point's inlining chain (llvm-symbolizer: a name line and a location line per
  # frame, a blank line after each point), without namespaces, classes, arguments or template arguments.
  local obj
  for obj in $(cut -d' ' -f1 "$out/$t.entered" | sort -u); do
    awk -v o="$obj" '$1 == o { print $2 }' "$out/$t.entered" |
      llvm-symbolizer --obj="$obj" --functions=linkage | awk 'NF == 0 { n = 0; next } { if (n++ % 2 == 0) print }'
  done | sed -e 's/(anonymous namespace):://g' -e 's/(.*//' -e 's/<.*//' -e 's/.*:://' | sort -u > "$out/$t.funcs"
  echo ok > "$out/$t.status"
}
export -f replay_target
export dir out
start=$(date +%s)
if [ $reuse = 0 ]; then
  printf '%s\n' $targets | xargs -P "$(nproc)" -I{} bash -c 'replay_target {}'
fi
status=0
for t in $targets; do
  if [ "$(cat "$out/$t.status" 2>/dev/null)" != ok ]; then
    echo "== $t: its corpus did not replay"
    tail -20 "$out/$t.log"
    status=1
  fi
done
sort -u "$out"/*.funcs > "$out/entered"
listed=$(sed -e 's/#.*//' -e 's/[[:space:]]//g' "$list" | grep -v '^$' | sort -u)
missing=$(comm -23 <(printf '%s\n' "$listed") "$out/entered")
echo "reach: $(printf '%s\n' "$listed" | wc -l) parser functions listed in $list, $(wc -l < "$out/entered")" \
  "functions entered by the corpora of $(printf '%s\n' $targets | wc -l) targets ($(( $(date +%s) - start )) s)"
if [ -n "$missing" ]; then
  echo "entered by no input:"
  printf '  %s\n' $missing
  status=1
else
  echo "every listed parser was entered"
fi
exit $status
