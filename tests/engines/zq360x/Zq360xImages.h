#pragma once

#include <QByteArray>

// Firmware images the way the ZQ360X families lay them out: a tag in bytes
// 0..14, byte 15 '1' when the image carries a boot part, the chip number at
// 16..23. The content is reproducible and its last byte is never 0xFF.
inline QByteArray zq360xImage(int size, bool withBoot, const QByteArray &tag = "ZQ_test",
                              const QByteArray &chip = "ZQ3601L", quint32 seed = 1)
{
    QByteArray img(size, Qt::Uninitialized);
    quint32 x = seed * 2654435761u + 12345u;
    for (char &c : img) {
        x = x * 1103515245u + 12345u;
        c = char(x >> 16);
    }
    if (size >= 16) {
        img.replace(0, 15, tag.leftJustified(15, '\0', true));
        img[15] = withBoot ? '1' : '0';
    }
    if (size >= 24)
        img.replace(16, 8, chip.leftJustified(8, '\0', true));
    if (size > 24)
        img[size - 1] = 0x5A;
    return img;
}
