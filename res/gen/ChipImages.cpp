/*
 * Builds the four chip images from a seeded xorshift32 byte stream; only restoreImage puts a fixed
 * 32-byte header before its stream.
 */
#include "ChipImages.h"

#include <QtEndian>

#include <cstring>

namespace {

QByteArray patternBytes(int size, quint32 seed)
{
    QByteArray bytes(size, '\0');
    quint32 x = seed;
    for (int i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        bytes[i] = char(x & 0xFF);
    }
    return bytes;
}

} // namespace

QByteArray ramFlashLoader() { return patternBytes(224, 0x5A4C0001u); }

QByteArray restoreImage()
{
    constexpr int kSize = 160400;
    constexpr int kHeaderSize = 32;
    // Zero-initialised, so byte 23 and bytes 24 to 27 stay zero.
    char header[kHeaderSize] = {};
    std::memcpy(header, "ZQM_QQ_V6_flash_", 16);
    std::memcpy(header + 16, "ZQ4602A", 7); // the eighth byte stays NUL
    // The length counts the header too: the image is exactly kSize bytes, and the stream fills the
    // last kSize - 32 of them.
    qToLittleEndian<quint32>(kSize, header + 28);
    return QByteArray(header, kHeaderSize) + patternBytes(kSize - kHeaderSize, 0x46020001u);
}

QByteArray eflashImage() { return patternBytes(37840, 0xEF1A5401u); }

QByteArray ramGetCid() { return patternBytes(32, 0xC1D00001u); }
