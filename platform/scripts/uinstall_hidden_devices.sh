#!/bin/sh
# Runs the hidden-device cleanup of this folder with administrator rights
# (through pkexec when not root), then waits for Enter. The scripts are read
# here, before the rights are granted, and passed on as text: what runs as
# root is what was read, whatever happens to the files afterwards.
dir=$(CDPATH='' cd -- "$(dirname -- "$0")" && pwd) || exit 1
runner=$(cat -- "$dir/rundll.sh") && library=$(cat -- "$dir/pnpclean.sh") || exit 1
if [ "$(id -u)" -eq 0 ]; then
    /bin/sh -c "$runner" rundll.sh -c "$library" RunDLL_PnpClean /Devices /Maxclean
else
    pkexec /bin/sh -c "$runner" rundll.sh -c "$library" RunDLL_PnpClean /Devices /Maxclean
fi
echo "Press Enter to continue..."
read -r _ || true
