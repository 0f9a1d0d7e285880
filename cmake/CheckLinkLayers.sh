#!/usr/bin/env bash
# Checks that the engine's libraries use one another only downwards at link
# time, as their folders do in their includes:
#   CheckLinkLayers.sh core=<libengine_core.a> platform=<...> ... world=<...>
# with the libraries named bottom first. A symbol a library leaves undefined
# must be defined in that library or one below it, or in none of them (the C
# and C++ runtimes, GL, SDL, zlib ...). One that only a library above defines
# is an error, naming the pair and the symbol, unless ALLOWED below lists it
# with the reason it stays (none does).
set -euo pipefail

# Demangled-name prefixes of symbols a lower library may take from a higher
# one, each with why (none left: a lower layer that holds an object of a
# class defined above it holds it as what its own layer can count).
ALLOWED=()

if [ $# -eq 0 ]; then
  echo "usage: $0 name=library.a ... (bottom first)" >&2
  exit 2
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

rank=0
for pair in "$@"; do
  name=${pair%%=*}
  lib=${pair#*=}
  if [ ! -f "$lib" ]; then
    echo "no library $lib for $name" >&2
    exit 2
  fi
  # Every symbol the library defines, weak ones too (an inline function or
  # template a library instantiates itself is its own).
  nm -g --defined-only "$lib" 2>/dev/null | awk -v r="$rank" -v n="$name" 'NF >= 3 { print $3, r, n }' >>"$tmp/defined"
  nm -g --undefined-only "$lib" 2>/dev/null | awk -v r="$rank" -v n="$name" 'NF >= 2 { print $2, r, n }' >>"$tmp/undefined"
  rank=$((rank + 1))
done

# For each symbol, the lowest library that defines it; a library uses one
# from above when that lowest rank exceeds its own.
awk 'NR == FNR {
       if (!($1 in low) || $2 < low[$1]) { low[$1] = $2; owner[$1] = $3 }
       next
     }
     ($1 in low) && low[$1] > $2 { print $3, owner[$1], $1 }' \
  "$tmp/defined" "$tmp/undefined" | sort -u >"$tmp/upward"

errors=0
kept=0
while read -r user owner symbol; do
  readable=$(printf '%s\n' "$symbol" | c++filt)
  allowed=0
  for prefix in ${ALLOWED[@]+"${ALLOWED[@]}"}; do
    case "$readable" in "$prefix" | "$prefix"*) allowed=1 ;; esac
  done
  if [ $allowed = 1 ]; then
    kept=$((kept + 1))
  else
    echo "  $user uses $readable, defined above it in $owner"
    errors=$((errors + 1))
  fi
done <"$tmp/upward"

if [ $errors -gt 0 ]; then
  echo "$errors symbols run from a lower library to a higher one" >&2
  exit 1
fi
echo "Every library links only with those below it (${*%%=*}) but the $kept allowed uses"
