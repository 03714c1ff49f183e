#!/bin/sh
# Runs the hidden-device cleanup of this folder with administrator rights
# (through pkexec when not root), then waits for Enter.
dir=$(CDPATH='' cd -- "$(dirname -- "$0")" && pwd) || exit 1
if [ "$(id -u)" -eq 0 ]; then
    /bin/sh "$dir/rundll.sh" "$dir/pnpclean.sh" RunDLL_PnpClean /Devices /Maxclean
else
    pkexec /bin/sh "$dir/rundll.sh" "$dir/pnpclean.sh" RunDLL_PnpClean /Devices /Maxclean
fi
echo "Press Enter to continue..."
read -r _ || true
