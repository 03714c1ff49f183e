#pragma once

// The byte arithmetic of the virtual chips, written from the chip's side
// (bit by bit, apart from the tool's table code in boot/Checksums), so a fault
// in the tool's checksums is not repeated by the chip that checks them.

#include <QByteArray>
#include <QtGlobal>

namespace chipside {

// Sum of bytes [from, to) modulo 256.
inline quint8 sum8(const QByteArray &bytes, int from, int to)
{
    quint8 s = 0;
    for (int i = from; i < to; ++i)
        s = quint8(s + quint8(bytes[i]));
    return s;
}

// CRC-8: polynomial 0x1D, MSB first, initial 0, no final XOR; over the first `count` bytes.
inline quint8 crc8(const QByteArray &bytes, int count)
{
    quint8 crc = 0;
    for (int i = 0; i < count; ++i) {
        crc ^= quint8(bytes[i]);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80) ? quint8((crc << 1) ^ 0x1D) : quint8(crc << 1);
    }
    return crc;
}

// CRC-16: polynomial 0x1021, MSB first, initial 0, no final XOR; over bytes [from, to).
inline quint16 crc16(const QByteArray &bytes, int from, int to)
{
    quint16 crc = 0;
    for (int i = from; i < to; ++i) {
        crc ^= quint16(quint8(bytes[i]) << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? quint16((crc << 1) ^ 0x1021) : quint16(crc << 1);
    }
    return crc;
}

// CRC-32: reflected polynomial 0xEDB88320, initial 0, no final XOR.
inline quint32 crc32(const QByteArray &bytes)
{
    quint32 crc = 0;
    for (const char c : bytes) {
        crc ^= quint8(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return crc;
}

// The little-endian number in `count` bytes from `offset`.
inline quint32 le(const QByteArray &bytes, int offset, int count)
{
    quint32 v = 0;
    for (int i = count - 1; i >= 0; --i)
        v = (v << 8) | quint8(bytes[offset + i]);
    return v;
}

} // namespace chipside
