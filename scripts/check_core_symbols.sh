#!/usr/bin/env bash
# Fails when an object of the shared core library imports or defines a name of scripts/n6_only_symbols.txt
# (an NDIS 6-only or framework service). Usage: scripts/check_core_symbols.sh <build dir>...
set -euo pipefail
cd "$(dirname "$0")/.."
list=scripts/n6_only_symbols.txt
# One expression: ^(a|b|...)$ over the whole name.
re="^($(grep -v '^#' "$list" | grep -v '^$' | paste -sd '|'))\$"
status=0
for dir in "$@"; do
  lib="$dir/driver/libkx_core.a"
  if [ ! -f "$lib" ]; then
    echo "check_core_symbols: $lib not built" >&2
    exit 1
  fi
  # nm -A: "archive:object:value kind name"; imported names have no value. The name loses its parameters.
  found=$(nm -A -C "$lib" | awk -v re="$re" '
    {
      split($1, f, ":"); obj = f[2];
      if ($2 ~ /^[A-Za-z]$/ && NF >= 3) { kind = $2; start = 3 } else { kind = $3; start = 4 }
      name = $start; for (i = start + 1; i <= NF; ++i) name = name " " $i;
      sub(/\(.*$/, "", name);
      if (name ~ re) print obj, (kind == "U" ? "imports" : "defines"), name;
    }')
  if [ -n "$found" ]; then
    echo "$found"
    echo "check_core_symbols: the shared core ($lib) names NDIS 6-only or framework services" >&2
    status=1
  else
    echo "check_core_symbols: $lib names no NDIS 6-only or framework service"
  fi
done
exit $status
