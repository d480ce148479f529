#!/bin/sh
# check-ctors.sh OBJECT...: fails when an object of the driver core carries
# a constructor section: the kernel never runs global constructors, so such
# an object would start with uninitialised state in the module.
#
# One kind is allowed: on a KASAN kernel (which runs module constructors)
# the compiler adds to every object one function named _sub_I_<prio>_<n>
# that registers the object's globals with the sanitizer. An object passes
# when its constructor table holds exactly as many entries as it has such
# functions and it calls the sanitizer's registration; any other
# constructor (a dynamic initialiser, a constructor attribute) still fails.
set -e
READELF=${READELF:-readelf}
for f in "$@"; do
	"$READELF" -SW "$f" | grep -Eq '\.(init_array|ctors)' || continue
	entries=0
	for size in $("$READELF" -SW "$f" | awk '{ sub(/^ *\[ *[0-9]+\] */, "") } $1 ~ /^\.(init_array|ctors)/ { print $5 }'); do
		entries=$((entries + 0x$size / 8))
	done
	sanitizer=$("$READELF" -sW "$f" | grep -cE ' FUNC +LOCAL +DEFAULT +[0-9]+ _sub_I_[0-9]+_[0-9]+$' || true)
	if [ "$entries" -gt 0 ] && [ "$entries" = "$sanitizer" ] &&
		"$READELF" -sW "$f" | grep -q ' __asan_register_globals$'; then
		continue
	fi
	echo "error: $f has a global constructor (.init_array); make it constinit/constexpr" >&2
	"$READELF" -SW "$f" | grep -E 'File:|\.(init_array|ctors)' >&2
	exit 1
done
