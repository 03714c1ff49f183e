#pragma once

#include <QtGlobal>

// USB IDs under which the chips come back after leaving their application for
// the boot loader: the boot-mode CDC port, and the second boot-mode identity
// (a CDC port, or for ZQ3806X a HID device).
inline constexpr quint16 kBootCdcVid = 0x8888;
inline constexpr quint16 kBootCdcPid = 0xCDC0;
inline constexpr quint16 kBootAltVid = 0x5AD7;
inline constexpr quint16 kBootAltPid = 0xFFF8;
