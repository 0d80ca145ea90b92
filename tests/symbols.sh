#!/bin/sh
# What the static library's objects hold, by nm; CTest runs
# "symbols.sh writable|exported NM LIBRARY":
#  writable: nothing writable, since the library keeps no state; what only
#    the loader writes is not counted: a const table of pointers, in
#    .data.rel.ro, and the unwinder's pointers (DW.ref.*); nor are
#    AddressSanitizer's one-byte marks of each global (__odr_asan.*);
#  exported: no defined external but orvane_*, so that a program that links
#    the library statically meets none of its insides.
# Each prints what it finds and fails if it finds anything.
set -eu
nm=$2
library=$3
case $1 in
writable)
	symbols=$("$nm" --format=sysv "$library")
	printf '%s\n' "$symbols" | awk -F'|' '
		{ class = $3; section = $7; gsub(/ /, "", class); gsub(/ /, "", section) }
		class ~ /^[BbDdGgSs]$/ && section !~ /^\.data\.rel\.ro/ && $1 !~ /^(DW\.ref|__odr_asan)\./ {
			print; found = 1 }
		END { exit found }'
	;;
exported)
	symbols=$("$nm" --extern-only --defined-only "$library")
	printf '%s\n' "$symbols" | awk 'NF == 3 && $3 !~ /^orvane_/ { print; found = 1 } END { exit found }'
	;;
*)
	exit 2
	;;
esac
