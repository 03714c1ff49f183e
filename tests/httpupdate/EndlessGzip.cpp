#include "EndlessGzip.h"

namespace {
// The fixed literal/length codes of deflate.
void literalCode(quint8 byte, quint32 &code, int &length)
{
    if (byte < 144) {
        code = 0x30 + byte;
        length = 8;
    } else {
        code = 0x190 + (byte - 144);
        length = 9;
    }
}
constexpr quint32 kLength258 = 0xc5; // length code 285, 8 bits, no extra bits
constexpr quint32 kDistance1 = 0;    // distance code 0, 5 bits, no extra bits
} // namespace

EndlessGzip::EndlessGzip(const QByteArray &prefix)
{
    // Member header: deflate, no flags, no time, no extra flags, Unix.
    ready = QByteArray::fromHex("1f8b0800000000000003");
    putBit(0); // not the last block
    putBit(1); // fixed codes (block type 01, written low bit first)
    putBit(0);
    for (char c : prefix) {
        quint32 code;
        int length;
        literalCode(quint8(c), code, length);
        putCode(code, length);
    }
}

QByteArray EndlessGzip::next(int count)
{
    while (ready.size() < count) {
        // Copy 258 bytes from one byte back: the last byte again, 258 times.
        putCode(kLength258, 8);
        putCode(kDistance1, 5);
    }
    QByteArray out;
    out.swap(ready);
    return out;
}

void EndlessGzip::putBit(int bit)
{
    pending |= quint8(bit << pendingBits);
    if (++pendingBits == 8) {
        ready.append(char(pending));
        pending = 0;
        pendingBits = 0;
    }
}

void EndlessGzip::putCode(quint32 code, int length)
{
    for (int i = length - 1; i >= 0; --i)
        putBit(int((code >> i) & 1));
}
