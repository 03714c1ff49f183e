#pragma once

#include <QtGlobal>

// CRC-16/XMODEM as the ZQ350X boot loaders check it (polynomial 0x1021, MSB
// first, from 0), computed bit by bit on the chip's side.
inline quint16 chipCrc16(const char *data, int length)
{
    quint16 crc = 0;
    for (int i = 0; i < length; ++i) {
        crc ^= quint16(quint8(data[i]) << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? quint16((crc << 1) ^ 0x1021) : quint16(crc << 1);
    }
    return crc;
}
