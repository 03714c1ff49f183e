#!/bin/sh
# Cleanup library: removes what the chips' boot-mode devices leave behind.
#
#   sh pnpclean.sh RunDLL_PnpClean [/Devices] [/Maxclean]
#
# /Devices (or --devices): removes the dangling links under /dev/serial/by-id
#   (links whose target no longer exists) that belong to the boot-mode
#   devices 8888:CDC0 and 5AD7:FFF8: the link names udev's database gives for
#   those devices, or link names that carry both IDs. Nothing else is removed.
# /Maxclean (or --maxclean): afterwards asks udev to re-evaluate the tty,
#   hidraw and usb devices (udevadm trigger, then udevadm settle).
#
# Roots (for tests): ZQ_DEV_ROOT (default /dev), ZQ_UDEV_DATA (default
# /run/udev/data), ZQ_UDEVADM (default udevadm).

dev_root=${ZQ_DEV_ROOT:-/dev}
udev_data=${ZQ_UDEV_DATA:-/run/udev/data}
udevadm=${ZQ_UDEVADM:-udevadm}

RunDLL_PnpClean() {
    devices=0
    maxclean=0
    for opt in "$@"; do
        case $opt in
        /Devices | /devices | --devices) devices=1 ;;
        /Maxclean | /maxclean | --maxclean) maxclean=1 ;;
        *)
            echo "pnpclean: unknown option: $opt" >&2
            return 2
            ;;
        esac
    done
    if [ "$devices" -eq 0 ] && [ "$maxclean" -eq 0 ]; then
        echo "usage: pnpclean.sh RunDLL_PnpClean [/Devices] [/Maxclean]" >&2
        return 2
    fi
    status=0
    if [ "$devices" -eq 1 ]; then
        remove_stale_links || status=1
    fi
    if [ "$maxclean" -eq 1 ]; then
        reevaluate || status=1
    fi
    return $status
}

# Link names (relative to the device root) that udev's database lists for the
# boot-mode devices.
boot_mode_links() {
    [ -d "$udev_data" ] || return 0
    for entry in "$udev_data"/*; do
        [ -f "$entry" ] || continue
        vendor=$(sed -n 's/^E:ID_VENDOR_ID=//p' "$entry" | tr 'A-F' 'a-f')
        model=$(sed -n 's/^E:ID_MODEL_ID=//p' "$entry" | tr 'A-F' 'a-f')
        case "$vendor:$model" in
        8888:cdc0 | 5ad7:fff8) sed -n 's/^S://p' "$entry" ;;
        esac
    done
}

is_boot_mode_name() {
    lower=$(printf '%s' "$1" | tr 'A-F' 'a-f')
    case $lower in
    *8888*cdc0* | *5ad7*fff8*) return 0 ;;
    esac
    return 1
}

remove_stale_links() {
    known=$(boot_mode_links)
    removed=0
    failed=0
    for link in "$dev_root"/serial/by-id/*; do
        [ -L "$link" ] || continue
        [ -e "$link" ] && continue # target still present: in use
        name=${link##*/}
        ours=0
        is_boot_mode_name "$name" && ours=1
        if [ "$ours" -eq 0 ] && [ -n "$known" ]; then
            if printf '%s\n' "$known" | grep -Fqx "serial/by-id/$name"; then
                ours=1
            fi
        fi
        [ "$ours" -eq 1 ] || continue
        if rm -f -- "$link" 2>/dev/null && [ ! -L "$link" ]; then
            echo "removed stale link $link"
            removed=$((removed + 1))
        else
            echo "could not remove $link" >&2
            failed=$((failed + 1))
        fi
    done
    echo "$removed stale link(s) removed"
    [ "$failed" -eq 0 ]
}

reevaluate() {
    if ! command -v "$udevadm" >/dev/null 2>&1; then
        echo "pnpclean: $udevadm not found" >&2
        return 1
    fi
    "$udevadm" trigger --action=change --subsystem-match=tty \
        --subsystem-match=hidraw --subsystem-match=usb || return 1
    "$udevadm" settle --timeout=10 || return 1
    echo "udev re-evaluated the tty, hidraw and usb devices"
}

if [ "$#" -lt 1 ]; then
    echo "usage: pnpclean.sh RunDLL_PnpClean [/Devices] [/Maxclean]" >&2
    exit 2
fi
entry=$1
shift
case $entry in
RunDLL_PnpClean) RunDLL_PnpClean "$@" ;;
*)
    echo "pnpclean: no entry named $entry" >&2
    exit 2
    ;;
esac
