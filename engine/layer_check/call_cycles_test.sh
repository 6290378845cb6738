#!/bin/sh
# Calls go one way: no circle of calls among groups of object files.
# A group is one object file, or every object file named after "--group NAME"
# (up to the next --group). Group A calls group B when an undefined reference
# of A is a strong definition of B. Every strongly connected set of two or
# more groups is printed as one circle through it, with a symbol for each
# step, and fails the check.
#   call_cycles_test.sh NM [--group NAME] OBJECT...
set -u
nm=$1
shift
[ $# -gt 0 ] || { echo "FAIL: no object files"; exit 1; }
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
group=
count=0
# CMake hands a target's objects as one ";"-separated argument.
set -f
IFS=';'
set -- $*
unset IFS
set +f
for arg in "$@"; do
  if [ "$arg" = --group ]; then
    group=-
    continue
  fi
  if [ "$group" = - ]; then
    group=$arg
    continue
  fi
  name=$group
  if [ -z "$name" ]; then
    name=$(basename "$arg" .o)
    name=${name%.cpp}
    name=${name%.c}
  fi
  count=$((count + 1))
  printf '%s\n' "$arg" >>"$work/files"
  printf 'G %s %s\n' "$arg" "$name" >>"$work/groups"
done
[ "$count" -gt 0 ] || { echo "FAIL: no object files"; exit 1; }
# One nm for all (one per file is slow); a file nm cannot read would hide
# its calls: fail rather than pass.
tr '\n' '\0' <"$work/files" | xargs -0 "$nm" -A >"$work/nm" || {
  echo "FAIL: $nm cannot read every object file"
  exit 1
}
# "D GROUP SYMBOL" for what a group defines, "U GROUP SYMBOL" for what it uses.
awk '
  $1 == "G" { group[$2] = $3; next }
  {
    at = index($0, ":")
    f = group[substr($0, 1, at - 1)]
    n = split(substr($0, at + 1), w, " ")
    if (n == 3 && w[2] ~ /^[TDBR]$/) print "D", f, w[3]
    else if (n == 2 && w[1] == "U") print "U", f, w[2]
  }' "$work/groups" "$work/nm" >"$work/symbols"
report=$(awk '
  $1 == "D" { owner[$3] = $2; node[$2] = 1; next }
  { node[$2] = 1; uses[$2 SUBSEP $3] = 1 }

  # Tarjan: comp[v] numbers the strongly connected set of v.
  function visit(v,   i, n, w, list) {
    index_of[v] = low[v] = ++counter
    stack[++depth] = v
    on_stack[v] = 1
    n = split(out[v], list, " ")
    for (i = 1; i <= n; i++) {
      w = list[i]
      if (!(w in index_of)) {
        visit(w)
        if (low[w] < low[v]) low[v] = low[w]
      } else if (on_stack[w] && index_of[w] < low[v]) {
        low[v] = index_of[w]
      }
    }
    if (low[v] == index_of[v]) {
      ++comps
      do {
        w = stack[depth--]
        on_stack[w] = 0
        comp[w] = comps
        size[comps]++
      } while (w != v)
    }
  }

  END {
    for (k in uses) {
      split(k, p, SUBSEP)
      if ((p[2] in owner) && owner[p[2]] != p[1]) {
        e = p[1] SUBSEP owner[p[2]]
        # The smallest symbol names the step, so the report is stable.
        if (!(e in via) || p[2] < via[e]) via[e] = p[2]
      }
    }
    # Sorted names, so that the search and the report do not depend on
    # the order awk keeps its arrays in.
    m = 0
    for (v in node) names[++m] = v
    for (i = 2; i <= m; i++) {
      v = names[i]
      for (j = i - 1; j >= 1 && names[j] > v; j--) names[j + 1] = names[j]
      names[j + 1] = v
    }
    for (i = 1; i <= m; i++)
      for (j = 1; j <= m; j++)
        if ((names[i] SUBSEP names[j]) in via) out[names[i]] = out[names[i]] " " names[j]
    for (i = 1; i <= m; i++)
      if (!(names[i] in index_of)) visit(names[i])

    bad = 0
    for (i = 1; i <= m; i++) {
      s = names[i]
      c = comp[s]
      if (size[c] < 2 || (c in shown)) continue
      shown[c] = 1
      bad = 1
      # Shortest way from s back to s inside its set.
      delete from
      head = 1; tail = 0
      queue[++tail] = s
      found = 0
      while (head <= tail && !found) {
        v = queue[head++]
        n = split(out[v], list, " ")
        for (j = 1; j <= n; j++) {
          w = list[j]
          if (comp[w] != c) continue
          if (w == s) { last = v; found = 1; break }
          if (!(w in from)) { from[w] = v; queue[++tail] = w }
        }
      }
      path = s
      v = last
      while (v != s) { path = v " " path; v = from[v] }
      n = split(s " " path, step, " ")
      members = ""
      for (j = 1; j <= m; j++) if (comp[names[j]] == c) members = members " " names[j]
      line = step[1]
      for (j = 2; j <= n; j++) line = line " -> " step[j]
      print "FAIL: a circle of calls among" members ": " line
      for (j = 1; j < n; j++)
        print "  " step[j] " -> " step[j + 1] ": " via[step[j] SUBSEP step[j + 1]]
    }
    exit bad
  }' "$work/symbols")
status=$?
if [ -n "$report" ]; then
  if command -v c++filt >/dev/null 2>&1; then
    printf '%s\n' "$report" | c++filt
  else
    printf '%s\n' "$report"
  fi
fi
[ $status -eq 0 ] && echo "no circle among $count object files"
exit $status
