#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// Frames of the ZQ350X boot loaders. Pure functions: bytes in, bytes out.
//
// USB link: the boot console takes the image by YMODEM-1K (1024-byte STX
// blocks, CRC-16/XMODEM over the data bytes, high byte first).
// Serial link: a byte-coded protocol of 0x8C data frames, each acknowledged
// by one ACK byte.

// The image as it is sent with "erase all": filled with 0xFF up to the whole
// flash (0x7C000 bytes for an image with a FlashBoot part, else 0x80000), the
// end marker 04 02 00 00 written 4 bytes before 0x3C000 / 0x40000, and for
// ZQ3500 / ZQ3501 cut to its first 0x3FFFF bytes.
QByteArray eraseAllImage(const QByteArray &image, const QString &chipNum);
// True when the image carries a FlashBoot part (its first 16 bytes are the
// FlashBoot tag).
bool hasFlashBootTag(const QByteArray &image);

// YMODEM block 0: "zq", 0x00, the size in decimal, 0x00, zero fill.
QByteArray buildYmodemHeader(int imageSize, quint8 blockNumber = 0);
// Data block `index` (numbered index + 1 modulo 256): 1024 image bytes from
// index * 1024 on, the last block filled with 0xFF.
QByteArray buildYmodemBlock(const QByteArray &image, int index);
// The one EOT that ends the file.
QByteArray buildYmodemEot();
// The end of the batch: a 128-byte (SOH) block 0 of zeros.
QByteArray buildYmodemEnd();

// 0x81 and the baud rate, 32-bit little-endian.
QByteArray buildUartBaudCommand(qint32 baud);
// 0x8C, address block * 1024 (LE32), length (LE16, at most 1024), 00 00, the
// image bytes, CRC-16 of everything after the 0x8C, high byte first. The
// last frame of an image is not filled.
QByteArray buildUartDataFrame(int block, const QByteArray &image);
// The closing frame: 256 bytes at 0x3FF00, 0xFF up to the end marker
// 04 02 00 00 at 0x3FFFC.
QByteArray buildUartEndFrame();

// Number of 1 KiB blocks of an image of `size` bytes.
inline int zq350xBlockCount(int size) { return (size + 1023) / 1024; }

namespace zq350x {
inline const QByteArray kFlashBootTag("ZQ_qrn4c_flash_1", 16);
inline const QByteArray kEndMarker("\x04\x02\x00\x00", 4);

constexpr int kTaggedFlashSize = 0x7C000;
constexpr int kFlashSize = 0x80000;
constexpr int kTaggedMarkerAt = 0x3BFFC;
constexpr int kMarkerAt = 0x3FFFC;
constexpr int kSmallFlashCut = 0x3FFFF;

// YMODEM control bytes.
constexpr char kSoh = 0x01;
constexpr char kStx = 0x02;
constexpr char kEot = 0x04;
constexpr char kAck = 0x06;
constexpr char kNak = 0x15;
constexpr char kCrcRequest = 'C';

// Serial-link commands.
constexpr char kSync = char(0x80);
constexpr char kBaudCommand = char(0x81);
constexpr char kFinal1 = char(0x82);
constexpr char kFinal2 = char(0x83);
constexpr char kDataFrame = char(0x8C);
constexpr quint32 kEndFrameAddress = 0x3FF00;
constexpr int kEndFrameLength = 256;
} // namespace zq350x
