#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// Command reports of the SPI-flash device (HID output report 0x46, 64 bytes)
// and the rules for reading its replies. Pure functions: bytes in, bytes out.
//
// Report: 0x46, command code, 0x00, CRC-8 of bytes 4..63, then the 60-byte
// payload: 24-bit little-endian flash address, data length (0..56), data,
// every byte the command does not fill 0x55. A command without payload has
// 0x55 in place of the CRC-8 and the whole payload.
namespace spiflash {

constexpr char kReportId = 0x46;
constexpr int kReportSize = 64;
constexpr int kPayloadOffset = 4;
constexpr int kDataOffset = 8;
constexpr int kChunkSize = 56;
constexpr char kFill = 0x55;
constexpr int kBlockSize = 0x10000;
// Blocks the erase of the whole area (and an erase-all update) covers: 256 KiB.
constexpr int kEraseAllBlocks = 4;
// The commands' address field is 24 bits wide.
constexpr quint32 kAddressSpace = 0x1000000;

enum Command : quint8 {
    Start = 0xFD,
    EraseBlock = 0xD8,
    Program = 0x02,
    ReadCrc = 0xFE,
    Reset = 0xFF,
    Cancel = 0xFC,
    Read = 0x0B,
};

// The tag the image (and a flash holding one) begins with, and the image's
// own size word (little-endian at bytes 28..31).
inline const QByteArray kImageTag("ZQM_QQ_V6_flash1");
inline const QByteArray kFlashTag("ZQM_QQ_V6_flash");
constexpr int kSizeWordOffset = 28;

// The application-version request (report 0x4D), sent as it is.
inline const QByteArray kAppVersionRequest("\x4d\x06\x01\x02\x01\x01\x02\x00", 8);
// Where the boot loader keeps its version text (memory read, type 0x08, 4 words).
constexpr quint32 kBootVersionAddress = 0x00180020;
constexpr quint8 kBootVersionType = 0x08;

// A command without payload: 0x46, code, 0x00, 61 bytes 0x55.
QByteArray buildCommandReport(quint8 code);
// A command with payload: address, length (0..56) and `data` (at most 56 bytes).
QByteArray buildPayloadReport(quint8 code, quint32 address, int length, const QByteArray &data);

QByteArray buildEraseReport(int block);
// Chunk `chunk` of `image`: 56 bytes, or what remains for the last chunk.
QByteArray buildProgramReport(const QByteArray &image, int chunk);
// Asks for the CRC-32 of the first `imageSize` bytes (address imageSize - 1, length 56).
QByteArray buildReadCrcReport(int imageSize);
// Writes the image's CRC-32, little-endian, directly after the image.
QByteArray buildProgramCrcReport(int imageSize, quint32 imageCrc);
QByteArray buildReadReport(quint32 address);

// Number of 56-byte chunks of an image of `size` bytes.
inline int chunkCountOf(int size) { return (size + kChunkSize - 1) / kChunkSize; }
// Blocks an update erases: those the image and its CRC-32 word reach into,
// and with `eraseAll` at least all four (never fewer than the image needs:
// NOR flash cannot program bytes that were not erased).
inline int eraseBlockCountOf(int size, bool eraseAll)
{
    const int needed = int((qint64(size) + 4 + kBlockSize - 1) / kBlockSize);
    return eraseAll ? qMax(needed, kEraseAllBlocks) : needed;
}

// A report that answers a command: at least 3 bytes, the first 0x46.
inline bool isReply(const QByteArray &report)
{
    return report.size() >= 3 && report.at(0) == kReportId;
}
inline quint8 statusOf(const QByteArray &reply) { return quint8(reply.at(2)); }
// "正确", "crc8错误", ... for the statuses 0..6; a text naming the value beyond.
QString statusText(int status);

// The number of meaningful flash bytes a read-back goes up to, taken from
// the data of its first block: with the tag, the size word plus 4 (image
// and CRC-32 word); without it (or when the data end before the size word),
// 255.
quint64 readBackTotalOf(const QByteArray &firstBlockData);

} // namespace spiflash
