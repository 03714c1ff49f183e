#!/bin/sh
# Detaches the cdc_acm and usbhid interfaces of the USB devices whose vendor ID
# begins with the given text (one to four hexadecimal digits); the device
# console `devcon` says which interfaces it keeps. Prints what it runs; the
# device console's output (with its phrases "Remove failed" / "No devices were
# removed") goes to standard output.
#
#   sh devcon.sh <vendor-id>
#   sh devcon.sh -c <device console text> <vendor-id>
#
# The first form runs the device console `devcon` beside this script; with -c
# the device console is given as its text (as the tool runs it), so no file
# is read.
echo "\"run devcon\""
text=
if [ "$1" = -c ]; then
    if [ "$#" -ne 3 ] || [ -z "$2" ]; then
        echo "usage: devcon.sh -c <device console text> <vendor-id>: Remove failed"
        exit 1
    fi
    text=$2
    shift 2
fi
VID=$1

case $VID in
'' | *[!0123456789abcdefABCDEF]*)
    echo "Invalid vendor ID: Remove failed"
    exit 1
    ;;
esac
if [ ${#VID} -gt 4 ]; then
    echo "Invalid vendor ID: Remove failed"
    exit 1
fi

if [ -n "$text" ]; then
    printf '"USB\\VID_%s*"\n' "$VID"
    /bin/sh -c "$text" devcon remove "$VID"
    status=$?
else
    dir=$(CDPATH='' cd -- "$(dirname -- "$0")" && pwd) || {
        echo "Support folder not found: Remove failed"
        exit 1
    }
    printf 'PATH: "%s"\n' "$dir"
    cd -- "$dir" || {
        echo "Support folder not found: Remove failed"
        exit 1
    }
    printf '"USB\\VID_%s*"\n' "$VID"
    if [ ! -f ./devcon ]; then
        echo "devcon not found: Remove failed"
        exit 1
    fi
    sh ./devcon remove "$VID"
    status=$?
fi
# 0: removed, 1: failed (said so), 2: nothing found; anything else means the
# device console did not get to say.
case $status in
0 | 1 | 2) ;;
*) echo "devcon ended with status $status: Remove failed" ;;
esac
exit $status
