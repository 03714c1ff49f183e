// The ZQ350X engine before the boot loader is reached: what it shows for an
// image, the link choice and its failures, the FlashBoot check of tagged
// images over HID, and the version query.
#include "COMPORT.h"
#include "Checksums.h"
#include "EngineTestCase.h"
#include "HidFake.h"
#include "HidPort.h"
#include "VirtualChipApplication.h"
#include "ZQ350Xboot.h"
#include "Zq350xChipFixture.h"
#include "Zq350xImages.h"

#include <QSerialPort>
#include <QtTest>

namespace {

// Upper bound for waiting until a full run through the virtual chip ends.
constexpr int kRunTimeoutMs = 30000;

// The memory-read requests (report 0x4B) among a device's output reports.
QList<QByteArray> memoryReads(const hidfake::VirtualHidDevicePtr &device)
{
    QList<QByteArray> out;
    for (const QByteArray &r : device->outputReports()) {
        // Reports come back in the order they were sent, so index 0 is the first read request.
        if (!r.isEmpty() && quint8(r[0]) == 0x4B)
            out.append(r);
    }
    return out;
}

bool sentBootCommand(const hidfake::VirtualHidDevicePtr &device)
{
    for (const QByteArray &r : device->outputReports()) {
        // True when any output report begins with 0x54.
        if (!r.isEmpty() && quint8(r[0]) == 0x54)
            return true;
    }
    return false;
}

} // namespace

class tst_Zq350xEngine : public EngineTest<ZQ350Xboot>
{
    Q_OBJECT
private slots:
    void isFoundAsBootInterface();
    void imageFields_data();
    void imageFields();
    void emptyImageIsRefused();
    void unknownLinkNames_data();
    void unknownLinkNames();
    void serialPortThatDoesNotOpen();
    void hidDeviceThatDoesNotOpen();
    void flashBootCheck_data();
    void flashBootCheck();
    void untaggedImageSkipsFlashBootCheck();
    void headerWatchdog_data();
    void headerWatchdog();
    void versionQuery();
    void versionQueryOnSerialLinkDoesNothing();
    void versionQueryWithoutDevice();
};

void tst_Zq350xEngine::isFoundAsBootInterface()
{
    QObject *object = engine;
    QVERIFY(qobject_cast<BootInterface *>(object) != nullptr);
    QVERIFY(object->inherits("ZQ350Xboot"));
    BootInterface *boot = engine;
    // With empty parameters, erasing and restoring must log nothing and open no HID device.
    boot->eraseFlash(BootParam());
    boot->restoreFlash(BootParam());
    QVERIFY(bed->reporter->lines.isEmpty());
    QCOMPARE(hidfake::openCalls(), 0);
}

void tst_Zq350xEngine::imageFields_data()
{
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<QString>("size");
    QTest::addColumn<QString>("chip");
    QTest::addColumn<QString>("version");

    // zq350xImage puts the chip number at 16..23 and the text V1.4.2 at 2060, followed by a zero
    // byte, so the shown version stops before the zero.
    const QByteArray full = zq350xImage(5000, true);
    QTest::newRow("tagged image") << full << "5000"
                                  << "35 03 00 06 a1 b2 0c d3"
                                  << "V1.4.2";
    // A 20-byte image holds only four chip-number bytes, so only those four are shown and there is
    // no version.
    QTest::newRow("chip number cut short")
        << QByteArray(16, 'a') + QByteArray("\x35\x03\x00\x06", 4) << "20"
        << "35 03 00 06" << QString();
    // Under 16 bytes, no chip number is shown at all.
    QTest::newRow("shorter than the chip number")
        << QByteArray(10, 'a') << "10" << QString() << QString();
    QByteArray utf8 = zq350xImage(3000, false);
    // Sixteen bytes of multi-byte UTF-8 text followed by a zero: the version is decoded as UTF-8
    // up to the zero.
    utf8.replace(2060, 16, QByteArray("版本-7\0zzzzzzzzz", 16));
    QTest::newRow("UTF-8 version up to the zero byte") << utf8 << "3000"
                                                       << "35 03 00 06 a1 b2 0c d3"
                                                       << "版本-7";
    QByteArray long16 = zq350xImage(3000, false);
    // Seventeen bytes with no zero are written, but only sixteen characters are expected, so the
    // version field is capped at 16 bytes.
    long16.replace(2060, 17, "0123456789ABCDEFX");
    QTest::newRow("version of 16 bytes without zero") << long16 << "3000"
                                                      << "35 03 00 06 a1 b2 0c d3"
                                                      << "0123456789ABCDEF";
    // One byte past offset 2060 yields a one-character version.
    QTest::newRow("2061 bytes: one version byte")
        << zq350xImage(2061, false).replace(2060, 1, "V") << "2061"
        << "35 03 00 06 a1 b2 0c d3"
        << "V";
    // At exactly 2060 bytes the version field starts at the end, so the version is empty.
    QTest::newRow("2060 bytes: no version") << zq350xImage(2060, false) << "2060"
                                            << "35 03 00 06 a1 b2 0c d3" << QString();
}

void tst_Zq350xEngine::imageFields()
{
    QFETCH(QByteArray, image);
    QFETCH(QString, size);
    QFETCH(QString, chip);
    QFETCH(QString, version);
    // Presetting softVer shows that loadFirmware overwrites it even with an empty version instead
    // of leaving the old text.
    bed->reporter->softVer = QStringLiteral("earlier");
    engine->loadFirmware(image);
    QCOMPARE(bed->reporter->size, size);
    QCOMPARE(bed->reporter->chipNum, chip);
    // The CRC is shown as lower-case hex without leading zeros.
    QCOMPARE(bed->reporter->crc, QString::number(crc32(image), 16));
    QCOMPARE(bed->reporter->softVer, version);
    QVERIFY(bed->reporter->lines.isEmpty());
}

void tst_Zq350xEngine::emptyImageIsRefused()
{
    engine->loadFirmware(QByteArray());
    // The CRC of an empty image is shown as 0.
    QCOMPARE(bed->reporter->crc, QStringLiteral("0"));
    Zq350xUartChip dev;
    QVERIFY(dev.runner.start());
    // setParameters refuses the empty image. The update that follows must open nothing, send no
    // bytes and move no counter. It may log a refusal but never the start line.
    QVERIFY(!engine->setParameters(
        serialLinkParam(dev.runner.portName(), QStringLiteral("ZQ3503N"), 115200)));
    engine->startUpdate();
    QVERIFY(!engine->isBusy());
    QVERIFY(!bed->com->serialPort->isOpen());
    QCOMPARE(dev.runner.bytesFromTool(), quint64(0));
    QCOMPARE(bed->reporter->outcomes(), 0);
    QVERIFY(!bed->reporter->lines.isEmpty());
    QVERIFY(!bed->reporter->hasLine(QStringLiteral("开始更新固件   请等待！！！")));
}

void tst_Zq350xEngine::unknownLinkNames_data()
{
    QTest::addColumn<QString>("link");
    // Link names must match exactly; each row is a near miss.
    QTest::newRow("lower case") << "usb";
    QTest::newRow("trailing blank") << "USB ";
    QTest::newRow("serial with blank") << "串口 ";
    QTest::newRow("USB_CDC") << "USB_CDC";
    QTest::newRow("empty") << "";
}

void tst_Zq350xEngine::unknownLinkNames()
{
    QFETCH(QString, link);
    engine->loadFirmware(zq350xImage(2000, false));
    // /dev/null is never opened because the link name is checked first.
    BootParam p = serialLinkParam(QStringLiteral("/dev/null"), QStringLiteral("ZQ3503N"), 115200);
    p.interfaceName = link;
    QVERIFY(engine->setParameters(p));
    engine->startUpdate();
    // The interface-error line is the only line logged.
    QCOMPARE(bed->reporter->lines, QStringList{QStringLiteral("接口错误")});
    QVERIFY(!engine->isBusy());
    QVERIFY(!bed->com->serialPort->isOpen());
    QCOMPARE(hidfake::openCalls(), 0);
    QCOMPARE(bed->reporter->outcomes(), 0);
}

void tst_Zq350xEngine::serialPortThatDoesNotOpen()
{
    engine->loadFirmware(zq350xImage(2000, false));
    QVERIFY(engine->setParameters(
        serialLinkParam(QStringLiteral("/dev/no-such-port"), QStringLiteral("ZQ3503N"), 115200)));
    engine->startUpdate();
    QCOMPARE(bed->reporter->lines, QStringList{QStringLiteral("串口接口打开失败")});
    QVERIFY(!engine->isBusy());
    QCOMPARE(bed->reporter->outcomes(), 0);
    // A port that fails to open leaves no traffic-log file.
    QVERIFY(trafficLogFiles().isEmpty());
}

void tst_Zq350xEngine::hidDeviceThatDoesNotOpen()
{
    engine->loadFirmware(zq350xImage(2000, true));
    QVERIFY(engine->setParameters(usbLinkParam(QStringLiteral("/dev/hidraw-none"),
                                               QStringLiteral("ZQ3506"), 0x5AD7, 0x3506, 115200)));
    engine->startUpdate();
    QCOMPARE(bed->reporter->lines, QStringList{QStringLiteral("USB 通信接口打开失败")});
    QVERIFY(!engine->isBusy());
    QCOMPARE(bed->reporter->outcomes(), 0);
}

void tst_Zq350xEngine::flashBootCheck_data()
{
    QTest::addColumn<QByteArray>("chipText"); // empty: the application does not answer
    QTest::addColumn<bool>("present");
    // These three texts count as FlashBoot present. The rows below show that letter case matters
    // and that a different boot text fails.
    QTest::newRow("QRN4C_BOOT") << QByteArray("QRN4C_BOOT_V2") << true;
    QTest::newRow("105") << QByteArray("FB-105") << true;
    QTest::newRow("106") << QByteArray("106") << true;
    QTest::newRow("other case") << QByteArray("qrn4c_boot") << false;
    QTest::newRow("another boot") << QByteArray("FB-104") << false;
    QTest::newRow("no reply") << QByteArray() << false;
}

void tst_Zq350xEngine::flashBootCheck()
{
    QFETCH(QByteArray, chipText);
    QFETCH(bool, present);
    // The fixture plants chipText at 0x801F0 in the application; an empty text plants nothing.
    Zq350xUsbChip dev({}, chipText);
    // A reply delay of -1 stops the application from answering.
    if (chipText.isEmpty())
        dev.app.setReplyDelay(-1);

    const hidfake::HidIdentity id = zq350xAppIdentity();
    engine->loadFirmware(zq350xImage(3000, true));
    QVERIFY(engine->setParameters(
        usbLinkParam(id.path, QStringLiteral("ZQ3506"), id.vid, id.pid, 115200)));
    engine->startUpdate();

    // Four word reads from 0x801F0 on.
    const QList<QByteArray> reads = memoryReads(dev.app.appDevice());
    // Four reads are made whether or not the text is found. Bytes 1 to 5 of the first request are
    // compared with a fixed value.
    QCOMPARE(reads.size(), 4);
    QCOMPARE(reads[0].mid(1, 5).toHex(), QByteArray("f001080008"));
    // When FlashBoot is absent, one failure line is logged. No boot command is sent, no switch
    // happens, no counter moves and no traffic log is written.
    if (!present) {
        QCOMPARE(bed->reporter->lines, QStringList{QStringLiteral("芯片中不存在 FlashBoot  失败")});
        QVERIFY(!engine->isBusy());
        QVERIFY(!sentBootCommand(dev.app.appDevice()));
        QVERIFY(!dev.app.switchRequested());
        QCOMPARE(bed->reporter->outcomes(), 0);
        QVERIFY(trafficLogFiles().isEmpty());
        return;
    }
    // The first line names the found text, decoded as UTF-8.
    QCOMPARE(bed->reporter->lines.value(0),
             QStringLiteral("芯片中存在 FlashBoot  ") + QString::fromUtf8(chipText));
    QVERIFY(dev.app.switchRequested());
    // The run then continues on the boot console the application switches to.
    QVERIFY(waitUntilIdle(engine, kRunTimeoutMs));
    // The log is printed when the check fails, to show where the run stopped.
    QVERIFY2(bed->reporter->successes == 1, qPrintable(bed->reporter->lines.join('\n')));
}

void tst_Zq350xEngine::untaggedImageSkipsFlashBootCheck()
{
    Zq350xUsbChip dev({}, QByteArray());
    const hidfake::HidIdentity id = zq350xAppIdentity();
    engine->loadFirmware(zq350xImage(3000, false));
    QVERIFY(engine->setParameters(
        usbLinkParam(id.path, QStringLiteral("ZQ3503N"), id.vid, id.pid, 115200)));
    engine->startUpdate();
    // An untagged image skips the memory reads, so the very first output report must be the fixed
    // boot-command bytes.
    QVERIFY(memoryReads(dev.app.appDevice()).isEmpty());
    QCOMPARE(dev.app.appDevice()->outputReports().value(0).toHex(),
             QByteArray("545a51424f4f54535700"));
    // This is checked right after startUpdate, before the event loop runs, so only the start line
    // is present.
    QCOMPARE(bed->reporter->lines, QStringList{QStringLiteral("开始更新固件   请等待！！！")});
    QVERIFY(waitUntilIdle(engine, kRunTimeoutMs));
    QCOMPARE(bed->reporter->successes, 1);
}

void tst_Zq350xEngine::headerWatchdog_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("ms");
    // These rows fit a floor of 1000 ms and otherwise size/51.2 rounded down. For example, 51252
    // gives 1001, 0x3FFFF (262143) gives 5119 and 0x80000 (524288) gives 10240.
    QTest::newRow("empty") << 0 << 1000;
    QTest::newRow("51 bytes") << 51 << 1000;
    QTest::newRow("52 bytes") << 52 << 1000;
    QTest::newRow("51200 bytes") << 51200 << 1000;
    QTest::newRow("51252 bytes") << 51252 << 1001;
    QTest::newRow("0x3FFFF bytes") << 0x3FFFF << 5119;
    QTest::newRow("0x80000 bytes") << 0x80000 << 10240;
}

void tst_Zq350xEngine::headerWatchdog()
{
    QFETCH(int, size);
    QFETCH(int, ms);
    QCOMPARE(ZQ350Xboot::headerTimeoutMs(size), ms);
}

void tst_Zq350xEngine::versionQuery()
{
    const hidfake::HidIdentity id = zq350xAppIdentity();
    VirtualChipApplication app(id);
    // The version text is planted at index 3 of 0x21. The four reads step through it, and bytes 1
    // to 5 of the first and last requests are pinned.
    app.setTextAtIndex(0x21, 3, "V3.5.0-b2");
    app.plug();

    BootParam p = usbLinkParam(id.path, QStringLiteral("ZQ3506"), id.vid, id.pid, 0);
    engine->queryVersion(p);
    QCOMPARE(bed->reporter->lines, QStringList{QStringLiteral("版本号 : V3.5.0-b2")});
    const QList<QByteArray> reads = memoryReads(app.appDevice());
    QCOMPARE(reads.size(), 4);
    QCOMPARE(reads[0].mid(1, 5).toHex(), QByteArray("0300000021"));
    QCOMPARE(reads[3].mid(1, 5).toHex(), QByteArray("0600000021"));
    // A version query over HID leaves the serial port closed.
    QVERIFY(!bed->com->serialPort->isOpen());

    // A read that fails: nothing logged.
    bed->reporter->clear();
    // When one read fails, nothing is logged, unlike a device that cannot be opened.
    app.appDevice()->failReads(1);
    engine->queryVersion(p);
    QVERIFY(bed->reporter->lines.isEmpty());
}

void tst_Zq350xEngine::versionQueryOnSerialLinkDoesNothing()
{
    const hidfake::HidIdentity id = zq350xAppIdentity();
    VirtualChipApplication app(id);
    app.plug();
    // On a serial link the query opens nothing, even though a valid HID path is given.
    engine->queryVersion(serialLinkParam(id.path, QStringLiteral("ZQ3506"), 115200));
    QVERIFY(bed->reporter->lines.isEmpty());
    QCOMPARE(hidfake::openCalls(), 0);
}

void tst_Zq350xEngine::versionQueryWithoutDevice()
{
    engine->queryVersion(
        usbLinkParam(QStringLiteral("/dev/none"), QStringLiteral("ZQ3506"), 1, 2, 0));
    // A device that cannot be opened gives exactly one failure line.
    QCOMPARE(bed->reporter->lines, QStringList{QStringLiteral("查询版本号失败 :设备无法打开 ")});
}

// The test runs on a QCoreApplication without a GUI.
QTEST_GUILESS_MAIN(tst_Zq350xEngine)
#include "tst_zq350x_engine.moc"
