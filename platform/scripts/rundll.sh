#!/bin/sh
# Library runner: runs the named entry of a cleanup library script with the
# remaining arguments.
#
#   sh rundll.sh <library.sh> <entry> [options...]
#   sh rundll.sh -c <library text> <entry> [options...]
#
# With -c the library is given as its text (as the tool does when it runs the
# cleanup with administrator rights), so no file is read.
usage() {
    echo "usage: rundll.sh <library.sh> <entry> [options...]" >&2
    echo "       rundll.sh -c <library text> <entry> [options...]" >&2
    exit 2
}
text=
if [ "$1" = -c ]; then
    [ "$#" -ge 3 ] || usage
    text=$2
    shift
    if [ -z "$text" ]; then
        echo "rundll.sh: empty library text" >&2
        exit 2
    fi
fi
[ "$#" -ge 2 ] || usage
lib=$1
entry=$2
shift 2
case $entry in
'' | *[!A-Za-z0-9_]*)
    echo "rundll.sh: invalid entry name" >&2
    exit 2
    ;;
esac
if [ -n "$text" ]; then
    exec /bin/sh -c "$text" pnpclean.sh "$entry" "$@"
fi
if [ ! -f "$lib" ]; then
    echo "rundll.sh: library not found: $lib" >&2
    exit 2
fi
exec /bin/sh "$lib" "$entry" "$@"
