#!/bin/sh
# Library runner: runs the named entry of a cleanup library script with the
# remaining arguments.
#
#   sh rundll.sh <library.sh> <entry> [options...]
if [ "$#" -lt 2 ]; then
    echo "usage: rundll.sh <library.sh> <entry> [options...]" >&2
    exit 2
fi
lib=$1
entry=$2
shift 2
case $entry in
'' | *[!A-Za-z0-9_]*)
    echo "rundll.sh: invalid entry name" >&2
    exit 2
    ;;
esac
if [ ! -f "$lib" ]; then
    echo "rundll.sh: library not found: $lib" >&2
    exit 2
fi
exec /bin/sh "$lib" "$entry" "$@"
