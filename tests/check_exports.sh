#!/usr/bin/env bash
# Compares the functions the shared library exports with those its public
# header declares: every declared function is exported and nothing else is.
set -euo pipefail
lib=$1
header=$2
# Functions: the name before the first parenthesis; variables: the name
# before the semicolon.
declared=$(grep -E '^TARNIX_API ' "$header" |
           sed -E -e 's/^[^(]*[ *]([A-Za-z_][A-Za-z0-9_]*)\(.*/\1/' -e 's/^[^(]*[ *]([A-Za-z_][A-Za-z0-9_]*) *;.*/\1/' |
           sort -u)
exported=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TDBVW]$/ {print $3}' | grep -vE '^(_init|_fini|_edata|_end|__bss_start)$' | sort -u)
missing=$(comm -23 <(echo "$declared") <(echo "$exported"))
extra=$(comm -13 <(echo "$declared") <(echo "$exported"))
status=0
if [ -n "$missing" ]; then echo "declared but not exported:"; echo "$missing"; status=1; fi
if [ -n "$extra" ]; then echo "exported but not declared:"; echo "$extra"; status=1; fi
[ $status -eq 0 ] && echo "$(echo "$declared" | wc -l) exports match the header"
exit $status
