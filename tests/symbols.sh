#!/bin/sh
# What the static library's objects hold, by nm; CTest runs
# "symbols.sh writable|exported NM LIBRARY":
#  writable: nothing writable, since the library keeps no state (a const
#    table of pointers lies in .data.rel.ro, which only the loader writes);
#  exported: no defined external but orvane_*, so that a program that links
#    the library statically meets none of its insides.
# Each prints what it finds and fails if it finds anything.
set -eu
nm=$2
library=$3
case $1 in
writable)
	"$nm" --format=sysv "$library" >symbols.out
	awk -F'|' '{ class = $3; section = $7; gsub(/ /, "", class); gsub(/ /, "", section) }
		class ~ /^[BbDdGgSs]$/ && section !~ /^\.data\.rel\.ro/ { print; found = 1 }
		END { exit found }' symbols.out
	;;
exported)
	"$nm" --extern-only --defined-only "$library" >symbols.out
	awk 'NF == 3 && $3 !~ /^orvane_/ { print; found = 1 } END { exit found }' symbols.out
	;;
*)
	exit 2
	;;
esac
