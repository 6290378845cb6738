#!/bin/sh
# The programs and the format modules meet at one C entry: a program's
# dynamic section names no library of a module (nor one loaded on first use)
# and its dynamic symbols hold no vorn code; the shared core names none of
# those libraries either; a module links the core and defines one dynamic
# symbol, its entry.
#   module_boundary_test.sh READELF LIB1:LIB2:... PROGRAM... --core CORE --modules MODULE...
set -u
readelf=$1
libraries=$2
shift 2
fail=0
say() { echo "FAIL: $*"; fail=1; }

# The SONAMEs of the modules' libraries.
sonames=$(echo "$libraries" | tr ':' '\n' | while read -r lib; do
  [ -n "$lib" ] || continue
  "$readelf" -d "$lib" 2>/dev/null | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p'
done | sort -u)
[ -n "$sonames" ] || { echo "FAIL: no SONAME read from $libraries"; exit 1; }

# Defined dynamic symbols: readelf's Ndx column is not UND, and the null symbol is left out.
defined() { "$readelf" -W --dyn-syms "$1" | awk 'NF >= 8 && $7 != "UND" && $7 != "Ndx" && $1 != "0:" { print $8 }'; }

needed() { "$readelf" -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'; }
no_module_library() {
  for so in $(needed "$1"); do
    echo "$sonames" | grep -qxF "$so" && say "$(basename "$1") links $so, a module's library"
  done
}

while [ $# -gt 0 ] && [ "$1" != "--core" ]; do
  program=$1
  shift
  no_module_library "$program"
  vorn=$(defined "$program" | grep -E '^(_ZN4vorn|Vorn)' | head -3)
  [ -z "$vorn" ] && continue
  say "$(basename "$program") exports vorn code: $vorn"
done
[ "${1:-}" = "--core" ] || { echo "FAIL: no --core"; exit 1; }
core=$2
shift 2
no_module_library "$core"
core_soname=$("$readelf" -d "$core" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
[ "${1:-}" = "--modules" ] && shift
for module in "$@"; do
  needed "$module" | grep -qxF "$core_soname" || say "$(basename "$module") does not link the core"
  exported=$(defined "$module" | sed 's/@.*//' | sort -u)
  case $exported in
    VornFormatModuleEntry) ;;
    *) say "$(basename "$module") exports more than its entry: $(echo "$exported" | head -5 | tr '\n' ' ')" ;;
  esac
done
[ $fail -eq 0 ] && echo "ok: $(echo "$sonames" | wc -l) module libraries checked"
exit $fail
