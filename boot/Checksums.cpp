/*
 * Computes the byte sums and CRCs the chips' frames carry. The CRC-8, CRC-32 and CRC-16/ARC tables
 * are built at compile time by constexpr loops, so each of those CRCs folds in one byte per table
 * lookup, while CRC-16/XMODEM shifts bit by bit without a table.
 */
#include "Checksums.h"

#include <array>

namespace {

template <typename T, std::size_t N> using Table = std::array<T, N>;

// Entry i is the CRC-8 (poly 0x1D, MSB first) of the single byte i.
constexpr Table<quint8, 256> makeCrc8Table()
{
    Table<quint8, 256> t{};
    // MSB first: a set top bit shifts out and the polynomial is XORed in. For i = 1, seven shifts
    // give 0x80 and the eighth gives 0x100 ^ 0x1D, stored as 0x1D once the ninth bit is dropped.
    for (unsigned i = 0; i < 256; ++i) {
        unsigned crc = i;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80) ? ((crc << 1) ^ 0x1D) : (crc << 1);
        t[i] = quint8(crc);
    }
    return t;
}

// Reflected table: entry i is i shifted out LSB first through `poly`.
template <typename T> constexpr Table<T, 256> makeReflectedTable(T poly)
{
    // LSB first: a set low bit shifts out and the reflected polynomial is XORed in.
    Table<T, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
        T crc = T(i);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? T((crc >> 1) ^ poly) : T(crc >> 1);
        t[i] = crc;
    }
    return t;
}

constexpr auto kCrc8Table = makeCrc8Table();
constexpr auto kCrc32Table = makeReflectedTable<quint32>(0xEDB88320u);
constexpr auto kCrc16ArcTable = makeReflectedTable<quint16>(0xA001u);

// These checks run at compile time, so a wrong table stops the build instead of corrupting frames.
static_assert(kCrc8Table[1] == 0x1D && kCrc8Table[2] == 0x3A && kCrc8Table[3] == 0x27);
static_assert(kCrc32Table[1] == 0x77073096u);

} // namespace

quint8 sum8(const quint8 *data, std::size_t len)
{
    quint8 sum = 0;
    for (std::size_t i = 0; i < len; ++i)
        sum = quint8(sum + data[i]);
    return sum;
}

quint8 crc8(const quint8 *data, std::size_t len)
{
    quint8 crc = 0;
    for (std::size_t i = 0; i < len; ++i)
        crc = kCrc8Table[crc ^ data[i]];
    return crc;
}

quint16 crc16Xmodem(const QByteArray &data)
{
    quint16 crc = 0;
    for (const char c : data) {
        // Each byte enters the top 8 bits of the register, then eight MSB-first shifts fold it in.
        crc ^= quint16(quint8(c) << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? quint16((crc << 1) ^ 0x1021) : quint16(crc << 1);
    }
    return crc;
}

quint32 crc32(const quint8 *data, std::size_t len)
{
    quint32 crc = 0;
    for (std::size_t i = 0; i < len; ++i)
        crc = (crc >> 8) ^ kCrc32Table[(crc ^ data[i]) & 0xFF];
    return crc;
}

quint16 crc16Arc(const quint8 *data, std::size_t len)
{
    quint16 crc = 0;
    for (std::size_t i = 0; i < len; ++i)
        crc = quint16((crc >> 8) ^ kCrc16ArcTable[(crc ^ data[i]) & 0xFF]);
    return crc;
}

quint16 sum16(const quint16 *words, std::size_t count)
{
    quint16 sum = 0;
    for (std::size_t i = 0; i < count; ++i)
        sum = quint16(sum + words[i]);
    return sum;
}

quint32 sum32(const quint32 *words, std::size_t count)
{
    quint32 sum = 0;
    for (std::size_t i = 0; i < count; ++i)
        sum += words[i];
    return sum;
}
