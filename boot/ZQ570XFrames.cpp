/*
 * Builds the ZQ570X link frames and the command payloads they carry. Multi-byte fields are
 * little-endian, written through qToLittleEndian into a small buffer and appended. Line and digest
 * timings are derived from byte counts.
 */
#include "ZQ570XFrames.h"

#include "Checksums.h"

#include <QCryptographicHash>
#include <QtEndian>

namespace {

void appendLe16(QByteArray &out, quint16 value)
{
    char bytes[2];
    qToLittleEndian(value, bytes);
    out.append(bytes, 2);
}

void appendLe24(QByteArray &out, quint32 value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    // Only the low three of the four converted bytes are appended, so bits 24..31 of the value are
    // dropped.
    out.append(bytes, 3);
}

void appendLe32(QByteArray &out, quint32 value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

} // namespace

QByteArray buildLinkFrame(quint8 control, const QByteArray &payload)
{
    QByteArray frame;
    frame.reserve(6 + payload.size() + 4);
    frame.append(char(0x5A));
    frame.append(char(0xA5));
    frame.append(char(control));
    appendLe16(frame, quint16(payload.size()));
    // crc8 runs over the five bytes appended so far: 5A, A5, the control byte and the two length
    // bytes.
    frame.append(char(crc8(frame)));
    frame.append(payload);
    appendLe32(frame, crc32(payload));
    return frame;
}

QByteArray buildSetParamsPayload(qint32 baud)
{
    QByteArray body;
    body.append(char(0xF0));
    appendLe24(body, quint32(baud));
    body.append(QByteArray(4, '\0'));
    return QByteArrayLiteral("KSET") + body + char(sum8(body));
}

QByteArray buildDownloadPacket(int toggle, quint8 target, quint32 address, const QByteArray &data)
{
    QByteArray packet = QByteArrayLiteral("xDWN");
    packet.reserve(10 + data.size() + 4);
    // Any nonzero toggle sets bit 7; the mask keeps the target within bits 0..6.
    packet.append(char((toggle ? 0x80 : 0x00) | (target & 0x7F)));
    appendLe16(packet, quint16(data.size()));
    appendLe24(packet, address);
    packet.append(data);
    appendLe32(packet, crc32(data));
    return packet;
}

QByteArray buildRamPacket(const QByteArray &ramCode)
{
    return buildDownloadPacket(0, zq570x::kTargetRam, 0, ramCode);
}

QByteArray buildFlashPacket(int toggle, int index, const QByteArray &image)
{
    const int start = index * zq570x::kPacketSize;
    const QByteArray data = image.mid(start, zq570x::kPacketSize);
    // Index 2, for example, starts at image byte 16384 and goes to 0x180000 + 0x4000 = 0x184000.
    const quint32 address = zq570x::kFlashBase + quint32(index) * zq570x::kPacketSize;
    return buildDownloadPacket(toggle, zq570x::kTargetFlash, address, data);
}

QByteArray buildMd5Request(quint32 address, const QByteArray &data)
{
    QByteArray body;
    appendLe32(body, address);
    appendLe32(body, quint32(data.size()));
    body.append(QCryptographicHash::hash(data, QCryptographicHash::Md5));
    // The body is 4 + 4 + 16 digest bytes = 24 bytes, and sum8 covers exactly those.
    return QByteArrayLiteral("\x96MD5") + body + char(sum8(body));
}

QByteArray buildFlashMd5Request(const QByteArray &image)
{
    return buildMd5Request(zq570x::kFlashBase + zq570x::kTagSize, image.mid(zq570x::kTagSize));
}

QByteArray paddedForEraseAll(QByteArray image)
{
    if (image.size() < zq570x::kEraseAllSize)
        image.append(QByteArray(zq570x::kEraseAllSize - image.size(), char(0xFF)));
    return image;
}

int linePauseMs(int payloadLength, bool usbLink, qint32 baud)
{
    if (usbLink)
        return int(qint64(payloadLength) * 5 / 1024);
    if (baud <= 0)
        return 0;
    // Ten bits per byte, in ms: 8206 bytes at 115200 baud give 82060000 / 115200 = 712 ms.
    return int(qint64(payloadLength) * 10000 / baud);
}
