/*
 * Builds the 64-byte HID output reports of the SPI-flash commands and interprets the status byte
 * and first read-back block of the replies, with no state and no I/O. buildCommandReport lays down
 * the fixed head over fill bytes. buildPayloadReport adds the address, length and data and then
 * the CRC-8. The erase, program, CRC and read builders only work out those three fields.
 */
#include "ZQSPIReports.h"

#include "Checksums.h"

#include <QStringList>
#include <QtEndian>

namespace spiflash {

namespace {

// Indexed by the reply's status byte; position 0 is the one status that means success.
const QStringList statusTexts = {
    QStringLiteral("正确"),     QStringLiteral("crc8错误"), QStringLiteral("地址错误"),
    QStringLiteral("长度错误"), QStringLiteral("擦除失败"), QStringLiteral("读取失败"),
    QStringLiteral("写入失败"),
};

} // namespace

QByteArray buildCommandReport(quint8 code)
{
    // Every byte starts as the fill value, so the CRC, address, length and data positions hold it
    // until they are set.
    QByteArray report(kReportSize, kFill);
    report[0] = kReportId;
    report[1] = char(code);
    report[2] = 0x00;
    return report;
}

QByteArray buildPayloadReport(quint8 code, quint32 address, int length, const QByteArray &data)
{
    Q_ASSERT(data.size() <= kChunkSize && length <= kChunkSize);
    QByteArray report = buildCommandReport(code);
    report[4] = char(address & 0xFF);
    report[5] = char((address >> 8) & 0xFF);
    report[6] = char((address >> 16) & 0xFF);
    report[7] = char(length);
    report.replace(kDataOffset, data.size(), data);
    // The CRC-8 is set last, over bytes 4..63, so it covers the address, length, data and the fill
    // bytes after them.
    report[3] = char(crc8(bytesOf(report) + kPayloadOffset, kReportSize - kPayloadOffset));
    return report;
}

QByteArray buildEraseReport(int block)
{
    // Block 2, for example, gives address 2 × 0x10000 = 0x20000, with length 0 and no data.
    return buildPayloadReport(EraseBlock, quint32(block) * kBlockSize, 0, QByteArray());
}

QByteArray buildProgramReport(const QByteArray &image, int chunk)
{
    // A 200-byte image has chunks 0..3; chunk 3 starts at 168, mid yields the last 32 bytes, and
    // the length field becomes 32.
    const int offset = chunk * kChunkSize;
    const QByteArray chunkData = image.mid(offset, kChunkSize);
    return buildPayloadReport(Program, quint32(offset), chunkData.size(), chunkData);
}

QByteArray buildReadCrcReport(int imageSize)
{
    // The address is the image's last byte index: a 1000-byte image asks at 999.
    return buildPayloadReport(ReadCrc, quint32(imageSize - 1), kChunkSize, QByteArray());
}

QByteArray buildProgramCrcReport(int imageSize, quint32 imageCrc)
{
    QByteArray word(4, Qt::Uninitialized);
    qToLittleEndian(imageCrc, word.data());
    // The address is the image size, so the word lands on the byte right after the image.
    return buildPayloadReport(Program, quint32(imageSize), word.size(), word);
}

QByteArray buildReadReport(quint32 address)
{
    return buildPayloadReport(Read, address, kChunkSize, QByteArray());
}

QString statusText(int status)
{
    if (status >= 0 && status < statusTexts.size())
        return statusTexts.at(status);
    // Negative statuses and those from 7 upward get the numbered fallback text.
    return QStringLiteral("未知状态 %1").arg(status);
}

quint64 readBackTotalOf(const QByteArray &firstBlockData)
{
    // contains finds the tag anywhere in the data, not only at its start; without the tag, or with
    // data ending before byte 32, the total is 255.
    if (!firstBlockData.contains(kFlashTag) || firstBlockData.size() < kSizeWordOffset + 4)
        return 255;
    // A size word of 1000 gives 1004: the image plus its CRC-32 word.
    return quint64(qFromLittleEndian<quint32>(firstBlockData.constData() + kSizeWordOffset)) + 4;
}

} // namespace spiflash
