// The ZQ3806X engine without a boot loader on the line: what it shows for an
// image and what it refuses, the choice of the link by its name, the boot
// switch, and the starts that end before the link is up.
#include "Checksums.h"
#include "EngineTestBed.h"
#include "HidFake.h"
#include "UiSignalEngineTest.h"
#include "VirtualSerialCatalogue.h"
#include "Zq3806xFixture.h"
#include "zq3806xboot.h"

#include <QtTest>

namespace {

// Second line of every start's log, after an empty line; the link-name, boot-switch and boot-mode
// tests all expect the empty line, this line, then one line for the link.
const QString kStart = QStringLiteral("开始更新固件   请等待！！！");
// The only line a start shows when no image with the tag at offset 0 is loaded; rejectedImages
// expects it alone, with no empty line or start line before it.
const QString kNoImage = QStringLiteral("未载入有效的固件文件(zq_pomaro_v5c_f_),无法烧录");

// Builds a USB parameter record whose path names no plugged device, so any device the engine
// reaches is found by its vid and pid; bootSwitchGoesToTheSelectedDevice relies on this, since the
// app it switches lives at another path.
BootParam usbParam(const QString &link, quint16 vid, quint16 pid)
{
    BootParam p;
    p.interfaceName = link;
    p.device = QStringLiteral("/dev/hidraw-selected");
    p.hidPath = p.device;
    p.vid = vid;
    p.pid = pid;
    p.baud = 115200;
    return p;
}

} // namespace

// UiSignalEngineTest supplies engine, the zq3806xboot under test, and bed, whose reporter records
// the lines, progress values, range and outcomes checked below.
class tst_Zq3806xEngine : public UiSignalEngineTest<zq3806xboot>
{
    Q_OBJECT
private slots:
    void isFoundAsBootInterface();
    void queryEraseAndRestoreDoNothing();
    void acceptedImageFields_data();
    void acceptedImageFields();
    void rejectedImages_data();
    void rejectedImages();
    void oversizedImageIsRefused();
    void progressRange_data();
    void progressRange();
    void unknownLinkNames_data();
    void unknownLinkNames();
    void serialPortThatDoesNotOpen();
    void bootSwitchRefused_data();
    void bootSwitchRefused();
    void bootSwitchGoesToTheSelectedDevice_data();
    void bootSwitchGoesToTheSelectedDevice();
    void bootModeDeviceGetsNoSwitch_data();
    void bootModeDeviceGetsNoSwitch();
};

void tst_Zq3806xEngine::isFoundAsBootInterface()
{
    // qobject_cast to BootInterface succeeds only if the class declares that interface, and
    // inherits() checks the class name in its meta-object.
    QObject *object = engine;
    QVERIFY(qobject_cast<BootInterface *>(object) != nullptr);
    QVERIFY(object->inherits("zq3806xboot"));
}

void tst_Zq3806xEngine::queryEraseAndRestoreDoNothing()
{
    const hidfake::HidIdentity id = zq3806xAppIdentity();
    const auto app = hidfake::makeDevice(id);
    hidfake::plug(app);
    // A matching application is plugged under the selected IDs, so an empty result cannot come
    // from a missing device.
    BootParam p = usbParam(QStringLiteral("USB_HID"), id.vid, id.pid);
    BootInterface *boot = engine;
    boot->queryVersion(p);
    boot->eraseFlash(p);
    boot->restoreFlash(p);
    // None of the three calls logs, moves progress, reports an outcome, opens a HID device or
    // leaves the engine busy.
    QVERIFY(bed->reporter->lines.isEmpty());
    QVERIFY(bed->reporter->progress.isEmpty());
    QCOMPARE(bed->reporter->outcomes(), 0);
    QCOMPARE(hidfake::openCalls(), 0);
    QVERIFY(!engine->isBusy());
}

void tst_Zq3806xEngine::acceptedImageFields_data()
{
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<QString>("chip");
    // ZQ3806X is seven bytes, so the eighth byte of the model field at 16..23 is zero and the
    // shown chip stops before it.
    QTest::newRow("model with zero padding") << zq3806xImage(5000) << "ZQ3806X";
    // Eight model bytes leave no zero terminator; the shown chip is all eight.
    QTest::newRow("all 8 bytes of model") << zq3806xImage(3000, "ZQ3806XA") << "ZQ3806XA";
    // At 16 bytes the image ends right after the tag, so there is no model field and the chip
    // shows empty.
    QTest::newRow("16 bytes: tag only") << zq3806xImage(16) << "";
    QByteArray trailing = zq3806xImage(1200);
    // The last four bytes lie outside the CRC, which covers only the first 1196 of these 1200
    // bytes.
    trailing.replace(1196, 4, "\x00\x00\x00\x01", 4);
    QTest::newRow("CRC leaves out the last 4 bytes") << trailing << "ZQ3806X";
}

void tst_Zq3806xEngine::acceptedImageFields()
{
    QFETCH(QByteArray, image);
    QFETCH(QString, chip);
    engine->loadFirmware(image);
    const RecordingReporter &rep = *bed->reporter;
    // Expected CRC: crc32 over all but the last four bytes, printed in base 16 by QString::number,
    // so lower case with no leading zeros.
    QCOMPARE(rep.crc, QString::number(crc32(bytesOf(image), std::size_t(image.size() - 4)), 16));
    QCOMPARE(rep.size, QString::number(image.size()));
    QCOMPARE(rep.chipNum, chip);
    QVERIFY(rep.lines.isEmpty());
    // Rules out upper case and zero padding to eight digits.
    QVERIFY(rep.crc == rep.crc.toLower() && !rep.crc.startsWith('0'));
}

void tst_Zq3806xEngine::rejectedImages_data()
{
    QTest::addColumn<QByteArray>("image");
    // Each row breaks the tag at offset 0 in its own way; the image is rejected whatever follows.
    QByteArray shifted = zq3806xImage(3000);
    shifted.prepend('x');
    QTest::newRow("tag one byte late") << shifted;
    QByteArray upper = zq3806xImage(3000);
    upper[0] = 'Z';
    QTest::newRow("tag in another case") << upper;
    // One byte short of the 16-byte tag.
    QTest::newRow("15 bytes of the tag") << QByteArray("zq_pomaro_v5c_f");
    QTest::newRow("empty") << QByteArray();
    QByteArray other = zq3806xImage(3000);
    // The first 16 bytes become another tag, so the model field and content after them do not make
    // the image acceptable.
    other.replace(0, 16,
                  "ZQ_test\0\0\0\0\0\0\0\0"
                  "1");
    QTest::newRow("a ZQ360X image") << other;
}

void tst_Zq3806xEngine::rejectedImages()
{
    QFETCH(QByteArray, image);
    // An accepted image first: the rejected one must not leave it in place.
    engine->loadFirmware(zq3806xImage(2000));
    bed->reporter->clear();
    // A sentinel: if the rejected load reported a size, it would overwrite this text.
    bed->reporter->size = QStringLiteral("earlier");

    engine->loadFirmware(image);
    RecordingReporter &rep = *bed->reporter;
    // The rejected image shows no size, CRC or chip.
    QCOMPARE(rep.size, QStringLiteral("earlier"));
    QVERIFY(rep.crc.isEmpty() && rep.chipNum.isEmpty());

    // The start is refused with a line of its own; nothing else happens.
    Zq3806xDevice dev(Link::Serial, false);
    // setParameters accepts the serial port; the refusal comes only from startUpdate.
    QVERIFY(engine->setParameters(zq3806xParam(dev, 115200)));
    engine->startUpdate();
    QCOMPARE(rep.lines, QStringList{kNoImage});
    QVERIFY(!engine->isBusy());
    QCOMPARE(rep.outcomes(), 0);
    QVERIFY(rep.progress.isEmpty());
    // Not a byte reached the pty.
    QCOMPARE(dev.pty()->bytesFromTool(), quint64(0));
}

void tst_Zq3806xEngine::oversizedImageIsRefused()
{
    // Frames address the chip in 24 bits from 0x8000: one byte more would
    // wrap around to address 0.
    Zq3806xDevice dev(Link::Serial, false);
    QVERIFY(engine->setParameters(zq3806xParam(dev, 115200)));
    // 0x1000000 - 0x8000 + 1 = 16744449 bytes; the last byte would go to 0x8000 + 16744448 =
    // 0x1000000, which is 0 in 24 bits.
    engine->loadFirmware(zq3806xImage(0x1000000 - 0x8000 + 1));
    // The size is still shown, so the limit is checked at the start, not on load.
    QCOMPARE(bed->reporter->size, QString::number(0x1000000 - 0x8000 + 1));
    engine->startUpdate();
    QCOMPARE(bed->reporter->lines, QStringList{QStringLiteral("固件文件过大,无法烧录")});
    QVERIFY(!engine->isBusy());
    QCOMPARE(bed->reporter->outcomes(), 0);
    QCOMPARE(dev.pty()->bytesFromTool(), quint64(0));
}

void tst_Zq3806xEngine::progressRange_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<uint>("rangeMax");
    // rangeMax is the block count plus 30, blocks being the size rounded up to 1024: 16 and 1024
    // bytes give 1 block and 31, 1025 gives 2 and 32, 65536 gives 64 and 94.
    QTest::newRow("16 bytes: one block") << 16 << 31u;
    QTest::newRow("1024 bytes") << 1024 << 31u;
    QTest::newRow("1025 bytes") << 1025 << 32u;
    QTest::newRow("64 KiB") << 65536 << 94u;
}

void tst_Zq3806xEngine::progressRange()
{
    QFETCH(int, size);
    QFETCH(uint, rangeMax);
    Zq3806xDevice dev(Link::Serial, false, [] {
        VirtualZQ3806XChip::Knobs k;
        // The chip never answers the sync, so the run stays busy and only the start's range and
        // first progress value are seen.
        k.silentFrom = VirtualZQ3806XChip::Step::Sync;
        return k;
    }());
    engine->loadFirmware(zq3806xImage(size));
    QVERIFY(engine->setParameters(zq3806xParam(dev, 115200)));
    engine->startUpdate();
    QVERIFY(engine->isBusy());
    QCOMPARE(bed->reporter->rangeMin, 0u);
    QCOMPARE(bed->reporter->rangeMax, rangeMax);
    QCOMPARE(bed->reporter->progress, QList<uint>{0u});
}

void tst_Zq3806xEngine::unknownLinkNames_data()
{
    QTest::addColumn<QString>("link");
    // Link names are matched exactly and case sensitively; each of these rows falls through to the
    // interface error after the start lines.
    QTest::newRow("USB") << "USB";
    QTest::newRow("lower case usb_hid") << "usb_hid";
    QTest::newRow("USB-CDC") << "USB-CDC";
    QTest::newRow("empty") << "";
}

void tst_Zq3806xEngine::unknownLinkNames()
{
    QFETCH(QString, link);
    engine->loadFirmware(zq3806xImage(2000));
    BootParam p = usbParam(link, 0x5AD7, 0x3806);
    // setParameters does not check the link name; the error comes only from startUpdate.
    QVERIFY(engine->setParameters(p));
    engine->startUpdate();
    QCOMPARE(bed->reporter->lines,
             (QStringList{QString(), kStart, QStringLiteral("烧录接口错误,无法烧录")}));
    QVERIFY(!engine->isBusy());
    // No HID device is opened and no traffic-log file is written for a run that never reached a
    // link.
    QCOMPARE(hidfake::openCalls(), 0);
    QCOMPARE(bed->reporter->outcomes(), 0);
    QVERIFY(trafficLogFiles().isEmpty());
}

void tst_Zq3806xEngine::serialPortThatDoesNotOpen()
{
    engine->loadFirmware(zq3806xImage(2000));
    BootParam p;
    p.interfaceName = QStringLiteral("串口");
    // A path no pty serves, so opening fails at the start.
    p.device = QStringLiteral("/dev/zq-no-such-port");
    p.baud = 115200;
    QVERIFY(engine->setParameters(p));
    engine->startUpdate();
    QCOMPARE(bed->reporter->lines,
             (QStringList{QString(), kStart, QStringLiteral("串口打开失败,无法烧录")}));
    QVERIFY(!engine->isBusy());
    QCOMPARE(bed->reporter->outcomes(), 0);
    QVERIFY(trafficLogFiles().isEmpty());
}

void tst_Zq3806xEngine::bootSwitchRefused_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("line");
    QTest::newRow("CDC") << "USB_CDC"
                         << "切换 CDC 失败";
    QTest::newRow("HID") << "USB_HID"
                         << "切换 HID 失败";
}

void tst_Zq3806xEngine::bootSwitchRefused()
{
    QFETCH(QString, link);
    QFETCH(QString, line);
    // The selected device is gone: it does not open, so no switch goes out.
    engine->loadFirmware(zq3806xImage(2000));
    QVERIFY(engine->setParameters(usbParam(link, 0x5AD7, 0x3806)));
    engine->startUpdate();
    // The run ends right after the failure line: no progress, no outcome, and the engine is idle
    // again.
    QCOMPARE(bed->reporter->lines, (QStringList{QString(), kStart, line}));
    QVERIFY(!engine->isBusy());
    QCOMPARE(bed->reporter->outcomes(), 0);
    QVERIFY(bed->reporter->progress.isEmpty());
    QVERIFY(trafficLogFiles().isEmpty());
}

void tst_Zq3806xEngine::bootSwitchGoesToTheSelectedDevice_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("state");
    QTest::newRow("CDC") << "USB_CDC"
                         << "切换 CDC 成功" << int(zq3806xboot::SearchSerialPort);
    QTest::newRow("HID") << "USB_HID"
                         << "切换 HID 成功" << int(zq3806xboot::SearchHidDevice);
    // An interface name holding both link names takes the CDC path.
    QTest::newRow("both names: CDC wins") << "USB_HID USB_CDC"
                                          << "切换 CDC 成功" << int(zq3806xboot::SearchSerialPort);
}

void tst_Zq3806xEngine::bootSwitchGoesToTheSelectedDevice()
{
    QFETCH(QString, link);
    QFETCH(QString, line);
    QFETCH(int, state);
    // Another device first in the list; the switch goes by the selected IDs.
    hidfake::HidIdentity otherId = zq3806xAppIdentity();
    // Same vendor ID but another PID and path; it must get no report.
    otherId.path = QStringLiteral("/dev/hidraw-other");
    otherId.pid = 0x1111;
    const auto other = hidfake::makeDevice(otherId);
    hidfake::plug(other);
    const auto app = hidfake::makeDevice(zq3806xAppIdentity()); // ignores the switch
    hidfake::plug(app);

    engine->loadFirmware(zq3806xImage(2000));
    QVERIFY(engine->setParameters(usbParam(link, 0x5AD7, 0x3806)));
    engine->startUpdate();
    // As the app ignores the switch, no boot device appears and the engine stays busy in the
    // search state of its link.
    QVERIFY(engine->isBusy());
    QCOMPARE(engine->currentState(), state);
    QCOMPARE(bed->reporter->lines, (QStringList{QString(), kStart, line}));
    // Exactly one output report, the guard code, went to the device whose vid and pid match,
    // though its path differs from the one in the parameters.
    QCOMPARE(app->outputReports(), QList<QByteArray>{QByteArray::fromHex("545a51424f4f54535700")});
    QVERIFY(other->outputReports().isEmpty());
}

void tst_Zq3806xEngine::bootModeDeviceGetsNoSwitch_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("state");
    QTest::newRow("CDC") << "USB_CDC"
                         << "查找 CDC " << int(zq3806xboot::SearchSerialPort);
    QTest::newRow("HID") << "USB_HID"
                         << "查找 HID " << int(zq3806xboot::SearchHidDevice);
}

void tst_Zq3806xEngine::bootModeDeviceGetsNoSwitch()
{
    QFETCH(QString, link);
    QFETCH(QString, line);
    QFETCH(int, state);
    engine->loadFirmware(zq3806xImage(2000));
    // PID FFF8 is the boot-mode ID, so the engine skips the switch and searches at once; the
    // search line ends with a space.
    QVERIFY(engine->setParameters(usbParam(link, 0x5AD7, 0xFFF8)));
    engine->startUpdate();
    QVERIFY(engine->isBusy());
    QCOMPARE(engine->currentState(), state);
    QCOMPARE(bed->reporter->lines, (QStringList{QString(), kStart, line}));
    // No open is attempted on either link, where the switch path of bootSwitchRefused does try to
    // open the selected device.
    QCOMPARE(hidfake::openCalls(), 0);
}

QTEST_GUILESS_MAIN(tst_Zq3806xEngine)
#include "tst_zq3806x_engine.moc"
