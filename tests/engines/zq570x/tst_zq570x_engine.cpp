// The ZQ570X engine before and around a run: what it shows for an image, the
// image tests, the link choice and its failures before the boot loader is
// reached, the refusals (an image the packet addresses cannot hold, a start
// while a run is in progress) and the version query.
#include "COMPORT.h"
#include "Checksums.h"
#include "EngineTestCase.h"
#include "HidFake.h"
#include "VirtualChipApplication.h"
#include "ZQ570Xboot.h"
#include "Zq570xChipFixture.h"
#include "Zq570xImages.h"

#include <QSerialPort>
#include <QtTest>

namespace {

// The line shown when a run starts; the refusal test counts it to prove a second start began
// nothing.
const QString kStartLine = QStringLiteral("开始更新固件   请等待！！！");

// Overwrites bytes 28..31, the file length word, with `value` little-endian; the image must hold
// at least 32 bytes.
QByteArray withLengthWord(QByteArray img, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        img[28 + i] = char((value >> (8 * i)) & 0xFF);
    return img;
}

} // namespace

// The EngineTest base provides `engine` and the test bed `bed`, whose reporter collects what the
// engine shows.
class tst_Zq570xEngine : public EngineTest<ZQ570Xboot>
{
    Q_OBJECT
public:
    // Registers the resource collection compiled in as `res` before any test runs.
    tst_Zq570xEngine() { Q_INIT_RESOURCE(res); }

private slots:
    void isFoundAsBootInterface();
    void imageFields();
    void imageTests_data();
    void imageTests();
    void linksThatDoNotOpen_data();
    void linksThatDoNotOpen();
    void imageBeyondAddressFieldIsRefused();
    void startWhileRunningIsRefused();
    void eraseDoesNothing();
    void versionQuery();
    void versionQueryElsewhere_data();
    void versionQueryElsewhere();
};

void tst_Zq570xEngine::isFoundAsBootInterface()
{
    // qobject_cast to an interface goes through the meta-object, so this passes only if the engine
    // declares BootInterface to Qt, not just inherits it in C++.
    QObject *object = engine;
    QVERIFY(qobject_cast<BootInterface *>(object) != nullptr);
    QVERIFY(object->inherits("ZQ570Xboot"));
}

void tst_Zq570xEngine::imageFields()
{
    const QByteArray image = zq570xImage(5000, "ZQ5700");
    engine->loadFirmware(image);
    QCOMPARE(bed->reporter->size, QStringLiteral("5000"));
    // Image bytes 16..23 shown as spaced hex: "ZQ5700" and its two NUL pads give 5a 51 35 37 30 30
    // 00 00.
    QCOMPARE(bed->reporter->chipNum, QStringLiteral("5a 51 35 37 30 30 00 00"));
    // The CRC shown is the whole file's crc32 in lower-case hex, without leading zeros.
    QCOMPARE(bed->reporter->crc, QString::number(crc32(image), 16));
    QVERIFY(bed->reporter->lines.isEmpty());
    // Nothing is tested on loading: a short file still shows what it has.
    engine->loadFirmware(QByteArray("\x01\x02", 2));
    QCOMPARE(bed->reporter->size, QStringLiteral("2"));
    // Two bytes hold nothing at 16..23, so the chip number stays empty while the size still shows.
    QCOMPARE(bed->reporter->chipNum, QString());
    QVERIFY(bed->reporter->lines.isEmpty());
}

void tst_Zq570xEngine::imageTests_data()
{
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<QString>("chipNum");
    QTest::addColumn<bool>("compareChip");
    QTest::addColumn<QStringList>("lines"); // empty: accepted
    const QStringList sizeError{QStringLiteral("文件大小与bin文件中文件大小关系错误")};
    const QByteArray good = zq570xImage(4000);
    QTest::newRow("good, model compared") << good << "ZQ4602" << true << QStringList();
    QTest::newRow("good, model not compared") << good << "ZQ5700" << false << QStringList();
    QByteArray untagged = good;
    // Changing byte 3 spoils the 16-byte tag, which gives only the tag line even with the model
    // compared.
    untagged[3] = 'x';
    QTest::newRow("tag missing") << untagged << "ZQ4602" << true
                                 << QStringList{QStringLiteral("bin文件错误")};
    QTest::newRow("other model") << good << "ZQ5700" << true
                                 << QStringList{QStringLiteral("ZQ5700  ZQ4602"),
                                                QStringLiteral(
                                                    "选择的芯片型号与bin文件中芯片型号关系错误")};
    QTest::newRow("model compared case-sensitively")
        << good << "zq4602" << true
        << QStringList{QStringLiteral("zq4602  ZQ4602"),
                       QStringLiteral("选择的芯片型号与bin文件中芯片型号关系错误")};
    QTest::newRow("empty model text passes")
        << zq570xImage(4000, QByteArray(8, '\0')) << "ZQ5700" << true << QStringList();
    // A length word of 3999 in a 4000-byte file fails the size test even with the model not
    // compared.
    QTest::newRow("length word one short")
        << withLengthWord(good, 3999) << "ZQ4602" << false << sizeError;
    // zq570xImage writes only the length bytes that fit, 28..30 of a 31-byte file, so its word
    // cannot match the size.
    QTest::newRow("31 bytes with a tag") << zq570xImage(31) << "ZQ4602" << false << sizeError;
}

void tst_Zq570xEngine::imageTests()
{
    QFETCH(QByteArray, image);
    QFETCH(QString, chipNum);
    QFETCH(bool, compareChip);
    QFETCH(QStringList, lines);
    engine->loadFirmware(image);
    // Only the image and parameters are tested here; no run is started, so the engine must stay
    // idle.
    BootParam p = serialLinkParam(QStringLiteral("/dev/null"), chipNum, 115200);
    p.compareChip = compareChip;
    QCOMPARE(engine->setParameters(p), lines.isEmpty());
    QCOMPARE(bed->reporter->lines, lines);
    QVERIFY(!engine->isBusy());
}

void tst_Zq570xEngine::linksThatDoNotOpen_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("line");
    QTest::newRow("USB device missing") << "USB"
                                        << "/dev/hidraw-none"
                                        << "USB 通信接口打开失败";
    QTest::newRow("serial port missing") << "串口"
                                         << "/dev/zq-no-such-tty"
                                         << "串口接口打开失败";
    // Link names are compared exactly: "usb" is not taken for "USB" and gives the interface error.
    QTest::newRow("lower-case usb") << "usb"
                                    << "/dev/hidraw-none"
                                    << "接口错误";
    QTest::newRow("USB_CDC is not this engine's") << "USB_CDC"
                                                  << "x"
                                                  << "接口错误";
}

void tst_Zq570xEngine::linksThatDoNotOpen()
{
    QFETCH(QString, link);
    QFETCH(QString, device);
    QFETCH(QString, line);
    engine->loadFirmware(zq570xImage(3000));
    BootParam p = serialLinkParam(device, QStringLiteral("ZQ4602"), 115200);
    p.interfaceName = link;
    // setParameters accepts a link it cannot open; the failure appears only when startUpdate tries
    // it.
    QVERIFY(engine->setParameters(p));
    engine->startUpdate();
    // No run: the line only, nothing counted, no traffic log.
    QVERIFY(!engine->isBusy());
    QCOMPARE(bed->reporter->lines, QStringList{line});
    QCOMPARE(bed->reporter->outcomes(), 0);
    QCOMPARE(bed->reporter->rangeMax, 1u + 27u); // one packet
    // A link that never opens writes no traffic log and leaves the serial port closed.
    QVERIFY(trafficLogFiles().isEmpty());
    QVERIFY(!bed->com->serialPort->isOpen());
}

void tst_Zq570xEngine::imageBeyondAddressFieldIsRefused()
{
    Zq570xSerialChip dev;
    QVERIFY(dev.runner.start());
    const int size = 0xE80000 + 1; // packet 1856 would need address 0x1000000
    engine->loadFirmware(zq570xImage(size));
    QVERIFY(engine->setParameters(
        serialLinkParam(dev.runner.portName(), QStringLiteral("ZQ4602"), 115200)));
    engine->startUpdate();

    QVERIFY(!engine->isBusy());
    QCOMPARE(bed->reporter->lines.size(), 1);
    // The refusal names the limit 0xE80000 in decimal, the most image bytes the addresses can
    // carry.
    QVERIFY(bed->reporter->lines.first().contains(QString::number(0xE80000)));
    QCOMPARE(bed->reporter->outcomes(), 0);
    QVERIFY(!bed->com->serialPort->isOpen());
    // Waiting 50 ms lets late writes reach the pty, so zero bytes there means nothing went out at
    // all.
    QTest::qWait(50);
    QCOMPARE(dev.runner.bytesFromTool(), quint64(0));
}

void tst_Zq570xEngine::startWhileRunningIsRefused()
{
    VirtualZQ570XChip::Knobs knobs;
    knobs.silentFrom = VirtualZQ570XChip::Step::Handshake; // the run stays in state 1
    Zq570xSerialChip dev(knobs);
    QVERIFY(dev.runner.start());
    const QByteArray image = zq570xImage(9000);
    engine->loadFirmware(image);
    const BootParam p = serialLinkParam(dev.runner.portName(), QStringLiteral("ZQ4602"), 921600);
    QVERIFY(engine->setParameters(p));
    engine->startUpdate();
    QVERIFY(engine->isBusy());
    // Waiting for the first bytes at the chip ensures the run is underway before the refusals are
    // tried.
    QVERIFY(QTest::qWaitFor([&] { return dev.runner.bytesFromTool() > 0; }, 5000));

    // A second start, a restore, a new file or new parameters: each refused
    // with a line, the run goes on with its own image and port.
    const int before = bed->reporter->lines.size();
    // Calls go through BootInterface, the way a caller holding only the interface would make them.
    BootInterface *boot = engine;
    boot->startUpdate();
    boot->restoreFlash(p);
    boot->loadFirmware(zq570xImage(100));
    QVERIFY(!boot->setParameters(p));
    const QStringList refusals = bed->reporter->lines.mid(before);
    QCOMPARE(refusals.size(), 4);
    for (const QString &line : refusals)
        QCOMPARE(line, QStringLiteral("正在更新固件，请等待本次更新结束后再操作"));
    // The size still reads 9000: the 100-byte file was not loaded over the running image.
    QCOMPARE(bed->reporter->size, QStringLiteral("9000"));
    QCOMPARE(bed->reporter->lines.count(kStartLine), 1);
    // The port stays open for the run in progress.
    QVERIFY(bed->com->serialPort->isOpen());

    // With the chip silent from the handshake on, the run ends as one failure.
    QVERIFY(waitUntilIdle(engine, 60000));
    QCOMPARE(bed->reporter->failures, 1);
    QCOMPARE(bed->reporter->lines.last(), QStringLiteral("1"));
}

void tst_Zq570xEngine::eraseDoesNothing()
{
    const hidfake::HidIdentity id = zq4602AppIdentity();
    VirtualChipApplication app(id);
    app.plug();
    BootInterface *boot = engine;
    // eraseFlash shows nothing, opens no HID device and sends the application no report.
    boot->eraseFlash(usbLinkParam(id.path, QStringLiteral("ZQ4602"), id.vid, id.pid, 115200));
    QVERIFY(bed->reporter->lines.isEmpty());
    QCOMPARE(hidfake::openCalls(), 0);
    QVERIFY(app.appDevice()->outputReports().isEmpty());
    QVERIFY(!engine->isBusy());
}

void tst_Zq570xEngine::versionQuery()
{
    const hidfake::HidIdentity id = zq4602AppIdentity();
    VirtualChipApplication app(id);
    // The text is served from index 5 of type 0x52, which the engine's four requests read back and
    // show as one line.
    app.setTextAtIndex(0x52, 5, "V3.1.4-zq");
    app.plug();
    engine->queryVersion(usbLinkParam(id.path, QStringLiteral("ZQ4602"), id.vid, id.pid, 0));
    QCOMPARE(bed->reporter->lines, QStringList{QStringLiteral("版本号 : V3.1.4-zq")});
    // Four requests for the indexes 5..8 of type 0x52.
    const QList<QByteArray> out = app.appDevice()->outputReports();
    QCOMPARE(out.size(), 4);
    for (int i = 0; i < 4; ++i) {
        // Each request starts with 0x4B, carries its index in byte 1 and the type 0x52 in byte 5.
        QCOMPARE(quint8(out[i][0]), quint8(0x4B));
        QCOMPARE(quint8(out[i][1]), quint8(5 + i));
        QCOMPARE(quint8(out[i][5]), quint8(0x52));
    }
    // A version query leaves the application running: no boot switch was asked.
    QVERIFY(!app.switchRequested());
}

void tst_Zq570xEngine::versionQueryElsewhere_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("device");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("device gone") << "USB"
                                 << "/dev/hidraw-none"
                                 << QStringList{QStringLiteral("查询版本号失败 :设备无法打开 ")};
    // On the serial link the query is not made: no line and no report, even though the path names
    // the live application.
    QTest::newRow("serial link") << "串口"
                                 << "/dev/hidraw-zq4602" << QStringList();
}

void tst_Zq570xEngine::versionQueryElsewhere()
{
    QFETCH(QString, link);
    QFETCH(QString, device);
    QFETCH(QStringList, lines);
    const hidfake::HidIdentity id = zq4602AppIdentity();
    VirtualChipApplication app(id);
    app.setTextAtIndex(0x52, 5, "V3");
    app.plug();
    BootParam p = usbLinkParam(device, QStringLiteral("ZQ4602"), id.vid, id.pid, 0);
    p.interfaceName = link;
    engine->queryVersion(p);
    QCOMPARE(bed->reporter->lines, lines);
    QVERIFY(app.appDevice()->outputReports().isEmpty());
}

QTEST_GUILESS_MAIN(tst_Zq570xEngine)
#include "tst_zq570x_engine.moc"
