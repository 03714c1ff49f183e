#pragma once

#include "ZQ360XFrames.h"

#include <QByteArray>
#include <QtGlobal>

// Frames of the ZQ3806X boot loader. Pure functions: bytes in, bytes out. The
// frames are the same on every link (serial, CDC, HID reports). The boot
// loader speaks the ZQ360X command set and packet layout with a parameter
// frame, erase codes and a digest request of its own.
namespace zq3806x {

// The 4-byte commands.
inline const QByteArray &kSync = zq360x::kHandshake;              // 0x1E "ZQM"
inline const QByteArray &kChipQuery = zq360x::kReadChip;          // 0xD2 "CHP"
inline const QByteArray &kClockSwitch = zq360x::kSwitchClock;     // "<PWO"
inline const QByteArray &kDownloadStart = zq360x::kStartDownload; // "KSTA"
inline const QByteArray &kDownloadStop = zq360x::kEndOfData;      // 0x96 "STP"
inline const QByteArray &kReset = zq360x::kReset;                 // "ZRST"

// The single-byte replies.
constexpr char kOk = 0x78;
constexpr char kStored = char(0xA5);

// Where the image goes: byte i at kBaseAddress + i.
constexpr int kBaseAddress = 0x8000;

// The 16-byte tag an image starts with, and where its chip model lies.
inline const QByteArray kImageTag("zq_pomaro_v5c_f_", 16);
constexpr int kChipModelOffset = 16;
constexpr int kChipModelSize = 8;

// The replies that carry data.
constexpr int kChipReplyMinSize = 21;
constexpr int kChipReplyModelOffset = 4;
constexpr int kDigestReplySize = 18;

// 0x2D, F7 00 00 56 06, the low 24 bits of `baud`, sum8 of bytes 1..8.
QByteArray buildParamFrame(int baud);

// Data frame of block `block` (erase mode 0: code 0 on every fourth block,
// else 7; erase mode 3: code 3 on block 0, else 7): 0x69, 13-bit length and
// erase code, 24-bit address, payload, CRC-32. Block 0 carries image bytes
// 16..1023 at base + 16, block k >= 1 bytes 1024k.. at base + 1024k.
QByteArray buildDataFrame(int eraseMode, unsigned block, int baseAddress, const QByteArray &image);
// The closing frame: image bytes 0..15 (the tag) at the base, erase code 7.
QByteArray buildHeaderFrame(int baseAddress, const QByteArray &image);
// 0xF0 "FM5", base 0x8000, `imageSize` (both 32-bit), sum8 of bytes 4..11.
QByteArray buildChecksumRequest(int imageSize);

// Number of 1 KiB blocks of an image of `size` bytes (0 for an empty image).
inline int blockCountOf(int size) { return ::blockCountOf(size); }

// The payload of one HID input report of the boot loader: byte 0 is the
// number of bytes that follow. A length of 0, or one with its top bit set,
// gives nothing; a short report gives what it holds.
QByteArray reportPayload(const QByteArray &report);

} // namespace zq3806x
