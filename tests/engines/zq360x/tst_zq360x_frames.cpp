/*
 * Checks the ZQ360X frame builders on their own, with no port or chip: parameter frames A and B
 * per baud, which model names pick B, the data packet layout, where erase codes fall, the closing
 * packet and the block count. A data packet is a 6-byte header, then the payload, then a CRC over
 * both. The header holds a 13-bit length, the erase code in the top 3 bits of byte 2 and a 24-bit
 * little-endian address. Block 0 leaves out the first 16 image bytes, and the 16-byte closing
 * packet at the base carries them instead.
 */
#include "ChipArithmetic.h"
#include "ZQ360XFrames.h"

#include <QtTest>

namespace {

// Turns expected bytes written as hex text into a QByteArray.
QByteArray hex(const char *text) { return QByteArray::fromHex(text); }

// The CRC-32 as the chip computes it (initial 0, no final XOR).
quint32 chipCrc(const QByteArray &a) { return chipside::crc32(a); }

// Reads the 4-byte CRC field of a packet at offset `at`, to compare it with chipCrc.
quint32 le32(const QByteArray &a, int at) { return chipside::le(a, at, 4); }

// Pattern image whose blocks differ: byte i is i*7 + i/1024 cut to 8 bits. So byte 0 is 0x00 and
// byte 1024 is 0x01, and a payload taken from the wrong block or offset fails the comparison.
QByteArray fullImage(int size)
{
    QByteArray img(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        img[i] = char(i * 7 + (i >> 10));
    return img;
}

} // namespace

class tst_Zq360xFrames : public QObject
{
    Q_OBJECT
private slots:
    void paramFrames_data();
    void paramFrames();
    void frameChoiceByModel_data();
    void frameChoiceByModel();
    void dataPacketHeaders_data();
    void dataPacketHeaders();
    void dataPacketCarriesItsBlockAndCrc_data();
    void dataPacketCarriesItsBlockAndCrc();
    void eraseCodes_data();
    void eraseCodes();
    void closingPacket();
    void blockCount_data();
    void blockCount();
};

void tst_Zq360xFrames::paramFrames_data()
{
    QTest::addColumn<bool>("frameB");
    QTest::addColumn<qint32>("baud");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("A 115200") << false << 115200 << hex("2D2900C2011500600061");
    QTest::newRow("B 115200") << true << 115200 << hex("2D02DC057C00C2010022");
    // 921600 = 0x0E1000; sum of bytes 1..8 = 0x29+0x10+0x0E+0x15+0x60
    QTest::newRow("A 921600") << false << 921600 << hex("2D2900100E15006000BC");
    // 128000 = 0x01F400; 0x02+0xDC+0x05+0x7C+0xF4+0x01 = 0x254 -> 0x54
    QTest::newRow("B 128000") << true << 128000 << hex("2D02DC057C00F4010054");
}

void tst_Zq360xFrames::paramFrames()
{
    QFETCH(bool, frameB);
    QFETCH(qint32, baud);
    QFETCH(QByteArray, expected);
    // Compared as spaced hex so that a failure prints the byte that differs.
    QCOMPARE((frameB ? buildParamFrameB(baud) : buildParamFrameA(baud)).toHex(' '),
             expected.toHex(' '));
}

void tst_Zq360xFrames::frameChoiceByModel_data()
{
    QTest::addColumn<QString>("chip");
    QTest::addColumn<bool>("frameB");
    // The ZQ38 names here, one of them with a suffix, select frame B. The lower-case row shows
    // that the match is case-sensitive.
    QTest::newRow("ZQ3801H") << "ZQ3801H" << true;
    QTest::newRow("ZQ3804S") << "ZQ3804S" << true;
    QTest::newRow("ZQ3801M") << "ZQ3801M" << true;
    QTest::newRow("ZQ3805H suffix") << "ZQ3805H-B" << true;
    QTest::newRow("ZQ3601L") << "ZQ3601L" << false;
    QTest::newRow("ZQ3P21") << "ZQ3P21" << false;
    QTest::newRow("lower case") << "zq3801h" << false;
}

void tst_Zq360xFrames::frameChoiceByModel()
{
    QFETCH(QString, chip);
    QFETCH(bool, frameB);
    QCOMPARE(usesParamFrameB(chip), frameB);
}

void tst_Zq360xFrames::dataPacketHeaders_data()
{
    QTest::addColumn<int>("imageSize");
    QTest::addColumn<int>("base");
    QTest::addColumn<int>("block");
    QTest::addColumn<QByteArray>("header");
    // Erase-all size for base 0x8000 (224 blocks), so blocks 1 and 32 lie inside the image.
    const int full = 0x38000;
    QTest::newRow("block 0 base 0x8000") << full << 0x8000 << 0 << hex("69F023108000");
    QTest::newRow("block 1 base 0x8000") << full << 0x8000 << 1 << hex("6900E4008400");
    QTest::newRow("block 32 base 0x8000") << full << 0x8000 << 32 << hex("690024000001");
    // Block 1 of a 1025-byte image holds one byte.
    QTest::newRow("1025 bytes, last block one byte") << 1025 << 0 << 1 << hex("6901E0000400");
    // Block 0 of a 1000-byte image carries 984 bytes, because its first 16 bytes are left to the
    // closing packet.
    QTest::newRow("1000 bytes, one short block 0") << 1000 << 0 << 0 << hex("69D823100000");
    QTest::newRow("base 0x10000 block 2") << 4096 << 0x10000 << 2 << hex("6900E4000801");
}

void tst_Zq360xFrames::dataPacketHeaders()
{
    QFETCH(int, imageSize);
    QFETCH(int, base);
    QFETCH(int, block);
    QFETCH(QByteArray, header);
    // The first argument is the erase index. Only the 6-byte header is compared here.
    const QByteArray packet = buildDataPacket(1, block, base, fullImage(imageSize));
    QCOMPARE(packet.left(6).toHex(' '), header.toHex(' '));
}

void tst_Zq360xFrames::dataPacketCarriesItsBlockAndCrc_data()
{
    QTest::addColumn<int>("imageSize");
    QTest::addColumn<int>("block");
    QTest::addColumn<int>("dataStart");
    QTest::addColumn<int>("dataLength");
    // Block 0 covers image bytes 16 to 1023, which is 1008 bytes.
    QTest::newRow("block 0 leaves out the first 16 bytes") << 5000 << 0 << 16 << 1008;
    QTest::newRow("middle block") << 5000 << 2 << 2048 << 1024;
    // 5000 - 4096 = 904 bytes; the packet is not padded up to 1024.
    QTest::newRow("last block is not filled up") << 5000 << 4 << 4096 << 904;
    // A 16-byte image gives block 0 with no payload, a packet of 10 bytes.
    QTest::newRow("16-byte image: empty block 0") << 16 << 0 << 16 << 0;
    QTest::newRow("image of 20 bytes") << 20 << 0 << 16 << 4;
}

void tst_Zq360xFrames::dataPacketCarriesItsBlockAndCrc()
{
    QFETCH(int, imageSize);
    QFETCH(int, block);
    QFETCH(int, dataStart);
    QFETCH(int, dataLength);
    const QByteArray img = fullImage(imageSize);
    const QByteArray packet = buildDataPacket(1, block, 0x8000, img);
    // 6-byte header, then the payload, then the 4-byte CRC.
    QCOMPARE(packet.size(), 6 + dataLength + 4);
    // The length takes 13 bits: byte 1 plus the low 5 bits of byte 2. The top 3 bits of byte 2
    // hold the erase code.
    const int length = quint8(packet[1]) | (quint8(packet[2]) & 0x1F) << 8;
    QCOMPARE(length, dataLength);
    // Little-endian address in bytes 3 to 5: the base plus the offset of the first payload byte.
    // For example, block 2 of the 5000-byte image is at 0x8000 + 2048.
    const quint32 address = quint8(packet[3]) | quint8(packet[4]) << 8 | quint8(packet[5]) << 16;
    QCOMPARE(address, quint32(0x8000 + dataStart));
    QCOMPARE(packet.mid(6, dataLength), img.mid(dataStart, dataLength));
    // The CRC covers the header and the payload, not itself.
    QCOMPARE(le32(packet, 6 + dataLength), chipCrc(packet.left(6 + dataLength)));
}

void tst_Zq360xFrames::eraseCodes_data()
{
    QTest::addColumn<int>("eraseIndex");
    QTest::addColumn<int>("every");
    QTest::newRow("index 0: every 4 blocks") << 0 << 4;
    QTest::newRow("index 1: every 32 blocks") << 1 << 32;
    QTest::newRow("index 2: every 64 blocks") << 2 << 64;
}

void tst_Zq360xFrames::eraseCodes()
{
    QFETCH(int, eraseIndex);
    QFETCH(int, every);
    // Erase-all image with a boot part: 0x38000 bytes, 224 blocks.
    const QByteArray img(0x38000, char(0xFF));
    QCOMPARE(blockCountOf(img.size()), 224);
    QList<int> erasing;
    for (int block = 0; block < 224; ++block) {
        // The top 3 bits of byte 2 hold the erase index on an erasing block and 7 on every other
        // block.
        const int code = quint8(buildDataPacket(eraseIndex, block, 0x8000, img)[2]) >> 5;
        if (code == eraseIndex)
            erasing.append(block);
        else
            QCOMPARE(code, 7);
    }
    QList<int> expected;
    // The erasing blocks are 0, every, 2*every and so on: 56 blocks for index 0, 7 for index 1 and
    // 4 for index 2.
    for (int block = 0; block < 224; block += every)
        expected.append(block);
    QCOMPARE(erasing, expected);
}

void tst_Zq360xFrames::closingPacket()
{
    // A 16-byte 0xFF image at base 0x8000 gives the full 26-byte packet, checked byte for byte.
    const QByteArray packet = buildHeaderPacket(0x8000, QByteArray(16, char(0xFF)));
    QCOMPARE(packet.toHex(' '),
             hex("6910E0008000FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFD73AC89E").toHex(' '));

    // Only the first 16 bytes of a longer image, at the base itself.
    const QByteArray img = fullImage(3000);
    const QByteArray closing = buildHeaderPacket(0x10000, img);
    // 6 + 16 + 4 = 26 bytes, whatever the image's length.
    QCOMPARE(closing.size(), 26);
    QCOMPARE(closing.left(6).toHex(' '), hex("6910E0000001").toHex(' '));
    QCOMPARE(closing.mid(6, 16), img.left(16));
    // The CRC at offset 22 covers everything before it.
    QCOMPARE(le32(closing, 22), chipCrc(closing.left(22)));
}

void tst_Zq360xFrames::blockCount_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("blocks");
    // Even a 16-byte image needs one block. Otherwise the count is size/1024 rounded up: 1025
    // gives 2, 0x38000 gives 224 and 0x40000 gives 256.
    QTest::newRow("16") << 16 << 1;
    QTest::newRow("1024") << 1024 << 1;
    QTest::newRow("1025") << 1025 << 2;
    QTest::newRow("0x38000") << 0x38000 << 224;
    QTest::newRow("0x40000") << 0x40000 << 256;
}

void tst_Zq360xFrames::blockCount()
{
    QFETCH(int, size);
    QFETCH(int, blocks);
    QCOMPARE(blockCountOf(size), blocks);
}

QTEST_GUILESS_MAIN(tst_Zq360xFrames)
#include "tst_zq360x_frames.moc"
