// The ZQ350X frames byte for byte: the YMODEM blocks of the USB console, the
// serial link's commands and 0x8C frames, and the image an erase-all burn
// sends.
#include "Checksums.h"
#include "ZQ350XFrames.h"

#include <QtTest>

namespace {

// Expected frames are written as hex text and turned into bytes here.
QByteArray hex(const char *text) { return QByteArray::fromHex(text); }

// Start byte, number, complement, data, CRC-16 high byte first: laid out
// here by hand.
QByteArray ymodem(quint8 start, quint8 number, const QByteArray &data)
{
    QByteArray f;
    f.append(char(start));
    f.append(char(number));
    // The complement is 0xFF minus the number, e.g. number 3 gives 0xFC. The number is used as
    // given, so callers pass it already wrapped to 0..255.
    f.append(char(0xFF - number));
    f.append(data);
    // The CRC covers the data alone, not the start byte, the number or the complement.
    const quint16 crc = crc16Xmodem(data);
    f.append(char(crc >> 8));
    f.append(char(crc & 0xFF));
    return f;
}

// Gives bytes that change with the offset. Without the i / 256 term, i * 7 repeats every 256
// bytes, so every 1024-byte block would equal block 0. With it, block 1 starts with 0x04 (1024 * 7
// + 4 = 7172, low byte 4) while block 0 starts with 0x00, so a block taken from the wrong offset
// fails the compare.
QByteArray patterned(int size)
{
    QByteArray b(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        b[i] = char((i * 7 + i / 256) & 0xFF);
    return b;
}

} // namespace

// Each data function fills a table of rows, and the slot of the same name runs once per row
// against the frames laid out by the helpers above.
class tst_Zq350xFrames : public QObject
{
    Q_OBJECT
private slots:
    void ymodemFrames_data();
    void ymodemFrames();
    void ymodemCrcIsHighByteFirst();
    void uartFrames_data();
    void uartFrames();
    void uartFrameCrcCoversAddressToData();
    void eraseAllImage_data();
    void eraseAllImage();
    void flashBootTag_data();
    void flashBootTag();
};

void tst_Zq350xFrames::ymodemFrames_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QByteArray>("expected");

    // The literal is split after each \0 because "\0262143" would be read as an octal escape. The
    // explicit length 10 keeps the embedded zeros: "zq", a zero, the size "262143" in decimal, and
    // a zero.
    QByteArray header("zq\0"
                      "262143\0",
                      10);
    // The header is a 1024-byte STX block, zero-filled after the text.
    header.append(QByteArray(1024 - header.size(), '\0'));
    QTest::newRow("header: name, size text, zero fill")
        << buildYmodemHeader(262143) << ymodem(0x02, 0, header);
    QByteArray header0("zq\0"
                       "0\0",
                       5);
    header0.append(QByteArray(1024 - header0.size(), '\0'));
    QTest::newRow("header of an empty image") << buildYmodemHeader(0) << ymodem(0x02, 0, header0);

    const QByteArray image = patterned(2500);
    // Data block index i goes out as number i + 1, since number 0 is the header.
    QTest::newRow("data block 0: no fill")
        << buildYmodemBlock(image, 0) << ymodem(0x02, 1, image.left(1024));
    QTest::newRow("data block 1") << buildYmodemBlock(image, 1)
                                  << ymodem(0x02, 2, image.mid(1024, 1024));
    // 2500 - 2048 = 452 bytes of image remain, followed by 1024 - 452 = 572 bytes of 0xFF.
    QTest::newRow("last data block: 452 bytes and 0xFF fill")
        << buildYmodemBlock(image, 2)
        << ymodem(0x02, 3, image.mid(2048) + QByteArray(572, char(0xFF)));
    // 3072 is exactly three blocks, so block index 2 ends at the image's end and needs no fill.
    const QByteArray exact = patterned(3072);
    QTest::newRow("image of whole blocks: last block without fill")
        << buildYmodemBlock(exact, 2) << ymodem(0x02, 3, exact.mid(2048));

    const QByteArray big = patterned(300 * 1024);
    // The number is the index plus one, modulo 256: 254 + 1 = 255, and 255 + 1 = 256 wraps to 0.
    QTest::newRow("block index 254: number 255")
        << buildYmodemBlock(big, 254) << ymodem(0x02, 255, big.mid(254 * 1024, 1024));
    QTest::newRow("block index 255: number wraps to 0")
        << buildYmodemBlock(big, 255) << ymodem(0x02, 0, big.mid(255 * 1024, 1024));

    QTest::newRow("EOT") << buildYmodemEot() << hex("04");
    // CRC-16/XMODEM of zeros is 0.
    QTest::newRow("end of batch") << buildYmodemEnd()
                                  << hex("0100ff") + QByteArray(128, '\0') + hex("0000");
}

void tst_Zq350xFrames::ymodemFrames()
{
    QFETCH(QByteArray, frame);
    QFETCH(QByteArray, expected);
    // Comparing sizes first reports a length fault plainly; the hex compare then shows the
    // differing bytes.
    QCOMPARE(frame.size(), expected.size());
    QCOMPARE(frame.toHex(), expected.toHex());
}

void tst_Zq350xFrames::ymodemCrcIsHighByteFirst()
{
    // "123456789" has the check value 0x31C3.
    QByteArray image("123456789");
    // The image is padded with 0xFF to exactly 1024 bytes, so block 0 is the image with no fill
    // added and its CRC equals the one computed here.
    image.append(QByteArray(1024 - image.size(), char(0xFF)));
    QCOMPARE(crc16Xmodem(QByteArray("123456789")), quint16(0x31C3));
    const QByteArray block = buildYmodemBlock(image, 0);
    const quint16 crc = crc16Xmodem(image);
    // If both CRC bytes were equal, a swapped byte order could not be seen.
    QVERIFY(quint8(crc >> 8) != quint8(crc & 0xFF));
    // The CRC follows the 3 header bytes and the 1024 data bytes, at offsets 1027 and 1028.
    QCOMPARE(quint8(block[1027]), quint8(crc >> 8));
    QCOMPARE(quint8(block[1028]), quint8(crc & 0xFF));
}

void tst_Zq350xFrames::uartFrames_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QByteArray>("expectedStart"); // everything before the data
    QTest::addColumn<QByteArray>("expectedData");

    // The command is 0x81 and then the rate as four bytes, low byte first. 921600 is 0x000E1000,
    // giving 00 10 0e 00; 115200 is 0x0001C200, giving 00 c2 01 00. The command has no data and no
    // CRC.
    QTest::newRow("baud command 921600")
        << buildUartBaudCommand(921600) << hex("8100100e00") << QByteArray();
    QTest::newRow("baud command 115200")
        << buildUartBaudCommand(115200) << hex("8100c20100") << QByteArray();

    const QByteArray one = patterned(1024);
    // A 0x8C frame is 0x8C, the address as 4 bytes low first, the length as 2 bytes low first,
    // then two zero bytes. For frame 0 the address is 0 and the length 0x0400; uartFrames appends
    // the CRC.
    QTest::newRow("image of 1024 bytes: frame 0")
        << buildUartDataFrame(0, one) << hex("8c000000000004") + hex("0000") << one;
    const QByteArray two = patterned(1025);
    QTest::newRow("image of 1025 bytes: frame 0")
        << buildUartDataFrame(0, two) << hex("8c000000000004") + hex("0000") << two.left(1024);
    // Frame 1 has address 0x400 and length 1, for the one byte left over.
    QTest::newRow("image of 1025 bytes: frame 1 carries one byte")
        << buildUartDataFrame(1, two) << hex("8c000400000100") + hex("0000") << two.mid(1024);
    // An image of 0x3FFFF bytes ends inside frame 255. Its address is 0x3FC00 (00 fc 03 00) and
    // its length is 0x3FFFF - 0x3FC00 = 0x3FF = 1023 (ff 03).
    const QByteArray big = patterned(0x3FFFF);
    QTest::newRow("frame 255 of an image cut to 0x3FFFF: 1023 bytes")
        << buildUartDataFrame(255, big) << hex("8c00fc0300ff03") + hex("0000") << big.mid(0x3FC00);

    // The closing frame goes to 0x3FF00 with length 0x100. Its 256 data bytes are 252 bytes of
    // 0xFF and the four marker bytes, which therefore land at 0x3FFFC.
    QTest::newRow("closing frame") << buildUartEndFrame() << hex("8c00ff0300000100") + hex("00")
                                   << QByteArray(252, char(0xFF)) + hex("04020000");
}

void tst_Zq350xFrames::uartFrames()
{
    QFETCH(QByteArray, frame);
    QFETCH(QByteArray, expectedStart);
    QFETCH(QByteArray, expectedData);
    QByteArray expected = expectedStart + expectedData;
    // Only 0x8C frames carry a CRC; the baud command rows are compared as given.
    if (quint8(expectedStart[0]) == 0x8C) {
        // The CRC covers everything after the leading 0x8C: the address, the length, the two zero
        // bytes and the data. It is appended high byte first.
        const quint16 crc = crc16Xmodem(expected.mid(1));
        expected.append(char(crc >> 8));
        expected.append(char(crc & 0xFF));
    }
    QCOMPARE(frame.size(), expected.size());
    QCOMPARE(frame.toHex(), expected.toHex());
}

void tst_Zq350xFrames::uartFrameCrcCoversAddressToData()
{
    // The same data at another address gets another CRC; the 0x8C does not
    // count.
    const QByteArray image = patterned(2048);
    // The second half repeats the first, so frame 0 and frame 1 carry the same 1024 data bytes.
    const QByteArray f0 = buildUartDataFrame(0, image.left(1024) + image.left(1024));
    const QByteArray f1 = buildUartDataFrame(1, image.left(1024) + image.left(1024));
    QCOMPARE(f0.mid(9, 1024), f1.mid(9, 1024));
    QVERIFY(f0.right(2) != f1.right(2));
    // The frame is 9 header bytes, 1024 data bytes and 2 CRC bytes.
    QCOMPARE(f0.size(), 1035);
    const quint16 crc = crc16Xmodem(f0.mid(1, 1032));
    QCOMPARE(quint8(f0[1033]), quint8(crc >> 8));
    QCOMPARE(quint8(f0[1034]), quint8(crc & 0xFF));
}

void tst_Zq350xFrames::eraseAllImage_data()
{
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<QString>("chip");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("markerAt"); // -1: no whole marker
    QTest::addColumn<int>("fillFrom");

    const QByteArray plain = patterned(5000);
    QByteArray tagged = patterned(5000);
    // Writing the 16-byte boot tag at offset 0 makes the image tagged.
    tagged.replace(0, 16, "ZQ_qrn4c_flash_1");

    // Untagged ZQ3503N and ZQ3506 images are filled with 0xFF up to 0x80000, with the marker 04 02
    // 00 00 at 0x3FFFC. The fill starts where the 5000-byte image ends.
    QTest::newRow("untagged, ZQ3503N") << plain << "ZQ3503N" << 0x80000 << 0x3FFFC << 5000;
    QTest::newRow("untagged, ZQ3506") << plain << "ZQ3506" << 0x80000 << 0x3FFFC << 5000;
    // ZQ3500 and ZQ3501 images end at 0x3FFFF, so the marker at 0x3FFFC loses its last byte.
    QTest::newRow("untagged, ZQ3500: cut one byte short of 256 KiB")
        << plain << "ZQ3500" << 0x3FFFF << -1 << 5000;
    QTest::newRow("untagged, ZQ3501") << plain << "ZQ3501" << 0x3FFFF << -1 << 5000;
    // The cut applies only to the exact model names; a longer text or lower case gets the full
    // size.
    QTest::newRow("model text that only contains ZQ3500: not cut")
        << plain << "ZQ3500X" << 0x80000 << 0x3FFFC << 5000;
    QTest::newRow("model in other letter case: not cut")
        << plain << "zq3500" << 0x80000 << 0x3FFFC << 5000;
    // A tagged image is 0x4000 bytes shorter, at 0x7C000, and its marker moves down by the same
    // amount, to 0x3BFFC.
    QTest::newRow("tagged, ZQ3506") << tagged << "ZQ3506" << 0x7C000 << 0x3BFFC << 5000;
    QTest::newRow("tagged, ZQ3500: the marker stays")
        << tagged << "ZQ3500" << 0x3FFFF << 0x3BFFC << 5000;
    const QByteArray large = patterned(0x90000);
    // An image over 0x80000 keeps its size and gets no fill. The marker still overwrites bytes
    // 0x3FFFC to 0x3FFFF of its data.
    QTest::newRow("untagged image larger than the flash: no fill")
        << large << "ZQ3503N" << 0x90000 << 0x3FFFC << 0x90000;
    QByteArray almost = tagged;
    almost[15] = '2';
    QTest::newRow("tag with another last byte is untagged")
        << almost << "ZQ3506" << 0x80000 << 0x3FFFC << 5000;
}

void tst_Zq350xFrames::eraseAllImage()
{
    QFETCH(QByteArray, image);
    QFETCH(QString, chip);
    QFETCH(int, size);
    QFETCH(int, markerAt);
    QFETCH(int, fillFrom);

    const QByteArray out = ::eraseAllImage(image, chip);
    QCOMPARE(out.size(), size);
    QByteArray expected = image.left(size);
    if (expected.size() < size)
        expected.append(QByteArray(size - expected.size(), char(0xFF)));
    // With no whole marker, the marker is still placed at 0x3FFFC. On a 0x3FFFF-byte image the
    // replace runs one byte past the end, and the truncate below drops that byte.
    const int marker = markerAt >= 0 ? markerAt : 0x3FFFC;
    expected.replace(marker, 4, hex("04020000"));
    expected.truncate(size);
    // Comparing the part before the fill first tells a damaged image apart from a wrong fill.
    QCOMPARE(out.left(fillFrom), expected.left(fillFrom));
    QCOMPARE(out.toHex(), expected.toHex());
    if (markerAt < 0) // cut: only 04 02 00 of the marker remain
        QCOMPARE(out.right(3).toHex(), QByteArray("040200"));
}

void tst_Zq350xFrames::flashBootTag_data()
{
    QTest::addColumn<QByteArray>("start");
    QTest::addColumn<bool>("tagged");
    // The tag must be the first 16 bytes, in exactly this letter case; anything after it is
    // ignored.
    QTest::newRow("the tag") << QByteArray("ZQ_qrn4c_flash_1abc") << true;
    QTest::newRow("exactly the tag") << QByteArray("ZQ_qrn4c_flash_1") << true;
    QTest::newRow("other case") << QByteArray("ZQ_QRN4C_flash_1abc") << false;
    QTest::newRow("tag one byte later") << QByteArray("xZQ_qrn4c_flash_1") << false;
    // This start is 15 bytes, one short of the tag.
    QTest::newRow("too short") << QByteArray("ZQ_qrn4c_flash_") << false;
}

void tst_Zq350xFrames::flashBootTag()
{
    QFETCH(QByteArray, start);
    QFETCH(bool, tagged);
    QCOMPARE(hasFlashBootTag(start), tagged);
}

QTEST_GUILESS_MAIN(tst_Zq350xFrames)
#include "tst_zq350x_frames.moc"
