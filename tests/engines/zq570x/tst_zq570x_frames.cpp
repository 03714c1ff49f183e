/*
 * Checks the ZQ570X frame builders against fixed bytes and sizes, with no chip or port: the link
 * frame around a payload, the rate-setting payload, the 8 KiB flash packets and the RAM packet,
 * erase-all padding, the two MD5 requests, the 3-byte address limit and the pause after each
 * frame. Each slot builds from plain inputs and compares, so any slot can fail alone.
 */
#include "ChipArithmetic.h"
#include "ZQ570XFrames.h"

#include <QCryptographicHash>
#include <QtTest>

namespace {

QByteArray hex(const char *text) { return QByteArray::fromHex(text); }

using chipside::le;

quint32 chipCrc(const QByteArray &a) { return chipside::crc32(a); }

// Byte i is i*7 plus i>>10, cut to 8 bits, so each 1 KiB block is shifted by one more and packets
// taken at different offsets hold different bytes.
QByteArray pattern(int size)
{
    QByteArray img(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        img[i] = char(i * 7 + (i >> 10));
    return img;
}

} // namespace

class tst_Zq570xFrames : public QObject
{
    Q_OBJECT
private slots:
    void linkFrames_data();
    void linkFrames();
    void setParams_data();
    void setParams();
    void flashPackets_data();
    void flashPackets();
    void ramPacket();
    void eraseAllPadding_data();
    void eraseAllPadding();
    void md5Requests();
    void addressField_data();
    void addressField();
    void pacing_data();
    void pacing();
};

void tst_Zq570xFrames::linkFrames_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("frame");
    QTest::newRow("status query") << zq570x::kStatusQuery << hex("5AA5FF04005D0F47535469 1026D0");
    // Head CRC-8 (poly 0x1D) over 5A A5 FF 00 00; the CRC-32 of nothing is 0.
    const QByteArray emptyHead = hex("5AA5FF0000");
    QTest::newRow("empty payload") << QByteArray() << QByteArray(emptyHead + hex("70 00000000"));
}

void tst_Zq570xFrames::linkFrames()
{
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, frame);
    QCOMPARE(buildLinkFrame(0xFF, payload).toHex(' '), frame.toHex(' '));
}

void tst_Zq570xFrames::setParams_data()
{
    QTest::addColumn<qint32>("baud");
    QTest::addColumn<QByteArray>("payload");
    QTest::newRow("115200") << 115200 << hex("4B534554F000C20100000000B3");
    QTest::newRow("921600") << 921600 << hex("4B534554F000100E000000000E");
    // Only the three low bytes of the rate go out.
    QTest::newRow("0x01234567") << 0x01234567 << hex("4B534554F06745230000000 0BF");
}

void tst_Zq570xFrames::setParams()
{
    QFETCH(qint32, baud);
    QFETCH(QByteArray, payload);
    QCOMPARE(buildSetParamsPayload(baud).toHex(' '), payload.toHex(' '));
}

// The head column is the first ten bytes of a packet: four tag bytes, the type byte, a 2-byte
// little-endian length and a 3-byte little-endian address. For "restore image: last of 20", 160400
// - 19*8192 = 4752 = 0x1290, sent as 90 12, and 0x180000 + 19*8192 = 0x1A6000, sent as 00 60 1A.
void tst_Zq570xFrames::flashPackets_data()
{
    QTest::addColumn<int>("imageSize");
    QTest::addColumn<int>("packets");
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("toggle");
    QTest::addColumn<QByteArray>("head"); // "xDWN", type, length, address
    QTest::newRow("16384: first") << 16384 << 2 << 0 << 0 << hex("7844574E 00 0020 000018");
    QTest::newRow("16384: second, toggle 1")
        << 16384 << 2 << 1 << 1 << hex("7844574E 80 0020 002018");
    QTest::newRow("16385: third holds one byte")
        << 16385 << 3 << 2 << 0 << hex("7844574E 00 0100 004018");
    QTest::newRow("restore image: last of 20")
        << 160400 << 20 << 19 << 1 << hex("7844574E 80 9012 00601A");
    QTest::newRow("erase-all size: last of 80")
        << 0xA0000 << 80 << 79 << 1 << hex("7844574E 80 0020 00E021");
}

void tst_Zq570xFrames::flashPackets()
{
    QFETCH(int, imageSize);
    QFETCH(int, packets);
    QFETCH(int, index);
    QFETCH(int, toggle);
    QFETCH(QByteArray, head);
    const QByteArray img = pattern(imageSize);
    QCOMPARE(packetCountOf(imageSize), packets);
    const QByteArray packet = buildFlashPacket(toggle, index, img);
    QCOMPARE(packet.left(10).toHex(' '), head.toHex(' '));
    // The length is read back from the packet itself, so the checks below also hold for a short
    // last packet, e.g. 1 byte for the third packet of 16385.
    const int length = int(le(packet, 5, 2));
    // Ten head bytes, the data, then a 4-byte CRC-32 of that data.
    QCOMPARE(packet.size(), 10 + length + 4);
    QCOMPARE(packet.mid(10, length), img.mid(index * 8192, length));
    QCOMPARE(le(packet, 10 + length, 4), chipCrc(img.mid(index * 8192, length)));
}

void tst_Zq570xFrames::ramPacket()
{
    const QByteArray loader = pattern(224);
    const QByteArray packet = buildRamPacket(loader);
    QCOMPARE(packet.left(10).toHex(' '), hex("7844574E 07 E000 000000").toHex(' '));
    QCOMPARE(packet.mid(10, 224), loader);
    QCOMPARE(le(packet, 234, 4), chipCrc(loader));
    // 224 = 0xE0 is the length in the head, and 10 + 224 + 4 = 238.
    QCOMPARE(packet.size(), 238);
}

void tst_Zq570xFrames::eraseAllPadding_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("padded");
    QTest::addColumn<int>("packets");
    QTest::newRow("restore image") << 160400 << 0xA0000 << 80;
    QTest::newRow("one byte short") << 0xA0000 - 1 << 0xA0000 << 80;
    QTest::newRow("exactly 0xA0000") << 0xA0000 << 0xA0000 << 80;
    // 0xA0000 is 640 KiB, or 80 packets of 8192; an image of that size or longer is not cut, and
    // 0xA0001 needs an 81st packet for its last byte.
    QTest::newRow("longer is kept") << 0xA0001 << 0xA0001 << 81;
}

void tst_Zq570xFrames::eraseAllPadding()
{
    QFETCH(int, size);
    QFETCH(int, padded);
    QFETCH(int, packets);
    const QByteArray img = pattern(size);
    const QByteArray out = paddedForEraseAll(img);
    QCOMPARE(out.size(), padded);
    QVERIFY(out.startsWith(img));
    QCOMPARE(out.mid(size), QByteArray(padded - size, char(0xFF)));
    QCOMPARE(packetCountOf(out.size()), packets);
}

void tst_Zq570xFrames::md5Requests()
{
    const QByteArray loader = pattern(224);
    const QByteArray ram = buildMd5Request(0, loader);
    // 29 bytes: four tag bytes, a 4-byte address, a 4-byte length, the 16-byte MD5 and a sum byte
    // over bytes 4 to 27, modulo 256.
    QCOMPARE(ram.size(), 29);
    QCOMPARE(ram.left(12).toHex(' '), hex("964D4435 00000000 E0000000").toHex(' '));
    QCOMPARE(ram.mid(12, 16), QCryptographicHash::hash(loader, QCryptographicHash::Md5));
    quint8 sum = 0;
    for (int i = 4; i < 28; ++i)
        sum = quint8(sum + quint8(ram[i]));
    QCOMPARE(quint8(ram[28]), sum);

    // Over the image from byte 16 on, at 0x180010, its length minus 16.
    QByteArray image = pattern(160400);
    // With the first 16 bytes set to 0xFF, a digest taken over the whole image would not match, so
    // the check proves those bytes are left out. The length field is 160400 - 16 = 160384 =
    // 0x27280, sent as 80 72 02 00.
    image.replace(0, 16, QByteArray(16, char(0xFF)));
    const QByteArray flash = buildFlashMd5Request(image);
    QCOMPARE(flash.left(12).toHex(' '), hex("964D4435 10001800 80720200").toHex(' '));
    QCOMPARE(flash.mid(12, 16), QCryptographicHash::hash(image.mid(16), QCryptographicHash::Md5));
}

void tst_Zq570xFrames::addressField_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("fits");
    // 0xE80000 / 8192 = 1856 packets; the last, index 1855, sits at 0x180000 + 1855*8192 =
    // 0xFFE000, the top of a 3-byte field, and one byte more would need a packet at 0x1000000.
    QTest::newRow("0xE80000: last packet at 0xFFE000") << qint64(0xE80000) << true;
    QTest::newRow("one byte more") << qint64(0xE80001) << false;
    QTest::newRow("restore image") << qint64(160400) << true;
}

void tst_Zq570xFrames::addressField()
{
    QFETCH(qint64, size);
    QFETCH(bool, fits);
    QCOMPARE(fitsAddressField(size), fits);
    if (fits && size == 0xE80000) {
        const QByteArray packet = buildFlashPacket(1, 1855, QByteArray(int(size), '\x5a'));
        // The address is bytes 7 to 9 of the packet, low byte first.
        QCOMPARE(packet.mid(7, 3).toHex(' '), hex("00E0FF").toHex(' '));
    }
}

void tst_Zq570xFrames::pacing_data()
{
    QTest::addColumn<int>("payload");
    QTest::addColumn<bool>("usb");
    QTest::addColumn<qint32>("baud");
    QTest::addColumn<int>("ms");
    // 8206 is a full packet, 8192 data bytes plus 14 of head and CRC. By serial, 10000/baud ms per
    // byte, so 8206*10000/115200 = 712.3 gives 712; on USB 5 ms per 1024 bytes, so 8206*5/1024 =
    // 40.07 gives 40. Fractions are dropped, so a 4-byte command waits 0 ms, and the baud rate
    // does not count on USB.
    QTest::newRow("8 KiB packet on USB") << 8206 << true << 115200 << 40;
    QTest::newRow("8 KiB packet at 115200") << 8206 << false << 115200 << 712;
    QTest::newRow("8 KiB packet at 921600") << 8206 << false << 921600 << 89;
    QTest::newRow("command at 115200") << 4 << false << 115200 << 0;
    QTest::newRow("command on USB") << 4 << true << 9600 << 0;
    QTest::newRow("MD5 request at 9600") << 29 << false << 9600 << 30;
}

void tst_Zq570xFrames::pacing()
{
    QFETCH(int, payload);
    QFETCH(bool, usb);
    QFETCH(qint32, baud);
    QFETCH(int, ms);
    QCOMPARE(linePauseMs(payload, usb, baud), ms);
}

QTEST_GUILESS_MAIN(tst_Zq570xFrames)
#include "tst_zq570x_frames.moc"
