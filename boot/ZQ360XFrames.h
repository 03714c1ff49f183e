#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// Frames of the ZQ360X boot loader. Pure functions: bytes in, bytes out.

// The 10-byte parameter frames; the baud rate goes in as a 24-bit
// little-endian field. Frame B serves ZQ3801H/ZQ3804S/ZQ3801M/ZQ3805H,
// frame A every other model.
QByteArray buildParamFrameA(qint32 baud);
QByteArray buildParamFrameB(qint32 baud);
// True when `chipNum` names a model that takes frame B.
bool usesParamFrameB(const QString &chipNum);

// Data packet of block `block` of `image`, written at `baseAddress`:
// 0x69, 13-bit length with a 3-bit erase code, 24-bit address, data, CRC-32.
// Block 0 leaves out the image's first 16 bytes (the closing packet carries
// them). `eraseIndex` (0..2) picks the erase granule 4/32/64 blocks; the
// engine always passes 1.
QByteArray buildDataPacket(int eraseIndex, int block, int baseAddress, const QByteArray &image);
// The closing packet: image bytes 0..15 at `baseAddress`, erase code 7.
// The image must hold at least 16 bytes.
QByteArray buildHeaderPacket(int baseAddress, const QByteArray &image);
// The packet of block `block` with a given 3-bit erase code: the slicing of
// buildDataPacket, for boot loaders that choose their erase codes otherwise.
QByteArray buildBlockPacket(quint8 eraseCode, int block, int baseAddress, const QByteArray &image);

// Number of 1 KiB blocks of an image of `size` bytes.
inline int blockCountOf(int size) { return (size + 1023) / 1024; }

// The 4-byte commands of the boot loader.
namespace zq360x {
inline const QByteArray kHandshake("\x1eZQM", 4);
inline const QByteArray kReadBootVersion("\xf0VER", 4);
inline const QByteArray kReadKey("\xf0KEY", 4);
inline const QByteArray kReadChip("\xd2\x43HP", 4);
inline const QByteArray kSwitchClock("<PWO", 4);
inline const QByteArray kStartDownload("KSTA", 4);
inline const QByteArray kEndOfData("\x96STP", 4);
inline const QByteArray kReadInfo("\xf0INF", 4);
inline const QByteArray kReset("ZRST", 4);

constexpr char kAck = 0x78;
constexpr char kPacketAccepted = char(0xA5);
constexpr char kPacketRejected = 0x03;
} // namespace zq360x
