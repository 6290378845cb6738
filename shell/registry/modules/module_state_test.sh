#!/bin/sh
# A format module reaches the program's code and state through the shared
# core, so it must define none of the core's own: a function the core defines
# (not an inline or template copy, which the core marks weak) or any object
# (data, bss, thread-local, or the static of an inline function) that a module
# also defines is a second copy, and the module's calls of it would not reach
# the program's. Vtables and type information are no state and are left out.
#   module_state_test.sh NM CORE MODULE...
set -u
nm=$1
core=$2
shift 2
fail=0

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The core's exported definitions: "NAME" per line, weak functions and the
# standard library's own constants left out.
"$nm" -D --defined-only "$core" |
  awk 'NF >= 3 && $2 !~ /^[Ww]$/ && $3 !~ /^_ZT[ISVT]/ && $3 !~ /^_ZZ?N?K?(St|9__gnu_cxx)/ {
         sub(/@.*/, "", $3); print $3 }' |
  sort -u >"$work/core"
[ -s "$work/core" ] || { echo "FAIL: no symbol read from $core"; exit 1; }

for module in "$@"; do
  # Every definition in the module's symbol table, local ones too.
  "$nm" --defined-only "$module" | awk 'NF >= 3 { print $3 }' | sort -u >"$work/module"
  [ -s "$work/module" ] || { echo "FAIL: no symbol table read from $module"; fail=1; continue; }
  copies=$(comm -12 "$work/core" "$work/module")
  if [ -n "$copies" ]; then
    echo "FAIL: $(basename "$module") defines what the core defines:"
    echo "$copies" | head -40 | "${CXXFILT:-c++filt}" | sed 's/^/  /'
    fail=1
  fi
done
[ $fail -eq 0 ] && echo "ok: $# modules define nothing of the core"
exit $fail
