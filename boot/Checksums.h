#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <cstddef>

// Checksums the chips put into their frames. Every result over an empty input is 0.

// Sum of the bytes modulo 256.
quint8 sum8(const quint8 *data, std::size_t len);
// CRC-8/GSM-A: polynomial 0x1D, MSB first, initial 0, no final XOR.
quint8 crc8(const quint8 *data, std::size_t len);
// CRC-16/XMODEM: polynomial 0x1021, MSB first, initial 0, no final XOR.
quint16 crc16Xmodem(const QByteArray &data);
// The chips' CRC-32: reflected polynomial 0xEDB88320 but initial value 0 and
// no final inversion. It is NOT the common CRC-32 (zlib, Ethernet).
quint32 crc32(const quint8 *data, std::size_t len);
// CRC-16/ARC: reflected polynomial 0xA001, initial 0, no final XOR.
quint16 crc16Arc(const quint8 *data, std::size_t len);
// Wrapping sums of 16-bit and 32-bit words.
quint16 sum16(const quint16 *words, std::size_t count);
quint32 sum32(const quint32 *words, std::size_t count);

inline const quint8 *bytesOf(const QByteArray &a)
{
    return reinterpret_cast<const quint8 *>(a.constData());
}
inline quint8 sum8(const QByteArray &a) { return sum8(bytesOf(a), std::size_t(a.size())); }
inline quint8 crc8(const QByteArray &a) { return crc8(bytesOf(a), std::size_t(a.size())); }
inline quint32 crc32(const QByteArray &a) { return crc32(bytesOf(a), std::size_t(a.size())); }
