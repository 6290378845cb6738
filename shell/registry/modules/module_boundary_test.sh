#!/bin/sh
# The programs and the format modules meet at one C entry: a program's
# dynamic section names no library of a module (nor one loaded on first use)
# and its dynamic symbols hold no vorn code; a module defines one dynamic
# symbol, its entry.
#   module_boundary_test.sh READELF LIB1:LIB2:... PROGRAM... --modules MODULE...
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

while [ $# -gt 0 ] && [ "$1" != "--modules" ]; do
  program=$1
  shift
  needed=$("$readelf" -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  for so in $needed; do
    echo "$sonames" | grep -qxF "$so" && say "$(basename "$program") links $so, a module's library"
  done
  vorn=$(defined "$program" | grep -E '^(_ZN4vorn|Vorn)' | head -3)
  [ -z "$vorn" ] && continue
  say "$(basename "$program") exports vorn code: $vorn"
done
[ "${1:-}" = "--modules" ] && shift
for module in "$@"; do
  exported=$(defined "$module" | sed 's/@.*//' | sort -u)
  case $exported in
    VornFormatModuleEntry) ;;
    *) say "$(basename "$module") exports more than its entry: $(echo "$exported" | head -5 | tr '\n' ' ')" ;;
  esac
done
[ $fail -eq 0 ] && echo "ok: $(echo "$sonames" | wc -l) module libraries checked"
exit $fail
