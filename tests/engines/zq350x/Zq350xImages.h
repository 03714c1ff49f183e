#pragma once

#include <QByteArray>

// Firmware images the way the ZQ350X family lays them out: bytes 0..15 the
// FlashBoot tag when the image carries a FlashBoot part, the chip number at
// 16..23, the version text at 2060. The content is reproducible and its last
// byte is never 0xFF.
inline QByteArray zq350xImage(int size, bool tagged, quint32 seed = 1)
{
    QByteArray img(size, Qt::Uninitialized);
    quint32 x = seed * 2654435761u + 977u;
    for (char &c : img) {
        x = x * 1103515245u + 12345u;
        c = char(x >> 16);
    }
    if (tagged && size >= 16)
        img.replace(0, 16, QByteArray("ZQ_qrn4c_flash_1", 16));
    if (size >= 24)
        img.replace(16, 8, QByteArray("\x35\x03\x00\x06\xa1\xb2\x0c\xd3", 8));
    if (size >= 2070)
        img.replace(2060, 10, QByteArray("V1.4.2\0abc", 10));
    if (size > 24)
        img[size - 1] = 0x5A;
    return img;
}

// The image an erase-all burn sends, worked out here on its own: 0xFF up to
// the whole flash (0x7C000 with a FlashBoot part, else 0x80000), 04 02 00 00
// 4 bytes before 0x3C000 / 0x40000, cut to 0x3FFFF bytes for ZQ3500/ZQ3501.
inline QByteArray expectedEraseAllImage(QByteArray img, bool tagged, bool smallFlash)
{
    const int full = tagged ? 0x7C000 : 0x80000;
    if (img.size() < full)
        img.append(QByteArray(full - img.size(), char(0xFF)));
    const int marker = tagged ? 0x3BFFC : 0x3FFFC;
    img[marker] = 0x04;
    img[marker + 1] = 0x02;
    img[marker + 2] = 0x00;
    img[marker + 3] = 0x00;
    if (smallFlash)
        img.truncate(0x3FFFF);
    return img;
}
