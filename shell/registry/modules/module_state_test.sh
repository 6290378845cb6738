#!/bin/sh
# A format module links its own copy of the vorn code it uses, so every
# writable object of that code in a module is a second copy of the program's
# state unless the program's is reached through the table of
# platform/program_host.h. This lists each module's writable objects in
# namespace vorn (.data, .bss and thread-local; vtables, typeinfo, guard
# variables and the table's registrations left out) and fails on any that is
# neither the module's own (defined in formats/, gamemusic/ or chips/) nor
# named in the allowed list with its reason.
#   module_state_test.sh NM OBJDUMP ALLOWED MODULE...
# ALLOWED has one "FILE NAME | reason" per line, as this script prints them.
set -u
nm=$1
objdump=$2
allowed=$3
shift 3
fail=0

# "FILE NAME" per line of the allowed list (reasons after " | ", comments "#").
keys=$(sed -e 's/ | .*//' -e '/^#/d' -e '/^ *$/d' "$allowed" | sort -u)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for module in "$@"; do
  # Addresses of the writable objects (RELRO data is read-only once loaded).
  "$objdump" -t "$module" |
    awk '{ for (i = 2; i <= 4; ++i) if ($i ~ /^\.(data|bss|tdata|tbss)$/) { print $1; next } }' \
    >"$work/writable"
  [ -s "$work/writable" ] || { echo "FAIL: no symbol table read from $module"; fail=1; continue; }
  # "ADDRESS<tab>FILE NAME", the file from the debug information ("?" without).
  "$nm" -lC --defined-only "$module" |
    awk -F'\t' -v src="${VORN_SOURCE_DIR:-}/" '{
      split($1, head, " ")
      if (head[2] !~ /^[bBdDu]$/) next
      name = $1
      sub(/^[0-9a-f]+ [a-zA-Z] /, "", name)
      if (name !~ /vorn::/ || name ~ /^(vtable|VTT|typeinfo|guard variable|construction vtable) / ||
          name ~ /::s_shared_[0-9]+$/) next
      file = $2
      sub(/:[0-9]+$/, "", file)
      sub(/.*\/\.\.\/\.\.\//, "", file)
      if (src != "/" && index(file, src) == 1) file = substr(file, length(src) + 1)
      if (file == "") file = "?"
      print head[1] "\t" file " " name
    }' | sed 's/std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >/std::string/g' \
    >"$work/found"
  [ -s "$work/found" ] || { echo "FAIL: no vorn object read from $module"; fail=1; continue; }
  echo "$keys" >"$work/keys"
  unknown=$(awk -F'\t' -v writable="$work/writable" -v keys="$work/keys" '
    BEGIN {
      while ((getline line < writable) > 0) w[line] = 1
      while ((getline line < keys) > 0) k[line] = 1
    }
    ($1 in w) && $2 !~ /^(formats|gamemusic|chips)\// && !($2 in k) { print $2 }' "$work/found" | sort -u)
  if [ -n "$unknown" ]; then
    echo "FAIL: $(basename "$module") holds its own copy of:"
    echo "$unknown" | sed 's/^/  /'
    fail=1
  fi
done
[ $fail -eq 0 ] && echo "ok: $# modules hold no copy of the program's state"
exit $fail
