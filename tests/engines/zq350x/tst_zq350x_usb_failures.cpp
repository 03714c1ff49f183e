// USB updates that go wrong: a console that stops answering at a step (its
// watchdog ends the run: counted, traffic log saved, port closed), a missing
// echo, a NAK that is not answered with a resend, a chip that vanishes, and
// the boot-port searches that end without a console. Never a success.
#include "COMPORT.h"
#include "EngineTestCase.h"
#include "HidFake.h"
#include "VirtualSerialCatalogue.h"
#include "ZQ350Xboot.h"
#include "Zq350xChipFixture.h"
#include "Zq350xImages.h"

#include <QSerialPort>
#include <QtTest>

using Step = VirtualZQ350XConsole::Step;
// Registers the console's Step enum with Qt's meta-type system, which QTest::addColumn<Step> and
// QFETCH need in order to hold it in the row tables of silentFromStep and
// answerAfterAnEndStartsNothing.
Q_DECLARE_METATYPE(VirtualZQ350XConsole::Step)

namespace {

// Upper bound for waitUntilIdle in run; a run that takes longer fails the QVERIFY there instead of
// hanging the test.
constexpr int kRunTimeoutMs = 30000;

} // namespace

class tst_Zq350xUsbFailures : public EngineTest<ZQ350Xboot>
{
    Q_OBJECT
private slots:
    void silentFromStep_data();
    void silentFromStep();
    void missingEcho_data();
    void missingEcho();
    void nakIsNotAnsweredWithAResend();
    void chipVanishesMidTransfer();
    void bootPortDoesNotOpen();
    void bootPortNeverAppears();
    void answerAfterAnEndStartsNothing_data();
    void answerAfterAnEndStartsNothing();

private:
    // Shared ending of every chip-driven case below. A failing QVERIFY inside it returns from run
    // only, so the caller goes on to its own checks with the test already marked failed.
    void run(Zq350xUsbChip &dev, const QByteArray &image, bool eraseAll = false);
    void checkTimeoutFailure(int state);
};

void tst_Zq350xUsbFailures::run(Zq350xUsbChip &dev, const QByteArray &image, bool eraseAll)
{
    // The body never touches dev; the chip serves the run for as long as the caller's object
    // lives.
    Q_UNUSED(dev)
    const hidfake::HidIdentity id = zq350xAppIdentity();
    engine->loadFirmware(image);
    QVERIFY(engine->setParameters(
        usbLinkParam(id.path, QStringLiteral("ZQ3503N"), id.vid, id.pid, 115200, eraseAll)));
    engine->startUpdate();
    // Busy right after startUpdate shows that the run goes on asynchronously; waitUntilIdle then
    // spins until it ends.
    QVERIFY(engine->isBusy());
    QVERIFY(waitUntilIdle(engine, kRunTimeoutMs));
}

// Checks the common time-out ending: exactly one failure, no success, no devcon call, the time-out
// line shown last, the engine's USB state equal to the row's number, the serial port closed, and
// one saved traffic log.
void tst_Zq350xUsbFailures::checkTimeoutFailure(int state)
{
    RecordingReporter &rep = *bed->reporter;
    QVERIFY2(rep.failures == 1, qPrintable(rep.lines.join('\n')));
    QCOMPARE(rep.successes, 0);
    QCOMPARE(rep.devconCalls, 0);
    QCOMPARE(rep.lines.last(), QStringLiteral("更新固件失败  超时"));
    QVERIFY(!rep.hasLine(QStringLiteral("更新固件成功")));
    // currentUsbState is read from the class after the run, so it still holds the value from the
    // step where the run stopped.
    QCOMPARE(ZQ350Xboot::currentUsbState(), state);
    QVERIFY(!bed->com->serialPort->isOpen());
    // The run's traffic is saved: the first key and whatever came back.
    const QString saved = onlyTrafficLogText();
    // The saved log opens with the first byte sent, 7a, and its lines end in '\n' alone, never
    // "\r\n".
    QVERIFY2(saved.startsWith(QStringLiteral("TX : 7a\n")), qPrintable(saved.left(200)));
    QVERIFY(!saved.contains('\r'));
}

void tst_Zq350xUsbFailures::silentFromStep_data()
{
    QTest::addColumn<Step>("silentFrom");
    QTest::addColumn<int>("state");
    // Each row gives the step from which the console falls silent, the state expected, and a line
    // the log must hold; for block 0, EOT and end of batch that line is the last TX, since nothing
    // comes back.
    QTest::addColumn<QString>("lastRx"); // a line the saved log holds
    QTest::newRow("menu") << Step::Menu << 3 << "RX : 71";
    QTest::newRow("receiver start") << Step::Start << 6 << "RX : 30";
    QTest::newRow("block 0") << Step::Header << 5 << "TX : 02 00 ff 7a 71 00 34 30 30 30 00";
    QTest::newRow("data") << Step::Data << 7 << "RX : 06 43";
    QTest::newRow("EOT") << Step::Eot << 8 << "TX : 04";
    QTest::newRow("end of batch") << Step::EndOfBatch << 9 << "TX : 01 00 ff 00 00";
}

void tst_Zq350xUsbFailures::silentFromStep()
{
    QFETCH(Step, silentFrom);
    QFETCH(int, state);
    QFETCH(QString, lastRx);
    VirtualZQ350XConsole::Knobs knobs;
    knobs.silentFrom = silentFrom;
    Zq350xUsbChip dev(knobs);
    run(dev, zq350xImage(4000, false));
    checkTimeoutFailure(state);
    // On a miss the log's last 300 characters are printed, where the expected line would sit.
    QVERIFY2(onlyTrafficLogText().contains(lastRx), qPrintable(onlyTrafficLogText().right(300)));
}

void tst_Zq350xUsbFailures::missingEcho_data()
{
    // Each row names the key whose echo the console withholds and the state the engine stops in.
    QTest::addColumn<char>("key");
    QTest::addColumn<int>("state");
    QTest::newRow("z: before the next search tick") << 'z' << 1;
    QTest::newRow("q") << 'q' << 2;
    QTest::newRow("0") << '0' << 4;
}

void tst_Zq350xUsbFailures::missingEcho()
{
    QFETCH(char, key);
    QFETCH(int, state);
    VirtualZQ350XConsole::Knobs knobs;
    knobs.noEchoFor = key;
    Zq350xUsbChip dev(knobs);
    run(dev, zq350xImage(4000, false));
    checkTimeoutFailure(state);
    // The console got the key; the tool sent nothing after it.
    const QByteArray keys = Zq350xConsoleRecord::of(*dev.app.bootRunner(), *dev.console).keys;
    QVERIFY(keys.endsWith(key));
}

void tst_Zq350xUsbFailures::nakIsNotAnsweredWithAResend()
{
    VirtualZQ350XConsole::Knobs knobs;
    // The console answers block 2 with a NAK; since the tool never resends, the block's time-out
    // ends the run in state 7.
    knobs.nakBlock = 2;
    Zq350xUsbChip dev(knobs);
    const QByteArray image = zq350xImage(5000, false);
    run(dev, image);
    checkTimeoutFailure(7);
    // The log's last entry is the NAK byte as received.
    QVERIFY(onlyTrafficLogText().endsWith(QStringLiteral("RX : 15\n")));

    const Zq350xConsoleRecord rec = Zq350xConsoleRecord::of(*dev.app.bootRunner(), *dev.console);
    // Only block 1 reached the flash: bytes 0..1023 equal the image's first 1024 bytes, while
    // 1024..2047 still read 0xFF because block 2 was NAKed and never sent again.
    QCOMPARE(rec.storedBlocks, 1);
    QCOMPARE(rec.blocks.size(), 3); // block 0, 1, and 2 once
    QVERIFY(rec.flash.left(1024) == image.left(1024));
    QVERIFY(rec.flash.mid(1024, 1024) == QByteArray(1024, char(0xFF)));
    QVERIFY(!rec.batchEnded);
}

void tst_Zq350xUsbFailures::chipVanishesMidTransfer()
{
    VirtualZQ350XConsole::Knobs knobs;
    // The console disappears after three blocks; the runner is then hung up and the run still ends
    // by time-out in state 7.
    knobs.vanishAfterBlocks = 3;
    Zq350xUsbChip dev(knobs);
    run(dev, zq350xImage(8000, false));
    QVERIFY(dev.app.bootRunner()->isHungUp());
    checkTimeoutFailure(7);
    // The disconnect line comes before the time-out line.
    QVERIFY(bed->reporter->hasInOrder(
        {QStringLiteral("串口连接已断开 (设备已移除?)"), QStringLiteral("更新固件失败  超时")}));
}

void tst_Zq350xUsbFailures::bootPortDoesNotOpen()
{
    const hidfake::HidIdentity id = zq350xAppIdentity();
    hidfake::plug(hidfake::makeDevice(id));
    // The catalogue lists a USB port with IDs 0x8888:0xCDC0 at a path that does not exist, so the
    // search finds a port and opening it fails.
    VirtualSerialCatalogue::addUsbPort(QStringLiteral("/dev/zq-no-such-tty"), 0x8888, 0xCDC0);

    engine->loadFirmware(zq350xImage(3000, false));
    QVERIFY(engine->setParameters(
        usbLinkParam(id.path, QStringLiteral("ZQ3503N"), id.vid, id.pid, 115200)));
    engine->startUpdate();
    QVERIFY(waitUntilIdle(engine, 5000));
    QCOMPARE(bed->reporter->lines.last(), QStringLiteral("找到串口 打开失败"));
    // The run ends with no outcome counted and no traffic log written.
    QCOMPARE(bed->reporter->outcomes(), 0);
    QVERIFY(trafficLogFiles().isEmpty());
}

void tst_Zq350xUsbFailures::bootPortNeverAppears()
{
    // An application that ignores the boot command; ports of other IDs only.
    const hidfake::HidIdentity id = zq350xAppIdentity();
    hidfake::plug(hidfake::makeDevice(id));
    VirtualSerialCatalogue::addPlainPort(QStringLiteral("/dev/ttyS0"));
    // This port's product ID, 0xCDC1, differs from the 0xCDC0 of the port bootPortDoesNotOpen
    // finds, so no listed port matches.
    VirtualSerialCatalogue::addUsbPort(QStringLiteral("/dev/ttyACM9"), 0x8888, 0xCDC1);

    engine->loadFirmware(zq350xImage(3000, false));
    QVERIFY(engine->setParameters(
        usbLinkParam(id.path, QStringLiteral("ZQ3503N"), id.vid, id.pid, 115200)));
    QElapsedTimer clock;
    clock.start();
    engine->startUpdate();
    // 120 s leaves headroom over a search that takes about 50 s.
    QVERIFY(waitUntilIdle(engine, 120000));
    QCOMPARE(bed->reporter->lines.last(), QStringLiteral("未找到串口  超时"));
    QCOMPARE(bed->reporter->outcomes(), 0);
    QVERIFY(trafficLogFiles().isEmpty());
    // 100 searches leave 99 gaps of 500 ms between them, so the run lasts at least 99 × 500 =
    // 49500 ms.
    QVERIFY(clock.elapsed() >= 49500); // 100 searches, 500 ms apart
}

void tst_Zq350xUsbFailures::answerAfterAnEndStartsNothing_data()
{
    QTest::addColumn<Step>("silentFrom");
    QTest::addColumn<int>("state");
    // The rows reuse steps and states from silentFromStep, so the first run fails exactly as it
    // does there.
    QTest::newRow("after a time-out awaiting the end of the batch") << Step::EndOfBatch << 9;
    QTest::newRow("after a time-out awaiting a data block's ACK") << Step::Data << 7;
}

// A run ends; the next one stops before its port search (the HID device does
// not open) while the serial port is open on a talking line (another family's
// engine may leave it so). What arrives there belongs to no run: it is neither
// a success nor a revived step.
void tst_Zq350xUsbFailures::answerAfterAnEndStartsNothing()
{
    QFETCH(Step, silentFrom);
    QFETCH(int, state);
    VirtualZQ350XConsole::Knobs knobs;
    knobs.silentFrom = silentFrom;
    Zq350xUsbChip dev(knobs);
    run(dev, zq350xImage(4000, false));
    checkTimeoutFailure(state);

    // A fresh pty opened on the shared COMPORT stands for a line left open and talking.
    PtyRunner line;
    QVERIFY2(line.start(), qPrintable(line.errorString()));
    QVERIFY(bed->com->open(line.portName()));
    const hidfake::HidIdentity id = zq350xAppIdentity();
    // An HID path with no device makes startUpdate fail at once with the USB-open line, before any
    // port search, leaving the engine idle.
    QVERIFY(engine->setParameters(usbLinkParam(QStringLiteral("/dev/hidraw-absent"),
                                               QStringLiteral("ZQ3503N"), id.vid, id.pid, 115200)));
    engine->startUpdate();
    QCOMPARE(bed->reporter->lines.last(), QStringLiteral("USB 通信接口打开失败"));
    QVERIFY(!engine->isBusy());

    // The two bytes are the ones the data row's log shows as "RX : 06 43".
    line.send(QByteArray("\x06\x43", 2));
    // First the pty reports both bytes sent, then the serial port shows them read; the further 200
    // ms give a deferred read its turn.
    QVERIFY(QTest::qWaitFor([&] { return line.bytesToTool() == 2; }, 10000));
    QVERIFY(QTest::qWaitFor([&] { return bed->com->serialPort->bytesAvailable() == 0; }, 10000));
    QTest::qWait(200); // the deferred read
    RecordingReporter &rep = *bed->reporter;
    // The counters are still those of the first run: one failure and no success.
    QCOMPARE(rep.successes, 0);
    QCOMPARE(rep.failures, 1);
    QVERIFY(!rep.hasLine(QStringLiteral("更新固件成功")));
    QVERIFY(!engine->isBusy());
    // Nothing was written back to the line in answer to the bytes.
    QCOMPARE(line.bytesFromTool(), quint64(0));
    // Closes the port this case opened on the shared COMPORT.
    bed->com->close();
}

QTEST_GUILESS_MAIN(tst_Zq350xUsbFailures)
#include "tst_zq350x_usb_failures.moc"
