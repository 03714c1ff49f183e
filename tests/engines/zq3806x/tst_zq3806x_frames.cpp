// The ZQ3806X frames byte by byte, from the boot loader's layouts, and the
// payload of its HID input reports.
#include "ChipArithmetic.h"
#include "ZQ3806XFrames.h"

#include <QtEndian>
#include <QtTest>

namespace {

// QByteArray::fromHex skips characters that are not hex digits, so the expected frames below may
// be written in spaced groups.
QByteArray hex(const char *text) { return QByteArray::fromHex(text); }

// The boot loader's own CRC-32, computed bit by bit.
quint32 chipCrc(const QByteArray &a) { return chipside::crc32(a); }

// Reads a 32-bit little-endian word at byte `at`; the callers point it just past the frame body,
// where the CRC sits, so four bytes must be there.
quint32 le32(const QByteArray &a, int at) { return qFromLittleEndian<quint32>(a.constData() + at); }

// A reproducible image of `size` bytes: byte i is the low byte of i * 13 + i / 1024, so i = 2000
// gives 26001, that is 0x91; the first 16 bytes are then replaced by the tag text.
QByteArray image(int size)
{
    QByteArray img(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        img[i] = char(i * 13 + (i >> 10));
    // Both the count and the text are cut to the size, so an image shorter than 16 bytes holds
    // only the start of the tag.
    img.replace(0, qMin(16, size), QByteArray("zq_pomaro_v5c_f_").left(size));
    return img;
}

} // namespace

class tst_Zq3806xFrames : public QObject
{
    Q_OBJECT
private slots:
    void commands_data();
    void commands();
    void paramFrame_data();
    void paramFrame();
    void dataFrameHeaders_data();
    void dataFrameHeaders();
    void dataFrameCarriesItsBlockAndCrc_data();
    void dataFrameCarriesItsBlockAndCrc();
    void eraseCodes_data();
    void eraseCodes();
    void closingFrame();
    void checksumRequest_data();
    void checksumRequest();
    void reportPayload_data();
    void reportPayload();
};

void tst_Zq3806xFrames::commands_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("sync") << zq3806x::kSync << hex("1E5A514D");
    QTest::newRow("chip query") << zq3806x::kChipQuery << hex("D2434850");
    QTest::newRow("clock switch") << zq3806x::kClockSwitch << QByteArray("<PWO");
    QTest::newRow("download start") << zq3806x::kDownloadStart << QByteArray("KSTA");
    QTest::newRow("download stop") << zq3806x::kDownloadStop << hex("96535450");
    QTest::newRow("reset") << zq3806x::kReset << QByteArray("ZRST");
}

void tst_Zq3806xFrames::commands()
{
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, expected);
    // Comparing spaced hex text instead of raw bytes makes a failure print both frames byte by
    // byte.
    QCOMPARE(command.toHex(' '), expected.toHex(' '));
}

void tst_Zq3806xFrames::paramFrame_data()
{
    QTest::addColumn<int>("baud");
    QTest::addColumn<QByteArray>("expected");
    // The value goes out as three little-endian bytes, and the last byte is the low byte of the
    // sum from F7 on: 115200 = 0x01C200 gives 00 C2 01, and F7+56+06+00+C2+01 = 0x216 leaves 16.
    QTest::newRow("115200") << 115200 << hex("2DF70000560600C20116");
    QTest::newRow("921600") << 921600 << hex("2DF700005606 00100E 71");
    // 57600 = 0x00E100: F7+56+06+E1 = 0x234
    QTest::newRow("57600") << 57600 << hex("2DF7000056 0600E10034");
    // Only the low 24 bits of the value go out.
    QTest::newRow("above 24 bits") << (0x01000000 | 115200) << hex("2DF70000560600C20116");
}

void tst_Zq3806xFrames::paramFrame()
{
    QFETCH(int, baud);
    QFETCH(QByteArray, expected);
    QCOMPARE(zq3806x::buildParamFrame(baud).toHex(' '), expected.toHex(' '));
}

void tst_Zq3806xFrames::dataFrameHeaders_data()
{
    QTest::addColumn<int>("imageSize");
    QTest::addColumn<int>("eraseMode");
    QTest::addColumn<int>("block");
    QTest::addColumn<QByteArray>("header");
    // Header bytes 1..2 hold a 13-bit data length with the erase code in the top three bits of
    // byte 2, bytes 3..5 the address little-endian: 69 F0 03 10 80 00 is length 0x3F0 = 1008, code
    // 0, address 0x8010, just past the 16-byte tag.
    const int big = 8 * 1024;
    QTest::newRow("block 0, mode 0") << big << 0 << 0 << hex("69F003108000");
    QTest::newRow("block 0, mode 3") << big << 3 << 0 << hex("69F063108000");
    // Byte 2 = 0xE4 is length 0x400 with code 7; in mode 3 blocks 1 and 4 both get code 7, in mode
    // 0 only block 1 does.
    QTest::newRow("block 1, mode 0") << big << 0 << 1 << hex("6900E4008400");
    QTest::newRow("block 1, mode 3") << big << 3 << 1 << hex("6900E4008400");
    QTest::newRow("block 4, mode 0") << big << 0 << 4 << hex("690004009000");
    QTest::newRow("block 4, mode 3") << big << 3 << 4 << hex("6900E4009000");
    // An image of only the tag leaves block 0 empty: length 0, yet the erase code still goes out.
    QTest::newRow("16-byte image, mode 0") << 16 << 0 << 0 << hex("690000108000");
    QTest::newRow("16-byte image, mode 3") << 16 << 3 << 0 << hex("690060108000");
    // 5000 bytes: block 4 holds bytes 4096..4999, 904 = 0x388.
    QTest::newRow("short last block") << 5000 << 0 << 4 << hex("698803009000");
}

void tst_Zq3806xFrames::dataFrameHeaders()
{
    QFETCH(int, imageSize);
    QFETCH(int, eraseMode);
    QFETCH(int, block);
    QFETCH(QByteArray, header);
    const QByteArray frame =
        zq3806x::buildDataFrame(eraseMode, unsigned(block), 0x8000, image(imageSize));
    QCOMPARE(frame.left(6).toHex(' '), header.toHex(' '));
}

void tst_Zq3806xFrames::dataFrameCarriesItsBlockAndCrc_data()
{
    QTest::addColumn<int>("imageSize");
    QTest::addColumn<int>("block");
    QTest::addColumn<int>("dataStart");
    QTest::addColumn<int>("dataLength");
    // Block 0 covers image bytes 16..1023: the tag is left out, so 1008 bytes go and the address
    // is base + 16.
    QTest::newRow("block 0 leaves out the tag") << 3072 << 0 << 16 << 1008;
    QTest::newRow("block 2 of 3 KiB") << 3072 << 2 << 2048 << 1024;
    QTest::newRow("last block only what is left") << 5000 << 4 << 4096 << 904;
    QTest::newRow("16-byte image: empty block 0") << 16 << 0 << 16 << 0;
    // 2049 bytes fill two blocks of 1024 and leave a third block of one byte.
    QTest::newRow("block of one byte") << 2049 << 2 << 2048 << 1;
}

void tst_Zq3806xFrames::dataFrameCarriesItsBlockAndCrc()
{
    QFETCH(int, imageSize);
    QFETCH(int, block);
    QFETCH(int, dataStart);
    QFETCH(int, dataLength);
    const QByteArray img = image(imageSize);
    const QByteArray frame = zq3806x::buildDataFrame(0, unsigned(block), 0x8000, img);
    QCOMPARE(frame.size(), 6 + dataLength + 4);
    // The 0x1F mask drops the erase code from byte 2; << binds tighter than |, so byte 2 lands in
    // bits 8..12.
    QCOMPARE(quint8(frame[1]) | (quint8(frame[2]) & 0x1F) << 8, dataLength);
    const quint32 address = quint8(frame[3]) | quint8(frame[4]) << 8 | quint8(frame[5]) << 16;
    QCOMPARE(address, quint32(0x8000 + dataStart));
    QCOMPARE(frame.mid(6, dataLength), img.mid(dataStart, dataLength));
    // The CRC covers the header and the data and is stored little-endian right after them.
    QCOMPARE(le32(frame, 6 + dataLength), chipCrc(frame.left(6 + dataLength)));
}

void tst_Zq3806xFrames::eraseCodes_data()
{
    QTest::addColumn<int>("eraseMode");
    QTest::addColumn<QList<int>>("erasing"); // blocks with the mode as their code
    QTest::newRow("mode 0: every fourth block") << 0 << QList<int>{0, 4, 8};
    QTest::newRow("mode 3: block 0 only") << 3 << QList<int>{0};
}

void tst_Zq3806xFrames::eraseCodes()
{
    QFETCH(int, eraseMode);
    QFETCH(QList<int>, erasing);
    const QByteArray img = image(10 * 1024);
    // 10 KiB split into 1024-byte blocks gives ten blocks.
    QCOMPARE(zq3806x::blockCountOf(img.size()), 10);
    QList<int> found;
    for (unsigned block = 0; block < 10; ++block) {
        // The erase code is the top three bits of header byte 2; any block not listed must carry
        // 7.
        const int code = quint8(zq3806x::buildDataFrame(eraseMode, block, 0x8000, img)[2]) >> 5;
        if (code == eraseMode)
            found.append(int(block));
        else
            QCOMPARE(code, 7);
    }
    QCOMPARE(found, erasing);
}

// The closing frame is 69, length 0x010 = 16 with code 7 in E0, address 0x8000, then the image's
// first 16 bytes and their CRC: 6 + 16 + 4 = 26 bytes.
void tst_Zq3806xFrames::closingFrame()
{
    const QByteArray img = image(3000);
    const QByteArray frame = zq3806x::buildHeaderFrame(0x8000, img);
    QCOMPARE(frame.size(), 26);
    QCOMPARE(frame.left(22).toHex(' '),
             (hex("69 10 E0 00 80 00") + QByteArray("zq_pomaro_v5c_f_")).toHex(' '));
    QCOMPARE(le32(frame, 22), chipCrc(frame.left(22)));
}

void tst_Zq3806xFrames::checksumRequest_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<QByteArray>("expected");
    // The last byte is the low byte of the sum of the eight bytes before it, from the address word
    // on: 0x80 + 0x45 + 0x23 + 0x01 = 0xE9.
    QTest::newRow("0x12345 bytes") << 0x12345 << hex("F0464D35 00800000 45230100 E9");
    // 0x80 + 0x10 = 0x90
    QTest::newRow("16 bytes") << 16 << hex("F0464D35 00800000 10000000 90");
    // 0x80 + 0xFF*3 + 0x00 = 0x37D -> 0x7D
    QTest::newRow("0xFFFFFF bytes") << 0xFFFFFF << hex("F0464D35 00800000 FFFFFF00 7D");
}

void tst_Zq3806xFrames::checksumRequest()
{
    QFETCH(int, size);
    QFETCH(QByteArray, expected);
    QCOMPARE(zq3806x::buildChecksumRequest(size).toHex(' '), expected.toHex(' '));
}

void tst_Zq3806xFrames::reportPayload_data()
{
    QTest::addColumn<QByteArray>("report");
    QTest::addColumn<QByteArray>("payload");
    // A 64-byte report: byte 0 = 3 is the payload length, bytes 1..3 the payload, the rest
    // padding.
    QByteArray padded = hex("0378000000");
    padded.append(QByteArray(59, '\0'));
    QTest::newRow("03 78 00 00 gives 78 00 00") << padded << hex("780000");
    QTest::newRow("length 0 gives nothing") << hex("0078A5") << QByteArray();
    QTest::newRow("top bit set gives nothing") << hex("8178") << QByteArray();
    QTest::newRow("empty read") << QByteArray() << QByteArray();
    // A length of 5 with only two bytes after it yields those two, with no read past the end.
    QTest::newRow("short report: what it holds") << hex("0578A5") << hex("78A5");
    QByteArray full(64, '\x11');
    // 63, the most one 64-byte report can carry after its length byte.
    full[0] = 63;
    QTest::newRow("63 bytes") << full << full.mid(1);
}

void tst_Zq3806xFrames::reportPayload()
{
    QFETCH(QByteArray, report);
    QFETCH(QByteArray, payload);
    QCOMPARE(zq3806x::reportPayload(report).toHex(' '), payload.toHex(' '));
}

QTEST_GUILESS_MAIN(tst_Zq3806xFrames)
#include "tst_zq3806x_frames.moc"
