#pragma once

#include <QByteArray>
#include <QtGlobal>

// The checksums as the chips compute them, bit by bit, for the virtual chips
// (never the tool's own tables).

// CRC-32: reflected polynomial 0xEDB88320, initial 0, no final XOR.
inline quint32 chipCrc32(const QByteArray &bytes)
{
    quint32 crc = 0;
    for (const char c : bytes) {
        crc ^= quint8(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return crc;
}

// CRC-8: polynomial 0x1D, most significant bit first, initial 0, no final XOR.
inline quint8 chipCrc8(const QByteArray &bytes)
{
    quint8 crc = 0;
    for (const char c : bytes) {
        crc ^= quint8(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80) ? quint8((crc << 1) ^ 0x1D) : quint8(crc << 1);
    }
    return crc;
}
