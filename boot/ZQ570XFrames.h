#pragma once

#include <QByteArray>
#include <QtGlobal>

// Frames of the ZQ570X / ZQ460X boot loader. Pure functions: bytes in, bytes
// out. Every command travels as the payload of one link frame.

namespace zq570x {

// Flash packets: 8 KiB of the image each, written from kFlashBase on.
constexpr int kPacketSize = 8192;
constexpr quint32 kFlashBase = 0x180000;
// The image is written whole but for its first 16 bytes (0xFF on the wire),
// so the flash digest starts behind them.
constexpr int kTagSize = 16;
// With erase-all the image is padded with 0xFF up to this length.
constexpr int kEraseAllSize = 0xA0000;
// The packet's address field has 24 bits: packet 1855 (at 0xFFE000) is the
// last one that fits, so an image may hold at most 1856 packets.
constexpr int kMaxPackets = 1856;
constexpr int kMaxImageSize = kMaxPackets * kPacketSize; // 0xE80000

// Control byte of every frame the tool sends.
constexpr quint8 kControl = 0xFF;
// Bits 0..6 of a packet's type byte: where the data goes.
constexpr quint8 kTargetFlash = 0x00;
constexpr quint8 kTargetRam = 0x07;

inline const QByteArray kHandshake("\x1eZQM", 4);
inline const QByteArray kStatusQuery("\x0fGST", 4);
inline const QByteArray kGetChip("<CHP", 4);
inline const QByteArray kSwitchClock("ZPWO", 4);
inline const QByteArray kRamLoad("iRAM", 4);
inline const QByteArray kDownloadStop("\x87STP", 4);
inline const QByteArray kStart("\xa5STA", 4);
inline const QByteArray kFlashBegin("\xb4\x46LS", 4);
inline const QByteArray kEnd("\xc3\x45ND", 4);
inline const QByteArray kReset("\xe1RST", 4);

// Status bytes of the boot loader, one per step.
constexpr char kHandshakeOk = 0x01;
constexpr char kSetParamsOk = 0x04;
constexpr char kSwitchClockOk = 0x05;
constexpr char kRamLoadOk = 0x09;
constexpr char kRamPacketOk = 0x0A;
constexpr char kRamStopOk = 0x0B;
constexpr char kStartOk = 0x0C;
constexpr char kFlashBeginOk = 0x0D;
constexpr char kFlashStopOk = 0x0F;
constexpr char kEndOk = 0x0C;
constexpr char kDigestOk = 0x78;
constexpr char kDigestBad = char(0x87);
// After a flash packet: the toggle of the last packet the chip accepted.
constexpr char kAcceptedToggle0 = 0x0E;
constexpr char kAcceptedToggle1 = 0x0D;

} // namespace zq570x

// 5A A5, control, payload length (16-bit LE), CRC-8 of those five bytes,
// the payload, CRC-32 of the payload (LE).
QByteArray buildLinkFrame(quint8 control, const QByteArray &payload);

// "KSET", F0, the baud's three low bytes (LE), four zeros, sum8 of the eight
// bytes from F0 on.
QByteArray buildSetParamsPayload(qint32 baud);

// "xDWN" packet: type byte (bit 7 the toggle, bits 0..6 the target), data
// length (16-bit LE), 24-bit LE address, the data, CRC-32 of the data (LE).
QByteArray buildDownloadPacket(int toggle, quint8 target, quint32 address, const QByteArray &data);
// The RAM loader in one packet at address 0, toggle 0.
QByteArray buildRamPacket(const QByteArray &ramCode);
// Flash packet `index` of `image`: up to 8192 bytes from index * 8192, at
// kFlashBase + index * 0x2000.
QByteArray buildFlashPacket(int toggle, int index, const QByteArray &image);

// MD5 request: 96 "MD5", start address and length (32-bit LE), the MD5 of
// `data`, sum8 of the 24 bytes from the address on.
QByteArray buildMd5Request(quint32 address, const QByteArray &data);
// The request over the image as the flash holds it: from byte 16 on, at
// kFlashBase + 16.
QByteArray buildFlashMd5Request(const QByteArray &image);

// Number of flash packets of an image of `size` bytes.
inline int packetCountOf(int size)
{
    return (size + zq570x::kPacketSize - 1) / zq570x::kPacketSize;
}
// The image with erase-all: padded with 0xFF to kEraseAllSize; a longer
// image is left as it is.
QByteArray paddedForEraseAll(QByteArray image);
// Whether every packet of an image of `size` bytes has an address that fits
// the packet's 24-bit field.
inline bool fitsAddressField(qint64 size) { return size <= zq570x::kMaxImageSize; }

// Milliseconds a frame with a payload of `payloadLength` bytes takes on the
// line, rounded down: 5 ms per KiB on the chip's USB CDC port, ten bit times
// per byte at `baud` on a serial line.
int linePauseMs(int payloadLength, bool usbLink, qint32 baud);
// The chip's time for a digest over `length` bytes: 10 ms per KiB.
inline int digestWaitMs(int length) { return int(qint64(length) * 10 / 1024); }
