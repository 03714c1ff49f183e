// Updates that go wrong after the link is up, and the searches that end
// without a boot loader: what is logged, counted, saved and closed.
#include "COMPORT.h"
#include "Checksums.h"
#include "EngineSupport.h"
#include "EngineTestCase.h"
#include "HidFake.h"
#include "PlusOneChip.h"
#include "VirtualSerialCatalogue.h"
#include "ZQ360Xboot.h"
#include "Zq360xChipFixture.h"
#include "Zq360xImages.h"

#include <QDir>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QtTest>

class tst_Zq360xFailures : public EngineTest<ZQ360Xboot>
{
    Q_OBJECT
private slots:
    void rejectedPacket_data();
    void rejectedPacket();
    void trafficLogFolderThatIsALink();
    void wrongCrcInVerification();
    void leftoverBytesDoNotAnswerNextHandshake();
    void deviceVanishesMidTransfer();
    void chipRestartingAfterReset_data();
    void chipRestartingAfterReset();
    void noHandshakeAnswer();
    void bootPortNeverAppears();
    void bootPortDoesNotOpen();

private:
    void startSerial(Zq360xSerialChip &dev, const QByteArray &image);
    void checkTimeoutFailure(int state);
};

// Starts the chip's pty, loads the image and begins a serial run at 921600 baud; the caller waits
// for the engine to go idle.
void tst_Zq360xFailures::startSerial(Zq360xSerialChip &dev, const QByteArray &image)
{
    QVERIFY(dev.runner.start());
    engine->loadFirmware(image);
    QVERIFY(engine->setParameters(
        serialLinkParam(dev.runner.portName(), QStringLiteral("ZQ3601L"), 921600)));
    engine->startUpdate();
    QVERIFY(engine->isBusy());
}

// Checks the common time-out ending: one failure and no success, no devcon call, the time-out line
// followed by the state as decimal text, exactly one saved traffic log, and the serial port
// closed.
void tst_Zq360xFailures::checkTimeoutFailure(int state)
{
    RecordingReporter &rep = *bed->reporter;
    QVERIFY2(rep.failures == 1, qPrintable(rep.lines.join('\n')));
    QCOMPARE(rep.successes, 0);
    QCOMPARE(rep.devconCalls, 0);
    QCOMPARE(rep.lines.mid(rep.lines.size() - 2),
             (QStringList{QStringLiteral("更新固件失败  超时"), QString::number(state)}));
    QCOMPARE(trafficLogFiles().size(), 1);
    QVERIFY(!bed->com->serialPort->isOpen());
}

void tst_Zq360xFailures::rejectedPacket_data()
{
    QTest::addColumn<bool>("withBoot");
    QTest::addColumn<QString>("line");
    // The line shown for a rejected packet depends on whether the image carries a boot part.
    QTest::newRow("image with boot part") << true << "芯片可能不存在boot";
    QTest::newRow("image without boot part") << false << "烧录错误,请联系技术人员";
}

void tst_Zq360xFailures::rejectedPacket()
{
    QFETCH(bool, withBoot);
    QFETCH(QString, line);
    VirtualZQ360XChip::Knobs knobs;
    // The chip rejects packet 2; its reply appears in the log as RX : 03.
    knobs.rejectPacket = 2;
    Zq360xSerialChip dev(knobs);
    startSerial(dev, zq360xImage(6000, withBoot));
    QVERIFY(waitUntilIdle(engine, 15000));

    checkTimeoutFailure(9);
    QVERIFY(bed->reporter->hasInOrder({line, QStringLiteral("更新固件失败  超时")}));
    // Nothing follows the rejected packet.
    const auto rec = Zq360xChipRecord::of(dev.runner, *dev.chip);
    // Three packets were recorded and no STP command followed the rejection.
    QCOMPARE(rec.packets.size(), 3);
    QVERIFY(!rec.commands.contains(QByteArray("\x96STP", 4)));
    QVERIFY(onlyTrafficLogText().contains(QStringLiteral("RX : 03")));
}

void tst_Zq360xFailures::trafficLogFolderThatIsALink()
{
    // Another user made ./Log a link to a folder of their choosing: the failed
    // run's traffic is not written there, and the log view says why.
    QTemporaryDir elsewhere;
    QVERIFY(elsewhere.isValid());
    // Makes ./Log a link to the temporary folder before the run.
    QVERIFY(plantTrafficLogLink(elsewhere.path()));
    VirtualZQ360XChip::Knobs knobs;
    knobs.rejectPacket = 2;
    Zq360xSerialChip dev(knobs);
    startSerial(dev, zq360xImage(6000, false));
    QVERIFY(waitUntilIdle(engine, 15000));

    RecordingReporter &rep = *bed->reporter;
    QVERIFY2(rep.failures == 1, qPrintable(rep.lines.join('\n')));
    // After the time-out and state lines comes the line saying the log folder is not a folder.
    QCOMPARE(rep.lines.mid(rep.lines.size() - 3),
             (QStringList{QStringLiteral("更新固件失败  超时"), QStringLiteral("9"),
                          trafficLogNotAFolderLine()}));
    // The link's target stays empty, hidden and system entries included.
    QVERIFY(QDir(elsewhere.path())
                .isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden));
    QVERIFY(!bed->com->serialPort->isOpen());
}

void tst_Zq360xFailures::wrongCrcInVerification()
{
    VirtualZQ360XChip::Knobs knobs;
    // The chip's info reply carries a CRC that does not match the image.
    knobs.wrongInfoCrc = true;
    Zq360xSerialChip dev(knobs);
    const QByteArray image = zq360xImage(3000, true);
    startSerial(dev, image);
    QVERIFY(waitUntilIdle(engine, 15000));

    checkTimeoutFailure(12);
    const quint32 crc = crc32(image);
    // The CRC line shows the chip's value, crc + 1, then the expected one in upper-case hex,
    // followed by the check-error and time-out lines.
    QVERIFY(bed->reporter->hasInOrder(
        {QStringLiteral("CRC : %1 %2").arg(upperHex(crc + 1), upperHex(crc)),
         QStringLiteral("校验错误"), QStringLiteral("更新固件失败  超时")}));
    // A failed check resets nothing: no reset line, no ZRST command, no reset counted.
    QVERIFY(!bed->reporter->hasLine(QStringLiteral("复位")));
    const auto rec = Zq360xChipRecord::of(dev.runner, *dev.chip);
    QVERIFY(!rec.commands.contains("ZRST"));
    QCOMPARE(rec.resets, 0);
}

void tst_Zq360xFailures::leftoverBytesDoNotAnswerNextHandshake()
{
    // The failed verification leaves the chip's INF reply (with its 0x78)
    // unconsumed.
    VirtualZQ360XChip::Knobs knobs;
    knobs.wrongInfoCrc = true;
    Zq360xSerialChip dev(knobs);
    startSerial(dev, zq360xImage(3000, true));
    QVERIFY(waitUntilIdle(engine, 15000));
    QCOMPARE(bed->reporter->failures, 1);

    // Next burn on a line whose device answers, but never with 0x78.
    dev.runner.setChip(std::make_shared<PlusOneChip>());
    bed->reporter->clear();
    engine->startUpdate();
    QVERIFY(engine->isBusy());
    // startUpdate shows progress 0; every reply handled shows it again.
    QVERIFY(QTest::qWaitFor([&] { return bed->reporter->progress.size() >= 3; }, 5000));
    // The state stays at 1, so neither the leftover bytes nor the new replies counted as a
    // handshake answer.
    QCOMPARE(ZQ360Xboot::state(), 1);
    QVERIFY2(!bed->reporter->hasLine(QStringLiteral("获取boot 版本号")),
             qPrintable(bed->reporter->lines.join('\n')));
}

void tst_Zq360xFailures::deviceVanishesMidTransfer()
{
    VirtualZQ360XChip::Knobs knobs;
    // The chip disappears after three packets; the run still ends by time-out in state 9.
    knobs.vanishAfterPackets = 3;
    Zq360xSerialChip dev(knobs);
    startSerial(dev, zq360xImage(8000, true));
    QVERIFY(waitUntilIdle(engine, 15000));

    // The loss is shown, the dead port let go at once, and the packet's
    // time-out ends the run as a failure.
    QVERIFY(dev.runner.isHungUp());
    checkTimeoutFailure(9);
    QVERIFY(bed->reporter->hasInOrder(
        {QStringLiteral("串口连接已断开 (设备已移除?)"), QStringLiteral("更新固件失败  超时")}));
}

void tst_Zq360xFailures::chipRestartingAfterReset_data()
{
    QTest::addColumn<bool>("acknowledged");
    QTest::newRow("reset acknowledged, then the port goes") << true;
    QTest::newRow("port gone without the acknowledge") << false;
}

void tst_Zq360xFailures::chipRestartingAfterReset()
{
    QFETCH(bool, acknowledged);
    VirtualZQ360XChip::Knobs knobs;
    // The chip drops off the line after its reset; the unacknowledged row also keeps it silent
    // from the reset step on.
    knobs.vanishAfterReset = true;
    if (!acknowledged)
        knobs.silentFrom = VirtualZQ360XChip::Step::Reset;
    Zq360xSerialChip dev(knobs);
    startSerial(dev, zq360xImage(3000, true));
    QVERIFY(waitUntilIdle(engine, 15000));
    QVERIFY(dev.runner.isHungUp());
    // In both rows the chip saw exactly one reset.
    QCOMPARE(Zq360xChipRecord::of(dev.runner, *dev.chip).resets, 1);
    RecordingReporter &rep = *bed->reporter;
    if (!acknowledged) {
        // Without the acknowledge the run ends by time-out in state 13.
        checkTimeoutFailure(13);
        return;
    }
    // With the acknowledge the run succeeds, the port's loss shows no disconnect line, and no
    // traffic log is saved.
    QVERIFY2(rep.successes == 1, qPrintable(rep.lines.join('\n')));
    QCOMPARE(rep.failures, 0);
    QVERIFY(rep.hasLine(QStringLiteral("更新固件成功   ！！！")));
    QVERIFY(!rep.hasLine(QStringLiteral("串口连接已断开 (设备已移除?)")));
    QVERIFY(trafficLogFiles().isEmpty());
}

void tst_Zq360xFailures::noHandshakeAnswer()
{
    VirtualZQ360XChip::Knobs knobs;
    // The chip never answers a handshake.
    knobs.silentFrom = VirtualZQ360XChip::Step::Handshake;
    Zq360xSerialChip dev(knobs);
    startSerial(dev, zq360xImage(3000, true));
    QVERIFY(waitUntilIdle(engine, 20000));

    RecordingReporter &rep = *bed->reporter;
    // The run ends with the no-answer line, no outcome counted and no traffic log.
    QCOMPARE(rep.lines.last(), QStringLiteral("串口 ShakeHand 无应答数据"));
    QCOMPARE(rep.outcomes(), 0);
    QVERIFY(trafficLogFiles().isEmpty());
    // The port stays open; 1001 handshakes went out.
    QVERIFY(bed->com->serialPort->isOpen());
    // 1001 handshakes of 4 bytes each make 4004 bytes; the further 50 ms show that no more follow.
    QVERIFY(QTest::qWaitFor([&] { return dev.runner.bytesFromTool() >= 1001 * 4; }, 2000));
    QTest::qWait(50);
    QCOMPARE(dev.runner.bytesFromTool(), quint64(1001 * 4));

    // The user was told the update ended: a late answer starts nothing.
    const QStringList shown = rep.lines;
    const QList<uint> progress = rep.progress;
    // Two bytes arrive after the end; the lines, progress, counters and sent bytes must all stay
    // as they were.
    dev.runner.send(QByteArray("\x78\x78", 2));
    QVERIFY(QTest::qWaitFor([&] { return dev.runner.sendQueueEmpty(); }, 2000));
    QTest::qWait(200);
    QCOMPARE(rep.lines, shown);
    QCOMPARE(rep.progress, progress);
    QVERIFY(!engine->isBusy());
    QCOMPARE(dev.runner.bytesFromTool(), quint64(1001 * 4));
    QCOMPARE(rep.outcomes(), 0);
    QVERIFY(trafficLogFiles().isEmpty());
}

void tst_Zq360xFailures::bootPortNeverAppears()
{
    // An application that ignores the boot command.
    hidfake::HidIdentity id;
    id.path = QStringLiteral("/dev/hidraw-deaf");
    id.vid = 0x5AD7;
    id.pid = 0x1001;
    const auto device = hidfake::makeDevice(id);
    hidfake::plug(device);
    VirtualSerialCatalogue::addPlainPort(QStringLiteral("/dev/ttyS0"));
    // Its vendor ID, 0x1234, differs from the 0x8888 of the port bootPortDoesNotOpen finds, so no
    // listed port matches.
    VirtualSerialCatalogue::addUsbPort(QStringLiteral("/dev/ttyACM9"), 0x1234, 0xCDC0);

    engine->loadFirmware(zq360xImage(3000, false));
    QVERIFY(engine->setParameters(
        usbLinkParam(id.path, QStringLiteral("ZQ3601L"), id.vid, id.pid, 115200)));
    QElapsedTimer clock;
    clock.start();
    engine->startUpdate();
    QVERIFY(waitUntilIdle(engine, 20000));

    // The boot command went out with the guard code.
    QCOMPARE(device->outputReports().value(0).toHex(), QByteArray("545a51424f4f54535700"));
    QCOMPARE(bed->reporter->lines.last(), QStringLiteral("未找到串口  超时"));
    QCOMPARE(bed->reporter->outcomes(), 0);
    QVERIFY(trafficLogFiles().isEmpty());
    // The run lasts at least 9500 ms, below the 10000 ms that 100 searches 100 ms apart add up to.
    QVERIFY(clock.elapsed() >= 9500); // 100 searches, 100 ms apart
}

void tst_Zq360xFailures::bootPortDoesNotOpen()
{
    hidfake::HidIdentity id;
    id.path = QStringLiteral("/dev/hidraw-app");
    id.vid = 0x5AD7;
    id.pid = 0x1001;
    hidfake::plug(hidfake::makeDevice(id));
    // The catalogue lists a USB port with IDs 0x8888:0xCDC0 at a path that does not exist, so the
    // search finds it and opening it fails.
    VirtualSerialCatalogue::addUsbPort(QStringLiteral("/dev/zq-no-such-tty"), 0x8888, 0xCDC0);

    engine->loadFirmware(zq360xImage(3000, false));
    QVERIFY(engine->setParameters(
        usbLinkParam(id.path, QStringLiteral("ZQ3601L"), id.vid, id.pid, 115200)));
    engine->startUpdate();
    QVERIFY(waitUntilIdle(engine, 5000));
    // The run ends on the open-failed line with no outcome and no traffic log.
    QCOMPARE(bed->reporter->lines.last(), QStringLiteral("找到串口 打开失败"));
    QCOMPARE(bed->reporter->outcomes(), 0);
    QVERIFY(trafficLogFiles().isEmpty());
}

QTEST_GUILESS_MAIN(tst_Zq360xFailures)
#include "tst_zq360x_failures.moc"
