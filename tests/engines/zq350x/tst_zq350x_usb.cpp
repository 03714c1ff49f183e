// Whole updates over USB: the HID boot command, the boot-mode CDC port, the
// console keys and the YMODEM-1K transfer into the virtual boot console. What
// counts is what the console's flash holds, the reports, and that nothing is
// saved on success.
#include "COMPORT.h"
#include "EngineTestCase.h"
#include "HidFake.h"
#include "VirtualSerialCatalogue.h"
#include "ZQ350Xboot.h"
#include "Zq350xChipFixture.h"
#include "Zq350xImages.h"
#include "logHelper.h"

#include <QSerialPort>
#include <QtTest>

namespace {

constexpr int kRunTimeoutMs = 60000;

// Describes one USB run: the loaded image, the chip and erase-all settings, what the console must
// end up holding, the console's knobs and the VID:PID of the boot-mode port.
struct UsbCase
{
    QByteArray image; // as loaded
    QString chip = QStringLiteral("ZQ3503N");
    bool eraseAll = false;
    QByteArray sent; // the file the console must hold (the prepared image)
    int blocks = 0;  // data blocks
    VirtualZQ350XConsole::Knobs knobs;
    quint16 bootVid = 0x8888;
    quint16 bootPid = 0xCDC0;
};

UsbCase plainCase(const QByteArray &image)
{
    UsbCase c;
    c.image = image;
    c.sent = image;
    // The block count is the image size divided by 1024, rounded up; 5000 bytes gives 5.
    c.blocks = (image.size() + 1023) / 1024;
    return c;
}

UsbCase eraseAllCase(const QByteArray &image, const QString &chip, bool tagged, int blocks)
{
    UsbCase c;
    c.image = image;
    c.chip = chip;
    c.eraseAll = true;
    // The last argument selects the cut to 0x3FFFF for ZQ3500 and ZQ3501. The caller gives the
    // block count: 256 for 0x3FFFF bytes, 496 for a tagged 0x7C000, 512 for 0x80000.
    c.sent = expectedEraseAllImage(
        image, tagged, chip == QLatin1String("ZQ3500") || chip == QLatin1String("ZQ3501"));
    c.blocks = blocks;
    return c;
}

} // namespace

Q_DECLARE_METATYPE(UsbCase)

class tst_Zq350xUsb : public EngineTest<ZQ350Xboot>
{
    Q_OBJECT
private slots:
    void usbLink_data();
    void usbLink();
    void bootPortSelected_data();
    void bootPortSelected();
    void crcRequestResendsTheBlock();
    void secondBurnRunsAgain();

private:
    void checkSuccess(const UsbCase &c, PtyRunner &runner, const VirtualZQ350XConsole &chip);
};

// Holds the checks shared by every successful USB run: the reports, the console's record, the
// flash, the progress and the traffic buffer.
void tst_Zq350xUsb::checkSuccess(const UsbCase &c, PtyRunner &runner,
                                 const VirtualZQ350XConsole &chip)
{
    RecordingReporter &rep = *bed->reporter;
    QVERIFY2(rep.successes == 1, qPrintable(rep.lines.join('\n')));
    QCOMPARE(rep.failures, 0);
    QCOMPARE(rep.devconCalls, 0); // the USB link never removes the driver
    QVERIFY(trafficLogFiles().isEmpty());
    QVERIFY(!bed->com->serialPort->isOpen());
    QCOMPARE(rep.lines.last(), QStringLiteral("更新固件成功"));
    QVERIFY(rep.hasLine(QStringLiteral("开始更新固件   请等待！！！")));
    // The reset prompt belongs only to the serial link.
    QVERIFY(!rep.hasLine(QStringLiteral("请在 5s 内复位芯片")));

    const Zq350xConsoleRecord rec = Zq350xConsoleRecord::of(runner, chip);
    // These are the keys typed into the console menu, each ended by \r.
    QCOMPARE(rec.keys, QByteArray("zq\r0\r"));
    QCOMPARE(rec.fileName, QByteArray("zq"));
    // The header's size text declares the prepared image's size, not the size of the loaded one.
    QCOMPARE(rec.declaredSize, qint64(c.sent.size()));
    QCOMPARE(rec.storedBlocks, c.blocks);
    QCOMPARE(rec.eots, 1);
    QVERIFY(rec.batchEnded);
    for (const auto &b : rec.blocks)
        QVERIFY(b.intact);

    // The flash: the file from 0, the rest of its last sector erased, every
    // byte after that untouched, each byte of the file written once.
    const int size = c.sent.size();
    QVERIFY(rec.flash.left(size) == c.sent);
    // The file's end is rounded up to a 4096-byte sector. For 5000 bytes that gives 8192, so bytes
    // 5000 to 8191 must be 0xFF and every byte from 8192 on must still hold the zeros the flash
    // started with.
    const int sectorEnd = (size + 4095) / 4096 * 4096;
    QVERIFY(rec.flash.mid(size, sectorEnd - size) == QByteArray(sectorEnd - size, char(0xFF)));
    QVERIFY(rec.flash.mid(sectorEnd) == QByteArray(rec.flash.size() - sectorEnd, '\0'));
    // Exactly size bytes are marked as written and the last mark is at size - 1, so no byte past
    // the file was programmed.
    QCOMPARE(rec.written.count('\1'), size);
    QCOMPARE(rec.written.lastIndexOf('\1'), size - 1);

    // Progress: blocks + 10 at the end, which is the range's top.
    QCOMPARE(rep.rangeMax, uint(c.blocks + 10));
    QCOMPARE(rep.progress.last(), uint(c.blocks + 10));
    // The traffic of the run is in the buffer, though not saved.
    QVERIFY(logHelper::logText.startsWith(QStringLiteral("TX : 7a\n")));
}

void tst_Zq350xUsb::usbLink_data()
{
    QTest::addColumn<UsbCase>("c");
    QTest::newRow("untagged, 5000 bytes") << plainCase(zq350xImage(5000, false));
    QTest::newRow("whole blocks: no fill") << plainCase(zq350xImage(3072, false, 3));
    QTest::newRow("tagged, 9000 bytes") << plainCase(zq350xImage(9000, true, 4));
    // Block 0's watchdog would be 0 ms by the size alone.
    QTest::newRow("51 bytes") << plainCase(zq350xImage(51, false, 5));
    // Block 0 holds the one byte plus 1023 bytes of 0xFF fill.
    QTest::newRow("one byte") << plainCase(QByteArray(1, 'x'));

    QTest::newRow("erase-all ZQ3500, untagged: 256 blocks, 0x3FFFF bytes")
        << eraseAllCase(zq350xImage(7000, false, 6), QStringLiteral("ZQ3500"), false, 256);
    QTest::newRow("erase-all ZQ3506, tagged: 496 blocks")
        << eraseAllCase(zq350xImage(7000, true, 7), QStringLiteral("ZQ3506"), true, 496);
    QTest::newRow("erase-all ZQ3503N, untagged: 512 blocks")
        << eraseAllCase(zq350xImage(7000, false, 8), QStringLiteral("ZQ3503N"), false, 512);

    UsbCase c = plainCase(zq350xImage(4000, false, 9));
    c.knobs.menuInPieces = true;
    QTest::newRow("menu in pieces") << c;
    c = eraseAllCase(zq350xImage(4000, false, 13), QStringLiteral("ZQ3501"), false, 256);
    // The console spends 3 s erasing before it asks for block 0, and the run must wait for it.
    c.knobs.eraseMs = 3000;
    QTest::newRow("erase of 3 s before block 0's 'C' (ZQ3501, erase-all)") << c;
    c = plainCase(zq350xImage(51, false, 14));
    c.knobs.eraseMs = 600;
    QTest::newRow("erase of 600 ms, 51 bytes") << c;
    c = plainCase(zq350xImage(4000, false, 10));
    c.bootVid = 0x5AD7;
    c.bootPid = 0xFFF8;
    QTest::newRow("boot port 5AD7:FFF8") << c;
}

void tst_Zq350xUsb::usbLink()
{
    QFETCH(UsbCase, c);
    // The virtual device answers the HID boot command, then serves the console on a boot port with
    // the case's VID:PID.
    Zq350xUsbChip dev(c.knobs, "QRN4C_BOOT_V2", c.bootVid, c.bootPid);
    const hidfake::HidIdentity id = zq350xAppIdentity();
    engine->loadFirmware(c.image);
    QVERIFY(
        engine->setParameters(usbLinkParam(id.path, c.chip, id.vid, id.pid, 921600, c.eraseAll)));
    engine->startUpdate();
    QVERIFY(engine->isBusy());
    QVERIFY(waitUntilIdle(engine, kRunTimeoutMs));
    // The HID boot command was sent and the boot port came up.
    QVERIFY(dev.app.switchRequested());
    QVERIFY(dev.app.bootRunner());
    checkSuccess(c, *dev.app.bootRunner(), *dev.console);
    QCOMPARE(ZQ350Xboot::currentUsbState(), 10);
}

void tst_Zq350xUsb::bootPortSelected_data()
{
    QTest::addColumn<bool>("windowsName");
    QTest::newRow("the port by its own name") << false;
    QTest::newRow("a COM name: the search finds the port") << true;
}

void tst_Zq350xUsb::bootPortSelected()
{
    QFETCH(bool, windowsName);
    auto console = std::make_shared<VirtualZQ350XConsole>();
    PtyRunner runner(console);
    QVERIFY(runner.start());
    VirtualSerialCatalogue::addPlainPort(QStringLiteral("/dev/ttyS0"));
    // The catalogue holds a plain port and a USB port with the boot VID:PID; the search must pick
    // the USB one.
    VirtualSerialCatalogue::addUsbPort(runner.portName(), 0x8888, 0xCDC0);
    // COM7 matches no port, so only a search by VID:PID can find the console.
    const QString device = windowsName ? QStringLiteral("COM7") : runner.portName();

    const UsbCase c = plainCase(zq350xImage(6000, true, 11));
    engine->loadFirmware(c.image);
    QVERIFY(engine->setParameters(usbLinkParam(device, QStringLiteral("ZQ3506"), 0, 0, 115200)));
    engine->startUpdate();
    QVERIFY(waitUntilIdle(engine, kRunTimeoutMs));
    // No HID step, not even the FlashBoot check of the tagged image.
    QCOMPARE(hidfake::openCalls(), 0);
    checkSuccess(c, runner, *console);
}

void tst_Zq350xUsb::crcRequestResendsTheBlock()
{
    VirtualZQ350XConsole::Knobs knobs;
    // The console answers block 3 with 'C' once, which asks for that block again.
    knobs.crcRequestBlock = 3;
    Zq350xUsbChip dev(knobs);
    const hidfake::HidIdentity id = zq350xAppIdentity();
    const UsbCase c = plainCase(zq350xImage(6000, false, 12));
    engine->loadFirmware(c.image);
    QVERIFY(engine->setParameters(
        usbLinkParam(id.path, QStringLiteral("ZQ3503N"), id.vid, id.pid, 115200)));
    engine->startUpdate();
    QVERIFY(waitUntilIdle(engine, kRunTimeoutMs));
    checkSuccess(c, *dev.app.bootRunner(), *dev.console);

    // Block 3 went twice: first answered 'C', then ACK.
    const Zq350xConsoleRecord rec = Zq350xConsoleRecord::of(*dev.app.bootRunner(), *dev.console);
    QList<int> numbers;
    QByteArray answers;
    for (const auto &b : rec.blocks) {
        numbers.append(b.number);
        answers.append(b.answer);
    }
    // The sequence is header 0, data blocks 1 to 6 for 6000 bytes with block 3 sent twice, then
    // the end-of-batch block numbered 0.
    QCOMPARE(numbers, (QList<int>{0, 1, 2, 3, 3, 4, 5, 6, 0}));
    // 0x06 is ACK and 0x43 is 'C'.
    QCOMPARE(answers.toHex(), QByteArray("060606430606060606"));
    // STX, number 3 and its complement 0xFC open block 3 twice on the wire.
    QCOMPARE(dev.app.bootRunner()->receivedFromTool().count(QByteArray("\x02\x03\xfc", 3)), 2);
}

void tst_Zq350xUsb::secondBurnRunsAgain()
{
    // A console served on a port that stays: two burns one after the other.
    auto console = std::make_shared<VirtualZQ350XConsole>();
    PtyRunner runner(console);
    QVERIFY(runner.start());
    VirtualSerialCatalogue::addUsbPort(runner.portName(), 0x8888, 0xCDC0);
    for (int run = 0; run < 2; ++run) {
        // Each run gets a new console on the same port, so the record after the loop shows only
        // the second burn.
        runner.setChip(console = std::make_shared<VirtualZQ350XConsole>());
        // Run 0 loads 2500 bytes and run 1 loads 3500 bytes; the check after the loop rebuilds the
        // second image.
        engine->loadFirmware(zq350xImage(2500 + run * 1000, false, quint32(20 + run)));
        QVERIFY(engine->setParameters(
            usbLinkParam(runner.portName(), QStringLiteral("ZQ3503N"), 0, 0, 115200)));
        engine->startUpdate();
        QVERIFY(waitUntilIdle(engine, kRunTimeoutMs));
        // Each burn adds exactly one success.
        QCOMPARE(bed->reporter->successes, run + 1);
    }
    const Zq350xConsoleRecord rec = Zq350xConsoleRecord::of(runner, *console);
    QVERIFY(rec.flash.left(3500) == zq350xImage(3500, false, 21));
    QCOMPARE(rec.declaredSize, qint64(3500));
}

QTEST_GUILESS_MAIN(tst_Zq350xUsb)
#include "tst_zq350x_usb.moc"
