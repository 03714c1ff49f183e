// The ZQ360X engine without a chip on the line: what it shows for an image,
// how it refuses what it cannot send, the link choice and its failures before
// the boot loader is reached, and the version query.
#include "COMPORT.h"
#include "Checksums.h"
#include "EngineTestCase.h"
#include "HidFake.h"
#include "HidPort.h"
#include "UsbFake.h"
#include "VirtualChipApplication.h"
#include "ZQ360Xboot.h"
#include "Zq360xChipFixture.h"
#include "Zq360xImages.h"
#include "logHelper.h"

#include <QSerialPort>
#include <QtTest>

namespace {

// Works on a copy of img: writes text at offset and a zero right after it, so offset plus the text
// size must lie inside the image; "V1.2.3" at 448 fills 448..453 and puts the zero at 454.
QByteArray withTextAt(QByteArray img, int offset, const QByteArray &text)
{
    img.replace(offset, text.size(), text);
    img[offset + text.size()] = '\0';
    return img;
}

} // namespace

class tst_Zq360xEngine : public EngineTest<ZQ360Xboot>
{
    Q_OBJECT
private slots:
    void isFoundAsBootInterface();
    void eraseAndRestoreDoNothing();
    void imageFields_data();
    void imageFields();
    void untaggedImageKeepsVersionField();
    void shortImagesAreRefused_data();
    void shortImagesAreRefused();
    void imagesBeyondTheFlashAreRefused_data();
    void imagesBeyondTheFlashAreRefused();
    void progressRangeCoversPaddedImage_data();
    void progressRangeCoversPaddedImage();
    void unknownLinkNames_data();
    void unknownLinkNames();
    void serialPortThatDoesNotOpen();
    void hidDeviceThatDoesNotOpen();
    void usbSwitchFailuresReleaseEverything_data();
    void usbSwitchFailuresReleaseEverything();
    void usbSwitchSendsGuardCodeAndReleases();
    void versionQuery_data();
    void versionQuery();
    void versionQueryOnSerialLinkDoesNothing();
    void versionQueryWithoutDevice();
};

void tst_Zq360xEngine::isFoundAsBootInterface()
{
    // qobject_cast finds the engine as a BootInterface, and inherits checks the class name in its
    // meta-object.
    QObject *object = engine;
    QVERIFY(qobject_cast<BootInterface *>(object) != nullptr);
    QVERIFY(object->inherits("ZQ360Xboot"));
}

void tst_Zq360xEngine::eraseAndRestoreDoNothing()
{
    hidfake::HidIdentity id = zq3601AppIdentity();
    VirtualChipApplication app(id);
    app.plug();
    const BootParam p = usbLinkParam(id.path, QStringLiteral("ZQ3601L"), id.vid, id.pid, 115200);
    BootInterface *boot = engine;
    // With an application plugged in, eraseFlash and restoreFlash show no line, count no outcome,
    // open no HID device, send no report and leave the engine idle.
    boot->eraseFlash(p);
    boot->restoreFlash(p);
    QVERIFY(bed->reporter->lines.isEmpty());
    QCOMPARE(bed->reporter->outcomes(), 0);
    QCOMPARE(hidfake::openCalls(), 0);
    QVERIFY(app.appDevice()->outputReports().isEmpty());
    QVERIFY(!engine->isBusy());
}

void tst_Zq360xEngine::imageFields_data()
{
    // Each row gives the image and what loadFirmware must report: size text, CRC, version (null
    // where the image carries none) and chip number.
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<QString>("size");
    QTest::addColumn<quint32>("crc");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("chip");

    const QByteArray plain = zq360xImage(5000, false, "ZQ_plain", "ZQ3601L");
    // An unknown tag gives no version; size and CRC cover the whole image, and the chip number
    // comes from bytes 16..23.
    QTest::newRow("untagged") << plain << "5000" << crc32(plain) << QString() << "ZQ3601L";

    // The dwp7e tag carries its version at 448 and its own chip number, ZQ3801H, in bytes 16..23.
    const QByteArray dwp =
        withTextAt(zq360xImage(3000, true, "ZQ_dwp7e_flash", "ZQ3801H"), 448, "V1.2.3");
    QTest::newRow("dwp7e") << dwp << "3000" << crc32(dwp) << "V1.2.3"
                           << "ZQ3801H";

    // The gtx5e version sits at 8212, so the image needs more than 8212 + 5 bytes; 9000 leaves
    // room.
    const QByteArray gtx = withTextAt(zq360xImage(9000, false, "ZQ_gtx5e_flash"), 8212, "G-77");
    QTest::newRow("gtx5e") << gtx << "9000" << crc32(gtx) << "G-77"
                           << "ZQ3601L";

    const QByteArray marlow = withTextAt(zq360xImage(5000, false, "ZQ_Marlow"), 4112, "M 9");
    QTest::newRow("Marlow") << marlow << "5000" << crc32(marlow) << "M 9"
                            << "ZQ3601L";

    // A full 16-byte version text has no terminating zero.
    QByteArray pavon = zq360xImage(4000, false, "zq_pavon");
    // 17 characters fill 2072..2088 with no zero; the engine takes 16 of them, so the trailing X
    // is dropped.
    pavon.replace(2072, 17, "0123456789ABCDEFX");
    // For this tag the reported size is the image size minus 4, 4000 − 4 = 3996, and the CRC
    // covers those 3996 bytes.
    QTest::newRow("pavon: CRC and size leave out the last 4 bytes")
        << pavon << "3996" << crc32(bytesOf(pavon), 3996) << "0123456789ABCDEF"
        << "ZQ3601L";

    // The same rule holds with a boot part: 3000 bytes report 2996.
    const QByteArray yvo = withTextAt(zq360xImage(3000, true, "zq_yvo"), 2072, "Y1");
    QTest::newRow("yvo") << yvo << "2996" << crc32(bytesOf(yvo), 2996) << "Y1"
                         << "ZQ3601L";

    // The text is looked for in bytes 0..8 only.
    const QByteArray late = zq360xImage(3000, false, "xxZQ_Marlow");
    // The tag starts at byte 2, past where the engine looks, so the image counts as untagged: null
    // version, full size and CRC.
    QTest::newRow("tag too late") << late << "3000" << crc32(late) << QString() << "ZQ3601L";
}

void tst_Zq360xEngine::imageFields()
{
    QFETCH(QByteArray, image);
    QFETCH(QString, size);
    QFETCH(quint32, crc);
    QFETCH(QString, version);
    QFETCH(QString, chip);
    engine->loadFirmware(image);
    QCOMPARE(bed->reporter->size, size);
    // The CRC is compared as lower-case hex without leading zeros, the form QString::number(crc,
    // 16) yields.
    QCOMPARE(bed->reporter->crc, QString::number(crc, 16));
    QCOMPARE(bed->reporter->softVer, version);
    QCOMPARE(bed->reporter->chipNum, chip);
    // Loading an image shows no line.
    QVERIFY(bed->reporter->lines.isEmpty());
}

void tst_Zq360xEngine::untaggedImageKeepsVersionField()
{
    // A version already shown stays when the new image's tag carries none.
    bed->reporter->softVer = QStringLiteral("earlier");
    engine->loadFirmware(zq360xImage(2000, false, "ZQ_other"));
    QCOMPARE(bed->reporter->softVer, QStringLiteral("earlier"));
}

void tst_Zq360xEngine::shortImagesAreRefused_data()
{
    // Every size here is below 16 bytes.
    QTest::addColumn<int>("size");
    QTest::newRow("empty") << 0;
    QTest::newRow("one byte") << 1;
    QTest::newRow("15 bytes") << 15;
}

void tst_Zq360xEngine::shortImagesAreRefused()
{
    QFETCH(int, size);
    engine->loadFirmware(QByteArray(size, 'a'));
    // The size is still reported for an image that is then refused.
    QCOMPARE(bed->reporter->size, QString::number(size));

    // Even with a link that would open, nothing starts.
    BootParam p = serialLinkParam(QStringLiteral("/dev/null"), QStringLiteral("ZQ3601L"), 115200);
    // setParameters refuses with one line that names the 16-byte minimum.
    QVERIFY(!engine->setParameters(p));
    QCOMPARE(bed->reporter->lines.size(), 1);
    QVERIFY(bed->reporter->lines.first().contains(QStringLiteral("16")));
    // Started anyway, the engine stays idle, opens no port, shows no start line and counts no
    // outcome.
    engine->startUpdate();
    QVERIFY(!engine->isBusy());
    QVERIFY(!bed->com->serialPort->isOpen());
    QVERIFY(!bed->reporter->hasLine(QStringLiteral("开始更新固件   请等待！！！")));
    QCOMPARE(bed->reporter->outcomes(), 0);
}

void tst_Zq360xEngine::imagesBeyondTheFlashAreRefused_data()
{
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<bool>("eraseAll");
    // Empty means the image fits and setParameters accepts it.
    QTest::addColumn<QString>("refusal"); // empty: the image fits
    // Builds the refusal from the size in decimal, the start address in hex written without 0x,
    // and the room in bytes.
    const auto line = [](int size, const char *base, int room) {
        return QStringLiteral("固件文件无效: 长度%1字节超出芯片Flash容量 (自地址0x%2起最多%3字节), "
                              "未开始更新")
            .arg(size)
            .arg(QLatin1String(base))
            .arg(room);
    };
    // Without a boot part the image starts at 0 with 0x40000 bytes of room; with one it starts at
    // 0x8000 with 0x38000; pavon with a boot part starts at 0x10000 with 0x30000. Each start plus
    // room is 0x40000, so one byte past full is refused whatever eraseAll holds.
    QTest::newRow("no boot part, flash full") << zq360xImage(0x40000, false) << true << QString();
    QTest::newRow("no boot part, one byte more")
        << zq360xImage(0x40001, false) << false << line(0x40001, "0", 0x40000);
    QTest::newRow("boot part, flash full") << zq360xImage(0x38000, true) << false << QString();
    QTest::newRow("boot part, one byte more")
        << zq360xImage(0x38001, true) << true << line(0x38001, "8000", 0x38000);
    QTest::newRow("pavon with boot part, flash full")
        << zq360xImage(0x30000, true, "zq_pavon") << true << QString();
    QTest::newRow("pavon with boot part, one byte more")
        << zq360xImage(0x30001, true, "zq_pavon") << false << line(0x30001, "10000", 0x30000);
    // Its 24-bit addresses would wrap round into the boot area.
    QTest::newRow("16 MiB") << zq360xImage(16 << 20, false) << false
                            << line(16 << 20, "0", 0x40000);
}

void tst_Zq360xEngine::imagesBeyondTheFlashAreRefused()
{
    QFETCH(QByteArray, image);
    QFETCH(bool, eraseAll);
    QFETCH(QString, refusal);
    // A live chip on a pty gives a refused run a line it could talk on.
    Zq360xSerialChip dev;
    QVERIFY(dev.runner.start());
    engine->loadFirmware(image);
    const BootParam p =
        serialLinkParam(dev.runner.portName(), QStringLiteral("ZQ3601L"), 115200, eraseAll);
    // setParameters returns true exactly when no refusal is expected.
    QCOMPARE(engine->setParameters(p), refusal.isEmpty());
    if (refusal.isEmpty()) {
        QVERIFY(bed->reporter->lines.isEmpty());
        return; // whole updates up to the end of the flash run elsewhere
    }
    QCOMPARE(bed->reporter->lines, QStringList{refusal});

    // Started all the same, it sends nothing.
    engine->startUpdate();
    // startUpdate shows the same refusal again, so the list holds two identical lines.
    QCOMPARE(bed->reporter->lines, (QStringList{refusal, refusal}));
    QVERIFY(!engine->isBusy());
    QVERIFY(!bed->com->serialPort->isOpen());
    // No progress range is set and no outcome counted.
    QCOMPARE(bed->reporter->rangeCalls, 0);
    QCOMPARE(bed->reporter->outcomes(), 0);
    // After 20 ms the chip has still received no byte.
    QTest::qWait(20);
    QCOMPARE(dev.runner.bytesFromTool(), quint64(0));
}

void tst_Zq360xEngine::progressRangeCoversPaddedImage_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("withBoot");
    QTest::addColumn<bool>("eraseAll");
    // These maxima fit ceil(padded size / 1024) + 14: 1024 bytes give 1 + 14 = 15 and 1025 give 2
    // + 14 = 16; erase-all pads to the end of the flash, so 0x38000 bytes with a boot part give
    // 224 + 14 = 238 and 0x40000 without one give 256 + 14 = 270, and an image already 0x38000
    // long gives 238 too.
    QTest::addColumn<uint>("rangeMax");
    QTest::newRow("1024 bytes") << 1024 << false << false << 15u;
    QTest::newRow("1025 bytes") << 1025 << false << false << 16u;
    QTest::newRow("erase-all with boot part") << 10000 << true << true << 238u;
    QTest::newRow("erase-all without boot part") << 10000 << false << true << 270u;
    QTest::newRow("erase-all, image already full") << 0x38000 << true << true << 238u;
}

void tst_Zq360xEngine::progressRangeCoversPaddedImage()
{
    QFETCH(int, size);
    QFETCH(bool, withBoot);
    QFETCH(bool, eraseAll);
    QFETCH(uint, rangeMax);
    engine->loadFirmware(zq360xImage(size, withBoot));
    BootParam p = serialLinkParam(QString(), QStringLiteral("ZQ3601L"), 115200, eraseAll);
    // With link "none" and no port, startUpdate sets the range and then stops at the link choice.
    p.interfaceName = QStringLiteral("none"); // the range is set before the link is chosen
    QVERIFY(engine->setParameters(p));
    // A second call does not pad twice.
    QVERIFY(engine->setParameters(p));
    engine->startUpdate();
    QCOMPARE(bed->reporter->rangeMin, 0u);
    QCOMPARE(bed->reporter->rangeMax, rangeMax);
}

void tst_Zq360xEngine::unknownLinkNames_data()
{
    // The names differ from the accepted ones only by case, a trailing blank or an underscore, or
    // are empty.
    QTest::addColumn<QString>("link");
    QTest::newRow("lower case") << "usb";
    QTest::newRow("trailing blank") << "USB ";
    QTest::newRow("serial with blank") << "串口 ";
    QTest::newRow("USB_HID") << "USB_HID";
    QTest::newRow("empty") << "";
}

void tst_Zq360xEngine::unknownLinkNames()
{
    QFETCH(QString, link);
    engine->loadFirmware(zq360xImage(2000, false));
    BootParam p = serialLinkParam(QStringLiteral("/dev/null"), QStringLiteral("ZQ3601L"), 115200);
    p.interfaceName = link;
    // setParameters accepts any link name; the refusal comes from startUpdate as a single line,
    // with no HID open and no outcome.
    QVERIFY(engine->setParameters(p));
    engine->startUpdate();
    QCOMPARE(bed->reporter->lines, QStringList{QStringLiteral("接口错误")});
    QVERIFY(!engine->isBusy());
    QCOMPARE(hidfake::openCalls(), 0);
    QCOMPARE(bed->reporter->outcomes(), 0);
}

void tst_Zq360xEngine::serialPortThatDoesNotOpen()
{
    engine->loadFirmware(zq360xImage(2000, false));
    QVERIFY(engine->setParameters(
        serialLinkParam(QStringLiteral("/dev/no-such-port"), QStringLiteral("ZQ3601L"), 115200)));
    engine->startUpdate();
    // A port that does not exist gives one line, leaves the engine idle and saves no traffic log.
    QCOMPARE(bed->reporter->lines, QStringList{QStringLiteral("串口接口打开失败")});
    QVERIFY(!engine->isBusy());
    QCOMPARE(bed->reporter->outcomes(), 0);
    QVERIFY(trafficLogFiles().isEmpty());
}

void tst_Zq360xEngine::hidDeviceThatDoesNotOpen()
{
    engine->loadFirmware(zq360xImage(2000, false));
    QVERIFY(engine->setParameters(usbLinkParam(QStringLiteral("/dev/hidraw-none"),
                                               QStringLiteral("ZQ3601L"), 0x1234, 0x5678, 115200)));
    engine->startUpdate();
    // An HID path with no device gives one line and no outcome.
    QCOMPARE(bed->reporter->lines, QStringList{QStringLiteral("USB 通信接口打开失败")});
    QVERIFY(!engine->isBusy());
    QCOMPARE(bed->reporter->outcomes(), 0);
}

Q_DECLARE_METATYPE(usbfake::Step)

void tst_Zq360xEngine::usbSwitchFailuresReleaseEverything_data()
{
    QTest::addColumn<bool>("deviceAttached");
    // failingStep is the fake libusb step made to fail, stored as an int.
    QTest::addColumn<int>("failingStep"); // -1: none
    QTest::addColumn<QString>("firstLine");
    // With no device attached, opening by vendor and product ID finds nothing and shows the same
    // line as a failing open.
    QTest::newRow("no device") << false << -1 << "Could not open device";
    QTest::newRow("open fails") << true << int(usbfake::Step::Open) << "Could not open device";
    QTest::newRow("claim fails") << true << int(usbfake::Step::Claim)
                                 << "Could not claim_interface";
    QTest::newRow("transfer fails")
        << true << int(usbfake::Step::ControlTransfer) << "turn to cdc fail";
}

void tst_Zq360xEngine::usbSwitchFailuresReleaseEverything()
{
    QFETCH(bool, deviceAttached);
    QFETCH(int, failingStep);
    QFETCH(QString, firstLine);
    if (deviceAttached)
        usbfake::addDevice(0x5AD7, 0x1001);
    if (failingStep >= 0)
        usbfake::failStep(usbfake::Step(failingStep));

    engine->loadFirmware(zq360xImage(2000, false, "ZQ_t", "ZQ3801M"));
    QVERIFY(engine->setParameters(usbLinkParam(QStringLiteral("hid-path"),
                                               QStringLiteral("ZQ3801M"), 0x5AD7, 0x1001, 115200)));
    engine->startUpdate();
    // Each failure shows the failing step's line and then the switch-failed line, and the run goes
    // no further.
    QCOMPARE(bed->reporter->lines, (QStringList{firstLine, QStringLiteral("切换cdc 失败 ")}));
    QVERIFY(!engine->isBusy());
    // Each failure path releases every libusb context, handle and claimed interface.
    QCOMPARE(usbfake::liveContexts(), 0);
    QCOMPARE(usbfake::openHandles(), 0);
    QCOMPARE(usbfake::claimedInterfaces(), 0);
    QCOMPARE(hidfake::openCalls(), 0); // the libusb model never goes through HID
    QCOMPARE(bed->reporter->outcomes(), 0);
}

void tst_Zq360xEngine::usbSwitchSendsGuardCodeAndReleases()
{
    // A device with the application's IDs and no failing step; for ZQ3801M the boot command goes
    // through libusb.
    usbfake::addDevice(0x5AD7, 0x1001);
    engine->loadFirmware(zq360xImage(2000, false, "ZQ_t", "ZQ3801M"));
    QVERIFY(engine->setParameters(usbLinkParam(QStringLiteral("hid-path"),
                                               QStringLiteral("ZQ3801M"), 0x5AD7, 0x1001, 115200)));
    engine->startUpdate();
    // After the switch the engine is still busy, searching for the boot port.
    QVERIFY(engine->isBusy()); // searching for the boot port now
    QCOMPARE(bed->reporter->lines, QStringList{QStringLiteral("开始更新固件   请等待！！！")});

    const QStringList calls = usbfake::calls();
    // The fake's call log is printed if the open by vendor and product ID is missing.
    QVERIFY2(calls.contains(QStringLiteral("libusb_open_device_with_vid_pid 5ad7:1001")),
             qPrintable(calls.join('\n')));
    QVERIFY(calls.contains(QStringLiteral("libusb_set_auto_detach_kernel_driver 1")));
    QVERIFY(calls.contains(QStringLiteral("libusb_claim_interface 4")));
    const auto transfers = usbfake::controlTransfers();
    QCOMPARE(transfers.size(), 1);
    // 0x21 with request 9 is the HID class's SET_REPORT to an interface; wValue 0x0201 names an
    // output report with ID 1, sent to interface 4, the one claimed above, with a 1000 ms
    // time-out.
    QCOMPARE(transfers[0].requestType, quint8(0x21));
    QCOMPARE(transfers[0].request, quint8(9));
    QCOMPARE(transfers[0].value, quint16(0x0201));
    QCOMPARE(transfers[0].index, quint16(4));
    QCOMPARE(transfers[0].timeoutMs, 1000u);
    // The 64-byte payload is report ID 0x01, the same ID as wValue's low byte, then "ZQBOOTSW" in
    // bytes 1..8 and zeros.
    QByteArray expected(64, '\0');
    expected[0] = 0x01;
    expected.replace(1, 8, "ZQBOOTSW");
    QCOMPARE(transfers[0].data.toHex(), expected.toHex());
    // Everything is released right after the transfer, while the run goes on searching.
    QCOMPARE(usbfake::liveContexts(), 0);
    QCOMPARE(usbfake::openHandles(), 0);
    QCOMPARE(usbfake::claimedInterfaces(), 0);
}

void tst_Zq360xEngine::versionQuery_data()
{
    // Each row gives the chip, the first index asked for and the report type byte.
    QTest::addColumn<QString>("chip");
    QTest::addColumn<quint32>("index");
    QTest::addColumn<int>("type");
    QTest::newRow("ZQ3601L") << "ZQ3601L" << 4u << 0x52;
    QTest::newRow("ZQ3600") << "ZQ3600" << 5u << 0x21;
    QTest::newRow("ZQ3601") << "ZQ3601" << 5u << 0x21;
    QTest::newRow("ZQ3600S") << "ZQ3600S" << 5u << 0x21;
    QTest::newRow("ZQ3P21") << "ZQ3P21" << 4u << 0x52;
    QTest::newRow("ZQ3R22") << "ZQ3R22" << 4u << 0x52;
    QTest::newRow("ZQ3801H") << "ZQ3801H" << 6u << 0x52;
    QTest::newRow("ZQ3804S") << "ZQ3804S" << 6u << 0x52;
    QTest::newRow("ZQ3805H") << "ZQ3805H" << 6u << 0x52;
}

void tst_Zq360xEngine::versionQuery()
{
    QFETCH(QString, chip);
    QFETCH(quint32, index);
    QFETCH(int, type);
    hidfake::HidIdentity id;
    id.path = QStringLiteral("/dev/hidraw-app");
    id.vid = 0x5AD7;
    id.pid = 0x1001;
    id.product = QStringLiteral("ZQ app");
    VirtualChipApplication app(id);
    // The application answers requests of this type and index with the text.
    app.setTextAtIndex(quint8(type), index, "V2.0.15-rc");
    app.plug();

    engine->queryVersion(usbLinkParam(id.path, chip, id.vid, id.pid, 0));
    QCOMPARE(bed->reporter->lines, QStringList{QStringLiteral("版本号 : V2.0.15-rc")});
    // Four requests for consecutive indexes.
    const QList<QByteArray> out = app.appDevice()->outputReports();
    // Four output reports ask for consecutive indexes: byte 0 is 0x4B, byte 1 the index (index + 3
    // in the last), byte 5 the type.
    QCOMPARE(out.size(), 4);
    QCOMPARE(quint8(out[0][0]), quint8(0x4B));
    QCOMPARE(quint8(out[0][1]), quint8(index));
    QCOMPARE(quint8(out[3][1]), quint8(index + 3));
    QCOMPARE(quint8(out[0][5]), quint8(type));
}

void tst_Zq360xEngine::versionQueryOnSerialLinkDoesNothing()
{
    // A serial link makes queryVersion show nothing and open no HID device.
    engine->queryVersion(
        serialLinkParam(QStringLiteral("/dev/hidraw-app"), QStringLiteral("ZQ3601L"), 115200));
    QVERIFY(bed->reporter->lines.isEmpty());
    QCOMPARE(hidfake::openCalls(), 0);
}

void tst_Zq360xEngine::versionQueryWithoutDevice()
{
    engine->queryVersion(
        usbLinkParam(QStringLiteral("/dev/none"), QStringLiteral("ZQ3601L"), 1, 2, 0));
    // A path with no device gives the can't-open line.
    QCOMPARE(bed->reporter->lines, QStringList{QStringLiteral("查询版本号失败 :设备无法打开 ")});

    bed->reporter->clear();
    hidfake::HidIdentity id;
    id.path = QStringLiteral("/dev/hidraw-3801m");
    id.vid = 0x5AD7;
    id.pid = 0x1001;
    VirtualChipApplication app(id);
    app.plug();
    // For ZQ3801M the query is answered with the not-supported line and no report goes out.
    engine->queryVersion(usbLinkParam(id.path, QStringLiteral("ZQ3801M"), id.vid, id.pid, 0));
    QCOMPARE(bed->reporter->lines, QStringList{QStringLiteral("查询版本号失败 : 暂不支持 ")});
    QVERIFY(app.appDevice()->outputReports().isEmpty());
}

QTEST_GUILESS_MAIN(tst_Zq360xEngine)
#include "tst_zq360x_engine.moc"
