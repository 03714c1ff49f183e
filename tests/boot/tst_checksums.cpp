/*
 * Checks the checksum routines in Checksums.h. They are tested on the standard "123456789" check
 * input, on empty input, on word sums that overflow, and on a large random buffer against
 * bit-by-bit references written in this file. run() maps each Algo row value to its routine, so
 * one data-driven test covers five algorithms. Of these, crc16Xmodem takes the QByteArray and the
 * others a byte pointer and length.
 */
#include "Checksums.h"

#include <QRandomGenerator>
#include <QtTest>

namespace {

// Straightforward bit-by-bit references, written apart from the table code.
quint32 refCrc32ZeroInit(const QByteArray &a)
{
    // Zero start and no final inversion. Shifts right with the reflected polynomial, one bit at a
    // time.
    quint32 crc = 0;
    for (const char c : a) {
        crc ^= quint8(c);
        for (int i = 0; i < 8; ++i)
            crc = (crc >> 1) ^ ((crc & 1) ? 0xEDB88320u : 0u);
    }
    return crc;
}

quint8 refCrc8(const QByteArray &a)
{
    quint8 crc = 0;
    for (const char c : a) {
        crc ^= quint8(c);
        for (int i = 0; i < 8; ++i)
            crc = quint8((crc & 0x80) ? (crc << 1) ^ 0x1D : crc << 1);
    }
    return crc;
}

quint16 refCrc16Arc(const QByteArray &a)
{
    quint16 crc = 0;
    for (const char c : a) {
        crc ^= quint8(c);
        for (int i = 0; i < 8; ++i)
            crc = quint16((crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1);
    }
    return crc;
}

enum class Algo { Sum8, Crc8, Crc16Xmodem, Crc32, Crc16Arc };

quint32 run(Algo algo, const QByteArray &a)
{
    const auto *p = reinterpret_cast<const quint8 *>(a.constData());
    const auto n = std::size_t(a.size());
    switch (algo) {
    case Algo::Sum8:
        return sum8(p, n);
    case Algo::Crc8:
        return crc8(p, n);
    case Algo::Crc16Xmodem:
        return crc16Xmodem(a);
    case Algo::Crc32:
        return crc32(p, n);
    case Algo::Crc16Arc:
        return crc16Arc(p, n);
    }
    // Reached only if an Algo value outside the five listed cases is passed.
    return 0;
}

} // namespace

// Registers Algo so it can be a QTest data column.
Q_DECLARE_METATYPE(Algo)

class tst_Checksums : public QObject
{
    Q_OBJECT
private slots:
    void knownValues_data();
    void knownValues();
    void wordSums();
    void largeBufferMatchesBitwiseReference();
};

void tst_Checksums::knownValues_data()
{
    QTest::addColumn<Algo>("algo");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<quint32>("expected");

    const QByteArray digits("123456789");
    // clang-format off
    QTest::newRow("sum8 check")        << Algo::Sum8        << digits << 0xDDu;
    // 0x61 + 0x62 + 0x63 = 0x126, truncated to 0x26.
    QTest::newRow("sum8 abc")          << Algo::Sum8        << QByteArray("abc") << 0x26u;
    // 0xFF + 0x02 = 0x101, whose low byte is 0x01.
    QTest::newRow("sum8 wraps")        << Algo::Sum8        << QByteArray("\xff\x02", 2) << 0x01u;
    QTest::newRow("crc8 check")        << Algo::Crc8        << digits << 0x37u;
    QTest::newRow("crc16xmodem check") << Algo::Crc16Xmodem << digits << 0x31C3u;
    QTest::newRow("crc32 check")       << Algo::Crc32       << digits << 0x2DFD2D88u;
    QTest::newRow("crc16arc check")    << Algo::Crc16Arc    << digits << 0xBB3Du;
    // Each routine returns its start value for no bytes, and the rows require zero for all five.
    QTest::newRow("sum8 empty")        << Algo::Sum8        << QByteArray() << 0u;
    QTest::newRow("crc8 empty")        << Algo::Crc8        << QByteArray() << 0u;
    QTest::newRow("crc16xmodem empty") << Algo::Crc16Xmodem << QByteArray() << 0u;
    QTest::newRow("crc32 empty")       << Algo::Crc32       << QByteArray() << 0u;
    QTest::newRow("crc16arc empty")    << Algo::Crc16Arc    << QByteArray() << 0u;
    // clang-format on
}

void tst_Checksums::knownValues()
{
    QFETCH(Algo, algo);
    QFETCH(QByteArray, input);
    QFETCH(quint32, expected);
    QCOMPARE(run(algo, input), expected);
}

void tst_Checksums::wordSums()
{
    const quint16 w16[] = {0xFFFF, 0x0002, 0x1000};
    // 0xFFFF + 0x0002 + 0x1000 = 0x11001, kept to 16 bits as 0x1001. A count of zero gives 0.
    QCOMPARE(sum16(w16, 3), quint16(0x1001));
    QCOMPARE(sum16(w16, 0), quint16(0));
    const quint32 w32[] = {0xFFFFFFFFu, 0x00000003u};
    // 0xFFFFFFFF + 3 wraps to 2 in 32 bits.
    QCOMPARE(sum32(w32, 2), 2u);
    QCOMPARE(sum32(w32, 0), 0u);
}

void tst_Checksums::largeBufferMatchesBitwiseReference()
{
    // 300 KiB plus 7 bytes, an odd length, which is not a multiple of 2, 4 or 8.
    QByteArray buf(300 * 1024 + 7, Qt::Uninitialized);
    // A fixed seed makes every run check the same bytes.
    QRandomGenerator rng(0x5EED);
    for (auto &c : buf)
        c = char(rng.bounded(256));

    QCOMPARE(crc32(buf), refCrc32ZeroInit(buf));
    QCOMPARE(crc8(buf), refCrc8(buf));
    // Uses the pointer-and-length form, where the other two calls above take the QByteArray.
    QCOMPARE(crc16Arc(bytesOf(buf), std::size_t(buf.size())), refCrc16Arc(buf));
    // The chips' CRC-32 is the common one without its pre- and post-inversion.
    QVERIFY(crc32(buf) != (refCrc32ZeroInit(buf) ^ 0xFFFFFFFFu));
}

// Starts a core application without a GUI, which these checksum tests do not need.
QTEST_GUILESS_MAIN(tst_Checksums)
#include "tst_checksums.moc"
