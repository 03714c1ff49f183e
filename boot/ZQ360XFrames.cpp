/*
 * Builds the byte frames of the ZQ360X boot loader. The two parameter frames end in a sum8 over
 * every byte after the first. Each data packet, block or closing header, goes through buildPacket:
 * a 0x69 header, the length and erase code, the address, the data, then a little-endian CRC-32 of
 * everything before it.
 */
#include "ZQ360XFrames.h"

#include "Checksums.h"

#include <QString>

namespace {

void appendLe24(QByteArray &out, quint32 value)
{
    out.append(char(value & 0xFF));
    out.append(char((value >> 8) & 0xFF));
    out.append(char((value >> 16) & 0xFF));
}

void appendLe32(QByteArray &out, quint32 value)
{
    appendLe24(out, value);
    out.append(char((value >> 24) & 0xFF));
}

QByteArray withSum8OfBody(QByteArray frame)
{
    // The leading 0x2D stays out of the sum, so frame A's nine bytes become ten. The frame must
    // not be empty.
    frame.append(char(sum8(bytesOf(frame) + 1, std::size_t(frame.size() - 1))));
    return frame;
}

// 0x69, length, erase code, address, data, CRC-32 of all that.
QByteArray buildPacket(quint8 eraseCode, quint32 address, const QByteArray &data)
{
    const int length = data.size();
    QByteArray out;
    out.reserve(6 + length + 4);
    out.append(char(0x69));
    out.append(char(length & 0xFF));
    // Length bits 8..12 share this byte with the erase code in bits 5..7. For example, 1024 bytes
    // with code 1 give 0x00 and then 0x24.
    out.append(char(((length >> 8) & 0x1F) | (eraseCode << 5)));
    appendLe24(out, address);
    out.append(data);
    appendLe32(out, crc32(out));
    return out;
}

constexpr int kEraseDivisors[] = {4, 32, 64};
constexpr quint8 kNoErase = 7;

} // namespace

QByteArray buildParamFrameA(qint32 baud)
{
    QByteArray f;
    f.append(char(0x2D));
    f.append(char(0x29));
    appendLe24(f, quint32(baud));
    f.append(QByteArray("\x15\x00\x60\x00", 4));
    return withSum8OfBody(f);
}

QByteArray buildParamFrameB(qint32 baud)
{
    QByteArray f("\x2D\x02\xDC\x05\x7C", 5);
    appendLe24(f, quint32(baud));
    f.append(char(0x00));
    return withSum8OfBody(f);
}

bool usesParamFrameB(const QString &chipNum)
{
    return chipNum.contains(QLatin1String("ZQ3801H")) ||
           chipNum.contains(QLatin1String("ZQ3804S")) ||
           chipNum.contains(QLatin1String("ZQ3801M")) || chipNum.contains(QLatin1String("ZQ3805H"));
}

QByteArray buildDataPacket(int eraseIndex, int block, int baseAddress, const QByteArray &image)
{
    const int divisor = kEraseDivisors[qBound(0, eraseIndex, 2)];
    // With eraseIndex 1 the divisor is 32. Blocks 0, 32, 64 and so on carry code 1, and every
    // other block carries 7, which means no erase.
    const quint8 code = (block % divisor == 0) ? quint8(eraseIndex) : kNoErase;
    return buildBlockPacket(code, block, baseAddress, image);
}

QByteArray buildHeaderPacket(int baseAddress, const QByteArray &image)
{
    return buildPacket(kNoErase, quint32(baseAddress), image.left(16));
}

QByteArray buildBlockPacket(quint8 eraseCode, int block, int baseAddress, const QByteArray &image)
{
    // For a 2500-byte image, block 0 covers bytes 16..1023 at base+16, block 1 covers 1024..2047
    // and block 2 the last 452 bytes. A block past the end gets an empty packet.
    const int start = block == 0 ? 16 : block * 1024;
    const int end = qMin((block + 1) * 1024, image.size());
    const QByteArray data = start < end ? image.mid(start, end - start) : QByteArray();
    return buildPacket(eraseCode, quint32(baseAddress + start), data);
}
