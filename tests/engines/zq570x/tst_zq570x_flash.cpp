// Whole updates of a virtual ZQ570X boot loader, over a serial port and over
// the boot-mode CDC port after the HID boot command, and the factory restore.
// What counts is what lands in the chip's RAM and flash, the line rate of
// every frame, the pacing, the reports, and that no traffic-log file is
// written on success.
#include "COMPORT.h"
#include "ChipArithmetic.h"
#include "EngineTestCase.h"
#include "VirtualChipApplication.h"
#include "VirtualSerialCatalogue.h"
#include "ZQ570Xboot.h"
#include "Zq570xChipFixture.h"
#include "Zq570xImages.h"
#include "logHelper.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSerialPort>
#include <QtTest>

namespace {

constexpr int kRunTimeoutMs = 90000;
constexpr quint32 kBase = 0x180000;
constexpr int kSector = 4096;

QByteArray resource(const char *path)
{
    QFile f(QString::fromLatin1(path));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

using chipside::le;

int resetsTaken(PtyRunner &runner, const VirtualZQ570XChip &chip)
{
    const auto lock = runner.lockChip();
    return chip.resets();
}

QByteArray oldFlash(quint32 address, int length)
{
    QByteArray out(length, Qt::Uninitialized);
    for (int i = 0; i < length; ++i)
        out[i] = VirtualZQ570XChip::oldFlashByte(address + quint32(i));
    return out;
}

struct Expect
{
    QByteArray flashed; // what must stand at 0x180000, padding included
    qint32 baud = 115200;
    bool usbPacing = false;
    int handshakes = 200;
    bool chipIdShown = true; // the chip's ID came with its sum: its line is logged
};

} // namespace

Q_DECLARE_METATYPE(VirtualZQ570XChip::Knobs)

class tst_Zq570xFlash : public EngineTest<ZQ570Xboot>
{
    Q_OBJECT
public:
    tst_Zq570xFlash() { Q_INIT_RESOURCE(res); }

private slots:
    void serialLink_data();
    void serialLink();
    void serialLinkOnTheBootPortItself_data();
    void serialLinkOnTheBootPortItself();
    void usbLinkAfterHidBootCommand();
    void restore_data();
    void restore();
    void secondBurnRunsAgain();

private:
    void checkSuccess(const Expect &e, PtyRunner &runner, const VirtualZQ570XChip &chip,
                      qint64 elapsedMs);
};

void tst_Zq570xFlash::checkSuccess(const Expect &e, PtyRunner &runner,
                                   const VirtualZQ570XChip &chip, qint64 elapsedMs)
{
    RecordingReporter &rep = *bed->reporter;
    QVERIFY2(rep.successes == 1, qPrintable(rep.lines.join('\n')));
    QCOMPARE(rep.failures, 0);
    QCOMPARE(rep.devconCalls, 1);
    QCOMPARE(ZQ570Xboot::state(), 27);
    QVERIFY(trafficLogFiles().isEmpty());
    QVERIFY(!bed->com->serialPort->isOpen());

    // The reset is the run's last frame and gets no answer: the run may end
    // while the line still carries it.
    QTRY_COMPARE_WITH_TIMEOUT(resetsTaken(runner, chip), 1, 5000);
    const Zq570xChipRecord rec = Zq570xChipRecord::of(runner, chip);
    // RAM: the loader of the resource bundle.
    QCOMPARE(rec.ramLoader, resource(":/res/ram_flashload.bin"));

    // Flash: the image at 0x180000, the rest of its last sector erased, the
    // sectors around it untouched.
    const int sent = e.flashed.size();
    QVERIFY(rec.flash.mid(int(kBase), sent) == e.flashed);
    const int tailEnd = (sent + kSector - 1) / kSector * kSector;
    QVERIFY(rec.flash.mid(int(kBase) + sent, tailEnd - sent) ==
            QByteArray(tailEnd - sent, char(0xFF)));
    QVERIFY(rec.flash.mid(int(kBase) + tailEnd, kSector) ==
            oldFlash(kBase + quint32(tailEnd), kSector));
    QVERIFY(rec.flash.mid(int(kBase) - kSector, kSector) == oldFlash(kBase - kSector, kSector));

    // One packet per 8 KiB, toggles alternating. A late reply (the knob, or
    // a loaded machine) can leave a stale status byte that makes a packet
    // look lost: its repeat must be the packet just written, with its toggle.
    const int packets = (sent + 8191) / 8192;
    QList<VirtualZQ570XChip::FlashPacket> written;
    for (const auto &p : rec.packets) {
        if (p.written) {
            written.append(p);
            continue;
        }
        QVERIFY(!written.isEmpty());
        QCOMPARE(p.address, written.last().address);
        QCOMPARE(p.toggle, written.last().toggle);
    }
    QCOMPARE(written.size(), packets);
    for (int i = 0; i < packets; ++i) {
        QCOMPARE(written[i].toggle, i % 2);
        QCOMPARE(written[i].address, kBase + quint32(i) * 8192);
    }
    QVERIFY2(rec.dropped == 0, rec.dropReasons.join('\n').constData());
    QCOMPARE(rec.handshakes, e.handshakes);
    QCOMPARE(rec.resets, 1);

    // Line rates: 57600 up to "ZPWO", the chosen rate after it.
    QCOMPARE(rec.baudOf(QByteArray("\x1eZQM", 4)), 57600);
    QCOMPARE(rec.baudOf("KSET"), 57600);
    QCOMPARE(rec.baudOf("ZPWO"), 57600);
    QCOMPARE(rec.baudOf("iRAM"), e.baud);
    QCOMPARE(rec.baudOf(QByteArray("xDWN\x00", 5)), e.baud);
    QCOMPARE(rec.baudOf(QByteArray("\xe1RST", 4)), e.baud);

    // The flash digest: over the image from byte 16 on, at 0x180010.
    const QList<QByteArray> payloads = rec.payloads();
    QByteArray flashDigest;
    for (const QByteArray &p : payloads)
        if (p.startsWith(QByteArray("\x96MD5", 4)) && le(p, 4, 4) != 0)
            flashDigest = p;
    QCOMPARE(le(flashDigest, 4, 4), kBase + 16);
    QCOMPARE(le(flashDigest, 8, 4), quint32(sent - 16));

    // Pacing: every frame waits its own time on the line, and the fixed
    // waits come on top; the run cannot have been quicker than that.
    qint64 floorMs = qint64(e.handshakes) * 10 + 80;
    for (const QByteArray &p : payloads)
        floorMs += e.usbPacing ? p.size() * 5 / 1024 : qint64(p.size()) * 10000 / e.baud;
    QVERIFY2(elapsedMs >= floorMs,
             qPrintable(QStringLiteral("%1 < %2").arg(elapsedMs).arg(floorMs)));

    // Progress and the log view.
    QCOMPARE(rep.rangeMax, uint(packets + 27));
    QCOMPARE(rep.progress.last(), uint(packets + 27));
    const QString chipIdLine =
        QStringLiteral("芯片内部型号 :  ") + QString::fromLatin1(e.flashed.mid(16, 8).toHex(' '));
    QVERIFY2(rep.hasInOrder({QStringLiteral("开始更新固件   请等待！！！"), chipIdLine,
                             QStringLiteral("更新固件成功")}) == e.chipIdShown,
             qPrintable(rep.lines.join('\n')));
    QVERIFY(rep.hasInOrder(
        {QStringLiteral("开始更新固件   请等待！！！"), QStringLiteral("更新固件成功")}));
    QVERIFY(!rep.hasLine(QStringLiteral("串口连接已断开 (设备已移除?)")));
    QVERIFY(rep.lines.last().startsWith(QStringLiteral("用时 : ")));
    QVERIFY(rep.lines.last().endsWith(QStringLiteral("ms")));
    QCOMPARE(rep.hasLine(QStringLiteral("请复位芯片")), e.handshakes == 200);
    // The traffic of the run is in the buffer, though not saved.
    QVERIFY(logHelper::logText.startsWith(QStringLiteral("TX : 5a a5 ff 04 00 5d 1e 5a 51 4d")));
}

void tst_Zq570xFlash::serialLink_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<qint32>("baud");
    QTest::addColumn<bool>("compareChip");
    QTest::addColumn<bool>("eraseAll");
    QTest::addColumn<QByteArray>("chipId");
    QTest::addColumn<VirtualZQ570XChip::Knobs>("knobs");
    VirtualZQ570XChip::Knobs plain;
    QTest::newRow("16384 bytes at 115200")
        << 16384 << 115200 << false << false << QByteArray("ZQ4602A") << plain;
    QTest::newRow("16385 bytes at 921600, model compared")
        << 16385 << 921600 << true << false << QByteArray("ZQ4602A") << plain;
    // The chip's own identification goes into the image when not compared.
    QTest::newRow("other chip ID written into the image")
        << 9000 << 460800 << false << false << QByteArray("ZQ5700B\x01", 8) << plain;
    QTest::newRow("erase-all pads to 640 KiB")
        << 20000 << 921600 << false << true << QByteArray("ZQ4602A") << plain;
    // Eight bytes are enough to take the ID; only a ninth, its sum, shows it.
    VirtualZQ570XChip::Knobs idAlone;
    idAlone.chipIdReplyLength = 8;
    QTest::newRow("chip ID without its sum byte")
        << 9000 << 115200 << false << false << QByteArray("ZQ5700C\x03", 8) << idAlone;
    VirtualZQ570XChip::Knobs firstOnly;
    firstOnly.answerEveryHandshake = false;
    QTest::newRow("chip answers the first handshake only")
        << 5000 << 230400 << false << false << QByteArray("ZQ4602A") << firstOnly;
    VirtualZQ570XChip::Knobs late;
    late.replyDelayMs = 35;
    QTest::newRow("every reply 35 ms late")
        << 12000 << 921600 << false << false << QByteArray("ZQ4602A") << late;
    // The answers of the last handshakes, late, in front of the ID: the ID
    // written is the chip's, not shifted by them.
    VirtualZQ570XChip::Knobs lateOks;
    lateOks.lateHandshakeOks = 2;
    QTest::newRow("handshake answers in front of the chip ID")
        << 9000 << 115200 << false << false << QByteArray("ZQ5700B\x01", 8) << lateOks;
    QTest::newRow("handshake answers in front of a chip ID that starts like one")
        << 9000 << 115200 << false << false << QByteArray("\x01ZQ5700D", 8) << lateOks;
    lateOks.chipIdReplyLength = 8;
    QTest::newRow("handshake answers in front of a chip ID without its sum")
        << 9000 << 115200 << false << false << QByteArray("ZQ5700C\x03", 8) << lateOks;
}

void tst_Zq570xFlash::serialLink()
{
    QFETCH(int, size);
    QFETCH(qint32, baud);
    QFETCH(bool, compareChip);
    QFETCH(bool, eraseAll);
    QFETCH(QByteArray, chipId);
    QFETCH(VirtualZQ570XChip::Knobs, knobs);
    Zq570xSerialChip dev(knobs);
    dev.chip->setChipId(chipId);
    QVERIFY2(dev.runner.start(), qPrintable(dev.runner.errorString()));

    const QByteArray image = zq570xImage(size);
    engine->loadFirmware(image);
    BootParam p = serialLinkParam(dev.runner.portName(), QStringLiteral("ZQ4602"), baud, eraseAll);
    p.compareChip = compareChip;
    QVERIFY(engine->setParameters(p));
    QElapsedTimer clock;
    clock.start();
    engine->startUpdate();
    QVERIFY(engine->isBusy());
    QVERIFY(waitUntilIdle(engine, kRunTimeoutMs));

    Expect e;
    e.flashed = asFlashed(eraseAll ? image + QByteArray(0xA0000 - size, char(0xFF)) : image,
                          compareChip ? QByteArray() : chipId);
    e.baud = baud;
    e.chipIdShown = knobs.chipIdReplyLength > 8;
    checkSuccess(e, dev.runner, *dev.chip, clock.elapsed());
}

void tst_Zq570xFlash::serialLinkOnTheBootPortItself_data()
{
    QTest::addColumn<bool>("vanishAfterReset");
    QTest::newRow("port stays") << false;
    // A chip restarts into its application once reset: its boot port goes
    // while the success is being reported.
    QTest::newRow("chip restarts after the reset, its port goes") << true;
}

void tst_Zq570xFlash::serialLinkOnTheBootPortItself()
{
    // "串口" with the chip's boot-mode CDC port: 20 handshakes, USB pacing.
    QFETCH(bool, vanishAfterReset);
    VirtualZQ570XChip::Knobs knobs;
    knobs.vanishAfterReset = vanishAfterReset;
    Zq570xSerialChip dev(knobs);
    QVERIFY(dev.runner.start());
    VirtualSerialCatalogue::addUsbPort(dev.runner.portName(), 0x8888, 0xCDC0);
    const QByteArray image = zq570xImage(20000);
    engine->loadFirmware(image);
    QVERIFY(engine->setParameters(
        serialLinkParam(dev.runner.portName(), QStringLiteral("ZQ4602"), 921600)));
    QElapsedTimer clock;
    clock.start();
    engine->startUpdate();
    QVERIFY(waitUntilIdle(engine, kRunTimeoutMs));
    QTRY_COMPARE_WITH_TIMEOUT(dev.runner.isHungUp(), vanishAfterReset, 5000);

    Expect e;
    e.flashed = asFlashed(image, "ZQ4602A");
    e.baud = 921600;
    e.usbPacing = true;
    e.handshakes = 20;
    checkSuccess(e, dev.runner, *dev.chip, clock.elapsed());
}

void tst_Zq570xFlash::usbLinkAfterHidBootCommand()
{
    auto chip = std::make_shared<VirtualZQ570XChip>();
    const hidfake::HidIdentity id = zq4602AppIdentity();
    VirtualChipApplication app(id);
    app.setBootToSerial(0x8888, 0xCDC0, chip);
    app.setSwitchDelay(450); // a few search ticks find nothing first
    app.plug();

    const QByteArray image = zq570xImage(30000);
    engine->loadFirmware(image);
    QVERIFY(engine->setParameters(
        usbLinkParam(id.path, QStringLiteral("ZQ4602"), id.vid, id.pid, 115200)));
    QElapsedTimer clock;
    clock.start();
    engine->startUpdate();
    QVERIFY(waitUntilIdle(engine, kRunTimeoutMs));
    QVERIFY(app.switchRequested());
    // The boot command carries the guard code.
    QCOMPARE(app.appDevice()->outputReports().value(0).toHex(), QByteArray("545a51424f4f54535700"));

    Expect e;
    e.flashed = asFlashed(image, "ZQ4602A");
    e.usbPacing = true;
    e.handshakes = 20;
    QVERIFY(app.bootRunner());
    checkSuccess(e, *app.bootRunner(), *chip, clock.elapsed());
}

void tst_Zq570xFlash::restore_data()
{
    QTest::addColumn<bool>("usb");
    QTest::addColumn<bool>("eraseAll");
    QTest::newRow("USB") << true << false;
    QTest::newRow("serial port, erase-all") << false << true;
}

void tst_Zq570xFlash::restore()
{
    QFETCH(bool, usb);
    QFETCH(bool, eraseAll);
    const QByteArray restoreImage = resource(":/res/ZQ4602_reset_spi.bin");
    QCOMPARE(restoreImage.size(), 160400);

    // A file loaded before is not what the restore writes.
    engine->loadFirmware(zq570xImage(3000));
    auto chip = std::make_shared<VirtualZQ570XChip>();
    const hidfake::HidIdentity id = zq4602AppIdentity();
    VirtualChipApplication app(id);
    std::unique_ptr<Zq570xSerialChip> dev;
    BootParam p;
    if (usb) {
        app.setBootToSerial(0x8888, 0xCDC0, chip);
        app.plug();
        p = usbLinkParam(id.path, QString(), id.vid, id.pid, 921600, eraseAll);
    } else {
        dev = std::make_unique<Zq570xSerialChip>();
        chip = dev->chip;
        QVERIFY(dev->runner.start());
        p = serialLinkParam(dev->runner.portName(), QString(), 921600, eraseAll);
    }
    QElapsedTimer clock;
    clock.start();
    engine->restoreFlash(p);
    QVERIFY(engine->isBusy());
    QVERIFY(waitUntilIdle(engine, kRunTimeoutMs));

    Expect e;
    e.flashed = asFlashed(eraseAll ? restoreImage + QByteArray(0xA0000 - 160400, char(0xFF))
                                   : restoreImage);
    e.baud = 921600;
    e.usbPacing = usb;
    e.handshakes = usb ? 20 : 200;
    checkSuccess(e, usb ? *app.bootRunner() : dev->runner, *chip, clock.elapsed());
    // Nothing of the file chosen before is shown or tested.
    QCOMPARE(bed->reporter->size, QStringLiteral("3000"));
}

void tst_Zq570xFlash::secondBurnRunsAgain()
{
    Zq570xSerialChip dev;
    QVERIFY(dev.runner.start());
    const BootParam p = serialLinkParam(dev.runner.portName(), QStringLiteral("ZQ4602"), 921600);
    for (int run = 0; run < 2; ++run) {
        // The window loads the file again before every burn.
        engine->loadFirmware(zq570xImage(9000, "ZQ4602A", quint32(run + 7)));
        QVERIFY(engine->setParameters(p));
        engine->startUpdate();
        QVERIFY(waitUntilIdle(engine, kRunTimeoutMs));
        // The reset, unanswered, may still be on the line.
        QTRY_COMPARE_WITH_TIMEOUT(resetsTaken(dev.runner, *dev.chip), run + 1, 5000);
    }
    QCOMPARE(bed->reporter->successes, 2);
    const Zq570xChipRecord rec = Zq570xChipRecord::of(dev.runner, *dev.chip);
    QVERIFY(rec.flash.mid(int(kBase), 9000) == asFlashed(zq570xImage(9000, "ZQ4602A", 8)));
}

QTEST_GUILESS_MAIN(tst_Zq570xFlash)
#include "tst_zq570x_flash.moc"
