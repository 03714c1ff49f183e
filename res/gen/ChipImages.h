#pragma once

#include <QByteArray>

// The chip images of the resource bundle. They are generated, not captured: every byte that
// no header fixes comes from a xorshift32 stream (x ^= x << 13; x ^= x >> 17; x ^= x << 5)
// started at the image's seed, one step per byte, the byte being the low 8 bits of x.

// RAM loader of the ZQ570X family, 224 bytes of the stream with seed 0x5A4C0001.
QByteArray ramFlashLoader();

// Restore image of the model ZQ4602, 160400 bytes: the tag "ZQM_QQ_V6_flash_" at 0, the model
// text "ZQ4602A" with one NUL at 16, four zero bytes at 24, the file length 160400 as
// little-endian 32-bit word at 28, and from 32 on the stream with seed 0x46020001.
QByteArray restoreImage();

// Firmware image, 37840 bytes of the stream with seed 0xEF1A5401.
QByteArray eflashImage();

// RAM code, 32 bytes of the stream with seed 0xC1D00001.
QByteArray ramGetCid();
