#!/bin/sh
# The engine's files are layered: of two files, at most one calls the other.
# A pair that call each other (a circle) is found from the object files:
# each file's strong definitions against every other file's undefined
# references. Lists every such pair and fails on any.
#   mutual_calls_test.sh NM OBJECT...
set -u
nm=$1
shift
[ $# -gt 0 ] || { echo "FAIL: no object files"; exit 1; }
for obj in "$@"; do
  name=$(basename "$obj" .o)
  name=${name%.cpp}
  # "D FILE SYMBOL" for what a file defines, "U FILE SYMBOL" for what it uses.
  "$nm" "$obj" | awk -v f="$name" '
    NF == 3 && $2 ~ /^[TDBR]$/ { print "D", f, $3 }
    NF == 2 && $1 == "U" { print "U", f, $2 }'
done | awk '
  $1 == "D" { owner[$3] = $2; next }
  { uses[$2 SUBSEP $3] = 1 }
  END {
    for (k in uses) {
      split(k, p, SUBSEP)
      if ((p[2] in owner) && owner[p[2]] != p[1]) calls[p[1] SUBSEP owner[p[2]]] = 1
    }
    bad = 0
    for (k in calls) {
      split(k, p, SUBSEP)
      if (p[1] < p[2] && ((p[2] SUBSEP p[1]) in calls)) {
        print "FAIL: " p[1] " and " p[2] " call each other"
        bad = 1
      }
    }
    exit bad
  }'
