#pragma once

#include <QByteArray>

// Firmware images the way the ZQ570X / ZQ460X families lay them out: the tag
// "ZQM_QQ_V6_flash_", the model text padded with NUL at 16..23, four bytes not
// examined, the file length (32-bit LE) at 28, then reproducible content.
inline QByteArray zq570xImage(int size, const QByteArray &model = "ZQ4602A", quint32 seed = 1)
{
    QByteArray img(size, Qt::Uninitialized);
    quint32 x = seed * 2654435761u + 12345u;
    for (char &c : img) {
        x = x * 1103515245u + 12345u;
        c = char(x >> 16);
    }
    img.replace(0, 16, QByteArray("ZQM_QQ_V6_flash_").left(qMin(16, size)));
    if (size >= 24)
        img.replace(16, 8, model.leftJustified(8, '\0', true));
    for (int i = 0; i < 4 && 28 + i < size; ++i)
        img[28 + i] = char((quint32(size) >> (8 * i)) & 0xFF);
    return img;
}

// The image as the chip's flash holds it after an update: the first 16 bytes
// 0xFF, the chip's own identification at 16..23 unless the model is compared.
inline QByteArray asFlashed(QByteArray image, const QByteArray &chipId = QByteArray())
{
    image.replace(0, 16, QByteArray(16, char(0xFF)));
    if (!chipId.isEmpty())
        image.replace(16, 8, chipId.leftJustified(8, '\0', true));
    return image;
}
