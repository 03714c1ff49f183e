#pragma once

// An endless gzip body, the way a decompression bomb is built: one deflate block with the fixed
// codes that never ends. Whoever decodes it gets the prefix and then a run of the prefix's last
// byte that never stops, about 160 decoded bytes for each byte sent.

#include <QByteArray>

class EndlessGzip
{
public:
    // `prefix` must not be empty.
    explicit EndlessGzip(const QByteArray &prefix);

    // The next bytes of the stream, at least `count` of them.
    QByteArray next(int count);

private:
    void putBit(int bit);
    void putCode(quint32 code, int length); // a Huffman code, most significant bit first

    QByteArray ready; // whole bytes not handed out yet
    quint8 pending = 0;
    int pendingBits = 0;
};
