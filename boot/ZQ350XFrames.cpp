/*
 * Builds the ZQ350X boot frames from an image: YMODEM-1K blocks for the USB console, 0x8C address
 * frames for the serial loader, and the padded image that "erase all" sends. The private helpers
 * write multi-byte fields little-endian, except the CRC, which goes out high byte first.
 */
#include "ZQ350XFrames.h"

#include "Checksums.h"

namespace {

constexpr int kYmodemBlock = 1024;
constexpr int kYmodemShortBlock = 128;

void appendLe16(QByteArray &out, quint32 value)
{
    out.append(char(value & 0xFF));
    out.append(char((value >> 8) & 0xFF));
}

void appendLe32(QByteArray &out, quint32 value)
{
    // Low half first, so 0x3FF00 goes out as 00 FF 03 00.
    appendLe16(out, value);
    appendLe16(out, value >> 16);
}

void appendCrcHighFirst(QByteArray &out, quint16 crc)
{
    out.append(char(crc >> 8));
    out.append(char(crc & 0xFF));
}

// Start byte, block number, its complement, the data, its CRC-16.
QByteArray ymodemBlock(char start, quint8 number, const QByteArray &data)
{
    QByteArray out;
    out.reserve(3 + data.size() + 2);
    out.append(start);
    out.append(char(number));
    // The complement lets the receiver check the block number; block 1 goes out as 01 FE.
    out.append(char(~number));
    out.append(data);
    appendCrcHighFirst(out, crc16Xmodem(data));
    return out;
}

// 0x8C, address, length, 00 00, the data, CRC-16 of all but the 0x8C.
QByteArray uartFrame(quint32 address, const QByteArray &data)
{
    QByteArray out(1, zq350x::kDataFrame);
    appendLe32(out, address);
    appendLe16(out, quint32(data.size()));
    appendLe16(out, 0);
    out.append(data);
    // The CRC covers address, length, the two zeros and the data, but not the 0x8C start byte,
    // hence out.mid(1).
    appendCrcHighFirst(out, crc16Xmodem(out.mid(1)));
    return out;
}

QByteArray filledTo(QByteArray image, int size)
{
    // Only grows: an image already at least `size` long comes back unchanged.
    if (image.size() < size)
        image.append(QByteArray(size - image.size(), char(0xFF)));
    return image;
}

} // namespace

bool hasFlashBootTag(const QByteArray &image) { return image.left(16) == zq350x::kFlashBootTag; }

QByteArray eraseAllImage(const QByteArray &image, const QString &chipNum)
{
    const bool tagged = hasFlashBootTag(image);
    QByteArray out = filledTo(image, tagged ? zq350x::kTaggedFlashSize : zq350x::kFlashSize);
    // The marker overwrites 4 bytes inside the padded image; for the 0x80000 flash it takes
    // 0x3FFFC to 0x3FFFF.
    out.replace(tagged ? zq350x::kTaggedMarkerAt : zq350x::kMarkerAt, zq350x::kEndMarker.size(),
                zq350x::kEndMarker);
    if (chipNum == QLatin1String("ZQ3500") || chipNum == QLatin1String("ZQ3501"))
        out.truncate(zq350x::kSmallFlashCut);
    return out;
}

QByteArray buildYmodemHeader(int imageSize, quint8 blockNumber)
{
    QByteArray data("zq", 2);
    data.append('\0');
    data.append(QByteArray::number(imageSize));
    data.append('\0');
    // For a size of 1000 the text part is "zq", 0, "1000", 0, which is 8 bytes, followed by 1016
    // zeros.
    data.append(QByteArray(kYmodemBlock - data.size(), '\0'));
    return ymodemBlock(zq350x::kStx, blockNumber, data);
}

QByteArray buildYmodemBlock(const QByteArray &image, int index)
{
    // Index 0 is numbered 1 because block 0 is the header. The quint8 cast wraps, so index 255 is
    // numbered 0.
    const QByteArray data = filledTo(image.mid(index * kYmodemBlock, kYmodemBlock), kYmodemBlock);
    return ymodemBlock(zq350x::kStx, quint8(index + 1), data);
}

QByteArray buildYmodemEot() { return QByteArray(1, zq350x::kEot); }

QByteArray buildYmodemEnd()
{
    return ymodemBlock(zq350x::kSoh, 0, QByteArray(kYmodemShortBlock, '\0'));
}

QByteArray buildUartBaudCommand(qint32 baud)
{
    QByteArray out(1, zq350x::kBaudCommand);
    appendLe32(out, quint32(baud));
    return out;
}

QByteArray buildUartDataFrame(int block, const QByteArray &image)
{
    // Block 3 goes to address 0xC00 and carries image bytes 3072 to 4095, or fewer if it is the
    // last block.
    return uartFrame(quint32(block) * kYmodemBlock, image.mid(block * kYmodemBlock, kYmodemBlock));
}

QByteArray buildUartEndFrame()
{
    // 252 bytes of 0xFF precede the 4-byte marker, so the marker of the frame at 0x3FF00 lands at
    // 0x3FFFC.
    QByteArray data(zq350x::kEndFrameLength - zq350x::kEndMarker.size(), char(0xFF));
    data.append(zq350x::kEndMarker);
    return uartFrame(zq350x::kEndFrameAddress, data);
}
