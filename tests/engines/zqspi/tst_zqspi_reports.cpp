// The command reports byte for byte and the rules the engine reads replies by.
#include "ZQSPIReports.h"

#include <QtTest>

using namespace spiflash;

namespace {

QByteArray hex(const char *text) { return QByteArray::fromHex(text); }
// The unused tail of every report is 0x55; fill(n) gives the n bytes that pad a report out to 64.
QByteArray fill(int count) { return QByteArray(count, char(0x55)); }

// A test image whose byte i is 0xA0 + i; the char conversion keeps only the low byte, so the
// pattern repeats every 256 bytes.
QByteArray imageOf(int size)
{
    QByteArray img(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        img[i] = char(0xA0 + i);
    return img;
}

} // namespace

class tst_ZqspiReports : public QObject
{
    Q_OBJECT
private slots:
    void reports_data();
    void reports();
    void chunksOfAnImage_data();
    void chunksOfAnImage();
    void eraseBlocks_data();
    void eraseBlocks();
    void statusTexts_data();
    void statusTexts();
    void readBackTotal_data();
    void readBackTotal();
};

void tst_ZqspiReports::reports_data()
{
    QTest::addColumn<QByteArray>("report");
    // In the erase row the address bytes 00 00 02 read as 0x020000 = 131072, which is block 2 at
    // 65536 bytes a block, and the length byte is 0, so all 56 data bytes are fill.
    QTest::addColumn<QByteArray>("expected");
    // Header, CRC-8 of bytes 4..63, address (24-bit LE), length, data, 0x55 fill.
    QTest::newRow("erase of block 2") << buildEraseReport(2) << hex("46d8000100000200") + fill(56);
    // The CRC word goes at the address right after the image: 2c 01 00 is 300, the length byte is
    // 4, and 0x12345678 is stored low byte first as 78 56 34 12.
    QTest::newRow("CRC word of a 300-byte image")
        << buildProgramCrcReport(300, 0x12345678)
        << hex("460200922c010004") + hex("78563412") + fill(52);
    // Chunk 2 of a 113-byte image starts at 2 × 56 = 112 (70 00 00) and holds one byte; byte 112
    // is set to 0xAB so that the one data byte stands out in the expected text.
    QByteArray img113 = imageOf(113);
    img113[112] = char(0xAB);
    QTest::newRow("last chunk of a 113-byte image")
        << buildProgramReport(img113, 2) << hex("4602001d70000001") + hex("ab") + fill(55);
    // Command reports set only their first three bytes; everything from byte 3 on is fill.
    QTest::newRow("start") << buildCommandReport(Start) << hex("46fd00") + fill(61);
    QTest::newRow("reset") << buildCommandReport(Reset) << hex("46ff00") + fill(61);
    QTest::newRow("cancel") << buildCommandReport(Cancel) << hex("46fc00") + fill(61);
}

void tst_ZqspiReports::reports()
{
    QFETCH(QByteArray, report);
    QFETCH(QByteArray, expected);
    // Every report is exactly 64 bytes, whatever its kind.
    QCOMPARE(report.size(), 64);
    // Compared as spaced hex so that a failure shows which byte differs.
    QCOMPARE(report.toHex(' '), expected.toHex(' '));
}

void tst_ZqspiReports::chunksOfAnImage_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("chunks");
    QTest::addColumn<int>("lastLength");
    // Chunks carry 56 data bytes; a size that divides evenly ends with a full chunk, not an empty
    // extra one.
    QTest::newRow("112 bytes: two full chunks") << 112 << 2 << 56;
    QTest::newRow("113 bytes: a last chunk of one byte") << 113 << 3 << 1;
    QTest::newRow("1 byte") << 1 << 1 << 1;
    // 262144 / 56 gives 4681 whole chunks (262136 bytes) and 8 bytes over, so 4682 chunks with a
    // last length of 8.
    QTest::newRow("256 KiB") << 262144 << 4682 << 8;
}

void tst_ZqspiReports::chunksOfAnImage()
{
    QFETCH(int, size);
    QFETCH(int, chunks);
    QFETCH(int, lastLength);
    const QByteArray img = imageOf(size);
    QCOMPARE(chunkCountOf(size), chunks);
    // Only the first and the last chunk are built; for a one-chunk image both are chunk 0, whose
    // length is then the last length.
    for (const int chunk : {0, chunks - 1}) {
        const QByteArray r = buildProgramReport(img, chunk);
        const int length = chunk == chunks - 1 ? lastLength : 56;
        // The address is rebuilt from bytes 4..6, low byte first, and must equal chunk × 56.
        const quint32 address = quint8(r[4]) | quint8(r[5]) << 8 | quint8(r[6]) << 16;
        QCOMPARE(address, quint32(chunk * 56));
        QCOMPARE(int(quint8(r[7])), length);
        QCOMPARE(r.mid(8, length), img.mid(chunk * 56, length));
        // Whatever the chunk leaves of the 56 data bytes must be 0x55 fill.
        QCOMPARE(r.mid(8 + length), fill(56 - length));
    }
}

void tst_ZqspiReports::eraseBlocks_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("eraseAll");
    QTest::addColumn<int>("blocks");
    // The rows fit one block per 65536 bytes of image plus its 4-byte CRC word, rounded up: 65532
    // + 4 = 65536 is one block, 65533 + 4 needs two, 262144 + 4 needs five.
    QTest::newRow("65532 bytes and the CRC word fill one block") << 65532 << false << 1;
    QTest::newRow("65533 bytes need a second") << 65533 << false << 2;
    QTest::newRow("256 KiB: the CRC word needs a fifth") << 262144 << false << 5;
    // With eraseAll the rows expect at least four blocks: 100 bytes still erase four, 262140 + 4 =
    // 262144 exactly fills four, and 262144 + 4 spills into a fifth.
    QTest::newRow("erase all, small image") << 100 << true << 4;
    QTest::newRow("erase all, 256 KiB - 4: image and CRC word fill four") << 262140 << true << 4;
    QTest::newRow("erase all, 256 KiB image: the CRC word needs a fifth") << 262144 << true << 5;
}

void tst_ZqspiReports::eraseBlocks()
{
    QFETCH(int, size);
    QFETCH(bool, eraseAll);
    QFETCH(int, blocks);
    QCOMPARE(eraseBlockCountOf(size, eraseAll), blocks);
}

void tst_ZqspiReports::statusTexts_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("text");
    // Codes 0 to 6 each have a fixed text; any other code gets a fallback with the number
    // appended, as the rows for 7 and 255 show.
    QTest::newRow("0") << 0 << "正确";
    QTest::newRow("1") << 1 << "crc8错误";
    QTest::newRow("2") << 2 << "地址错误";
    QTest::newRow("3") << 3 << "长度错误";
    QTest::newRow("4") << 4 << "擦除失败";
    QTest::newRow("5") << 5 << "读取失败";
    QTest::newRow("6") << 6 << "写入失败";
    QTest::newRow("beyond the list") << 7 << "未知状态 7";
    QTest::newRow("0xFF") << 255 << "未知状态 255";
}

void tst_ZqspiReports::statusTexts()
{
    QFETCH(int, status);
    QFETCH(QString, text);
    QCOMPARE(statusText(status), text);
}

void tst_ZqspiReports::readBackTotal_data()
{
    QTest::addColumn<QByteArray>("firstBlock");
    QTest::addColumn<quint64>("total");
    // The tag at the start and a size word of 100 at bytes 28..31, low byte first; the total is
    // the size plus 4, that is 104.
    QByteArray tagged = QByteArray("ZQM_QQ_V6_flash1").leftJustified(56, '\0');
    tagged[28] = 100;
    QTest::newRow("tag and size word 100") << tagged << quint64(104);
    // Here the tag starts at byte 8 and lacks the trailing 1, yet the size word is still read at
    // bytes 28..31: 0x2710 = 10000, total 10004.
    QByteArray later = QByteArray(8, 'x') + "ZQM_QQ_V6_flash";
    later = later.leftJustified(56, '\0');
    later[28] = 0x10;
    later[29] = 0x27;
    QTest::newRow("tag anywhere in the block") << later << quint64(10004);
    QByteArray huge = tagged;
    // 0xFFFFFFFF + 4 must come out as the 64-bit 0x100000003, not wrapped round to 3.
    huge.replace(28, 4, hex("ffffffff"));
    QTest::newRow("largest size word does not wrap") << huge << quint64(0x100000003);
    // With no tag, or with a block that ends at 30 bytes before the size word is complete, both
    // rows expect 255.
    QTest::newRow("no tag") << QByteArray(56, char(0xFF)) << quint64(255);
    QTest::newRow("tag, but the data end before the size word") << tagged.left(30) << quint64(255);
}

void tst_ZqspiReports::readBackTotal()
{
    QFETCH(QByteArray, firstBlock);
    QFETCH(quint64, total);
    QCOMPARE(readBackTotalOf(firstBlock), total);
}

// No QApplication is needed, since every check calls plain functions.
QTEST_APPLESS_MAIN(tst_ZqspiReports)
#include "tst_zqspi_reports.moc"
