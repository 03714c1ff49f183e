#!/bin/sh
# Grants the logged-in user access to the chips' boot-mode serial ports, HID
# devices and USB devices: installs udev rules and reloads udev. Needs rights
# to write the rules folder: the tool runs it through pkexec (by hand, from a
# folder only root can change: `pkexec /bin/sh "$PWD/driver-install.sh"`, with
# the full path, as pkexec starts in root's home folder).
#
# ZQ_UDEV_RULES_DIR (default /etc/udev/rules.d) and ZQ_UDEVADM (default
# udevadm) can point elsewhere.

rules_dir=${ZQ_UDEV_RULES_DIR:-/etc/udev/rules.d}
udevadm=${ZQ_UDEVADM:-udevadm}
rules_file=$rules_dir/60-zqflash.rules

# Writable when the folder (or, while it does not exist, its parent) is.
probe=$rules_dir
[ -d "$probe" ] || probe=$(dirname -- "$rules_dir")
if [ "$(id -u)" -ne 0 ] && [ ! -w "$probe" ]; then
    echo "driver-install.sh: no rights to write $rules_dir; run it as root" >&2
    exit 1
fi

mkdir -p -- "$rules_dir" || exit 1
tmp=$rules_file.tmp.$$
cat >"$tmp" <<'RULES' || { rm -f -- "$tmp"; exit 1; }
# Installed by zqflash: access for the logged-in user to the ZQ chips.
# Boot-mode serial ports
SUBSYSTEM=="tty", ATTRS{idVendor}=="8888", ATTRS{idProduct}=="cdc0", MODE="0660", TAG+="uaccess"
SUBSYSTEM=="tty", ATTRS{idVendor}=="5ad7", ATTRS{idProduct}=="fff8", MODE="0660", TAG+="uaccess"
# HID devices of the chip families
SUBSYSTEM=="hidraw", ATTRS{idVendor}=="8888", MODE="0660", TAG+="uaccess"
SUBSYSTEM=="hidraw", ATTRS{idVendor}=="5ad7", MODE="0660", TAG+="uaccess"
# USB devices (mode switch through libusb)
SUBSYSTEM=="usb", ENV{DEVTYPE}=="usb_device", ATTR{idVendor}=="8888", MODE="0660", TAG+="uaccess"
SUBSYSTEM=="usb", ENV{DEVTYPE}=="usb_device", ATTR{idVendor}=="5ad7", MODE="0660", TAG+="uaccess"
RULES
chmod 0644 "$tmp" && mv -f -- "$tmp" "$rules_file" || { rm -f -- "$tmp"; exit 1; }
echo "installed $rules_file"

# Only the kinds of device the rules are about are re-evaluated.
"$udevadm" control --reload-rules &&
    "$udevadm" trigger --action=change --subsystem-match=tty \
        --subsystem-match=hidraw --subsystem-match=usb || exit 1
echo "udev rules reloaded"
