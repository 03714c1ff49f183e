#!/bin/sh
# Detaches the drivers of every USB device whose vendor ID begins with the
# given text (one to four hexadecimal digits). Prints what it runs; the device
# console's output (with its phrases "Remove failed" / "No devices were
# removed") goes to standard output.
#
#   sh devcon.sh <vendor-id>
echo "\"run devcon\""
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
# 0: removed, 1: failed (said so), 2: nothing found; anything else means the
# device console did not get to say.
case $status in
0 | 1 | 2) ;;
*) echo "devcon ended with status $status: Remove failed" ;;
esac
exit $status
