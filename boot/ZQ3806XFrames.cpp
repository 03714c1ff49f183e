/*
 * Builds the byte frames of the ZQ3806X boot loader. The data and header frames go through the
 * ZQ360X packet builders and only choose the erase code. The parameter and checksum frames are put
 * together here, each closed by an 8-bit sum.
 */
#include "ZQ3806XFrames.h"

#include "Checksums.h"

#include <QtEndian>

namespace zq3806x {

namespace {

constexpr quint8 kNoErase = 7;

QByteArray le32Bytes(quint32 value)
{
    QByteArray out(4, Qt::Uninitialized);
    qToLittleEndian(value, out.data());
    return out;
}

} // namespace

QByteArray buildParamFrame(int baud)
{
    QByteArray body("\xF7\x00\x00\x56\x06", 5);
    // le32Bytes is little-endian and left(3) keeps the low 24 bits, so 115200 (0x01C200) gives 00
    // C2 01.
    body.append(le32Bytes(quint32(baud)).left(3));
    // The sum covers the five fixed bytes and the three baud bytes; the 0x2D lead byte is put in
    // front only afterwards, so it stays outside the sum.
    body.append(char(sum8(body)));
    return char(0x2D) + body;
}

QByteArray buildDataFrame(int eraseMode, unsigned block, int baseAddress, const QByteArray &image)
{
    // With mode 3 only block 0 erases. Any other mode erases on blocks 0, 4, 8 and so on; mode 0,
    // block 5 gives 5 % 4 = 1, so code 7.
    const bool erases = eraseMode == 3 ? block == 0 : block % 4 == 0;
    const quint8 code = erases ? quint8(eraseMode) : kNoErase;
    return buildBlockPacket(code, int(block), baseAddress, image);
}

QByteArray buildHeaderFrame(int baseAddress, const QByteArray &image)
{
    return buildHeaderPacket(baseAddress, image);
}

QByteArray buildChecksumRequest(int imageSize)
{
    QByteArray body = le32Bytes(quint32(kBaseAddress)) + le32Bytes(quint32(imageSize));
    body.append(char(sum8(body)));
    return QByteArray("\xF0\x46\x4D\x35", 4) + body;
}

QByteArray reportPayload(const QByteArray &report)
{
    if (report.isEmpty())
        return QByteArray();
    const quint8 length = quint8(report.at(0));
    // mid clips to what the report holds.
    if (length == 0 || (length & 0x80))
        return QByteArray();
    return report.mid(1, length);
}

} // namespace zq3806x
