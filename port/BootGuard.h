#pragma once

// The 8-character code that the chips' applications require before they
// restart into their boot loader: carried by the HID boot-switch report and by
// the libusb HID-to-CDC switch.
inline constexpr char kBootGuardCode[] = "ZQBOOTSW";
static_assert(sizeof(kBootGuardCode) == 9, "the guard code is 8 ASCII characters");
