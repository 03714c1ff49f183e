// Serial updates that go wrong: an answer other than ACK ends the run at once
// (not counted, nothing saved), a loader that stops answering ends it by the
// watchdog (counted, traffic log saved), a loader that never answers the sync
// bytes, and one that vanishes. Never a success.
#include "COMPORT.h"
#include "EngineTestCase.h"
#include "ZQ350Xboot.h"
#include "Zq350xChipFixture.h"
#include "Zq350xImages.h"

#include <QSerialPort>
#include <QtTest>

using Step = VirtualZQ350XUartLoader::Step;
// Registers Step with the meta-type system so it can serve as a test data column.
Q_DECLARE_METATYPE(VirtualZQ350XUartLoader::Step)

namespace {

constexpr int kRunTimeoutMs = 30000;

} // namespace

// Each test drives one failing serial run against a virtual loader set up by its knobs, then
// checks how the engine ends the run.
class tst_Zq350xUartFailures : public EngineTest<ZQ350Xboot>
{
    Q_OBJECT
private slots:
    void answerWithoutAck_data();
    void answerWithoutAck();
    void silentFromStep_data();
    void silentFromStep();
    void noAnswerToSync();
    void loaderVanishesMidTransfer();

private:
    void start(Zq350xUartChip &dev, const QByteArray &image);
    void checkTimeoutFailure();
};

// Every run here uses the serial link, ZQ3503N, rate 921600 and no erase-all. A failed QVERIFY
// returns only from this helper, but the test is already marked failed.
void tst_Zq350xUartFailures::start(Zq350xUartChip &dev, const QByteArray &image)
{
    QVERIFY(dev.runner.start());
    engine->loadFirmware(image);
    QVERIFY(engine->setParameters(
        serialLinkParam(dev.runner.portName(), QStringLiteral("ZQ3503N"), 921600)));
    engine->startUpdate();
    QVERIFY(engine->isBusy());
}

// These checks are shared by runs the watchdog ends: one counted failure, no driver removal, the
// timeout line last and the port closed. The saved traffic log must begin with the first sync byte
// and end its lines with a bare \n.
void tst_Zq350xUartFailures::checkTimeoutFailure()
{
    RecordingReporter &rep = *bed->reporter;
    QVERIFY2(rep.failures == 1, qPrintable(rep.lines.join('\n')));
    QCOMPARE(rep.successes, 0);
    QCOMPARE(rep.devconCalls, 0);
    QCOMPARE(rep.lines.last(), QStringLiteral("更新固件失败  超时"));
    QVERIFY(!bed->com->serialPort->isOpen());
    const QString saved = onlyTrafficLogText();
    QVERIFY2(saved.startsWith(QStringLiteral("TX : 80\n")), qPrintable(saved.left(200)));
    QVERIFY(!saved.contains('\r'));
}

void tst_Zq350xUartFailures::answerWithoutAck_data()
{
    QTest::addColumn<bool>("noise");
    QTest::addColumn<int>("rejectFrame");
    QTest::addColumn<int>("state");
    // Noise during a reset at 300 ms ends the run while it is still syncing, in state 0, before
    // any baud command. Refusing frame 2 ends the run in state 2, after three frames.
    QTest::newRow("noise while the chip is reset") << true << -1 << 0;
    QTest::newRow("frame 2 refused") << false << 2 << 2;
}

void tst_Zq350xUartFailures::answerWithoutAck()
{
    QFETCH(bool, noise);
    QFETCH(int, rejectFrame);
    QFETCH(int, state);
    VirtualZQ350XUartLoader::Knobs knobs;
    knobs.noiseAtReset = noise;
    knobs.resetAfterMs = noise ? 300 : 0;
    knobs.rejectFrame = rejectFrame;
    Zq350xUartChip dev(knobs);
    start(dev, zq350xImage(6000, false));
    QVERIFY(waitUntilIdle(engine, kRunTimeoutMs));

    RecordingReporter &rep = *bed->reporter;
    QCOMPARE(rep.lines.last(), QStringLiteral("更新固件失败"));
    // A refused answer counts as neither a success nor a failure.
    QCOMPARE(rep.outcomes(), 0); // not counted
    QVERIFY(trafficLogFiles().isEmpty());
    QVERIFY(!bed->com->serialPort->isOpen());
    QCOMPARE(ZQ350Xboot::currentUartState(), state);

    const Zq350xUartRecord rec = Zq350xUartRecord::of(dev.runner, *dev.chip);
    // The noise row never reached the baud command or any frame. The refusal row got frames 0 to 2
    // and no final command.
    if (noise) {
        QCOMPARE(rec.commandedBaud, 0);
        QVERIFY(rec.frames.isEmpty());
    } else {
        QCOMPARE(rec.frames.size(), 3);
        QVERIFY(rec.finals.isEmpty());
    }
}

void tst_Zq350xUartFailures::silentFromStep_data()
{
    QTest::addColumn<Step>("silentFrom");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("lastTx");
    QTest::addColumn<int>("ackEverySyncMs");
    // Each row silences the loader from one step on, and the state is that step's number. lastTx
    // is the last line the tool sent; it ends in \n only where the whole line is known, since
    // frame lines go on with their data.
    QTest::newRow("baud command") << Step::Baud << 1 << "TX : 81 00 10 0e 00\n" << -1;
    QTest::newRow("data frame") << Step::Data << 2 << "TX : 8c 00 00 00 00 00 04 00 00" << -1;
    QTest::newRow("closing frame") << Step::Closing << 3 << "TX : 8c 00 ff 03 00 00 01 00 00"
                                   << -1;
    QTest::newRow("final command 1") << Step::Final1 << 4 << "TX : 82\n" << -1;
    // The answers to sync bytes still on their way must not stand in for the
    // answers of later steps: 0x82 unanswered is still a failure.
    QTest::newRow("final command 1, every sync byte acknowledged late")
        << Step::Final1 << 4 << "TX : 82\n" << 15;
    QTest::newRow("baud command, every sync byte acknowledged late")
        << Step::Baud << 1 << "TX : 81 00 10 0e 00\n" << 15;
}

void tst_Zq350xUartFailures::silentFromStep()
{
    QFETCH(Step, silentFrom);
    QFETCH(int, state);
    QFETCH(QString, lastTx);
    QFETCH(int, ackEverySyncMs);
    VirtualZQ350XUartLoader::Knobs knobs;
    knobs.silentFrom = silentFrom;
    knobs.ackEverySyncMs = ackEverySyncMs;
    Zq350xUartChip dev(knobs);
    start(dev, zq350xImage(3000, false));
    QVERIFY(waitUntilIdle(engine, kRunTimeoutMs));
    checkTimeoutFailure();
    QCOMPARE(ZQ350Xboot::currentUartState(), state);
    QVERIFY2(onlyTrafficLogText().contains(lastTx), qPrintable(onlyTrafficLogText().right(300)));
    // A run that stalls before the end never sends the last command, 0x83.
    QVERIFY(!onlyTrafficLogText().contains(QStringLiteral("TX : 83")));
}

void tst_Zq350xUartFailures::noAnswerToSync()
{
    VirtualZQ350XUartLoader::Knobs knobs;
    knobs.silentFrom = Step::Sync;
    Zq350xUartChip dev(knobs);
    QElapsedTimer clock;
    clock.start();
    start(dev, zq350xImage(3000, false));
    QVERIFY(waitUntilIdle(engine, kRunTimeoutMs));
    checkTimeoutFailure();
    // The run is still in the sync state.
    QCOMPARE(ZQ350Xboot::currentUartState(), 0);
    // 500 sync bytes, 10 ms apart, and nothing else. The engine is done when it wrote the last
    // ones; they may still be crossing the paced line.
    QTRY_COMPARE_WITH_TIMEOUT(dev.runner.bytesFromTool(), quint64(500), 5000);
    // 500 sync bytes sent 10 ms apart take about 5000 ms; the bound of 4900 leaves 100 ms of
    // slack.
    QCOMPARE(onlyTrafficLogText().count(QStringLiteral("TX : 80\n")), 500);
    QVERIFY(clock.elapsed() >= 4900);
}

void tst_Zq350xUartFailures::loaderVanishesMidTransfer()
{
    VirtualZQ350XUartLoader::Knobs knobs;
    // The loader hangs up after three frames, so the run stops in the data state, 2.
    knobs.vanishAfterFrames = 3;
    Zq350xUartChip dev(knobs);
    start(dev, zq350xImage(8000, false));
    QVERIFY(waitUntilIdle(engine, kRunTimeoutMs));
    QVERIFY(dev.runner.isHungUp());
    checkTimeoutFailure();
    // The report of the lost port must come before the timeout line.
    QVERIFY(bed->reporter->hasInOrder(
        {QStringLiteral("串口连接已断开 (设备已移除?)"), QStringLiteral("更新固件失败  超时")}));
    QCOMPARE(ZQ350Xboot::currentUartState(), 2);
}

QTEST_GUILESS_MAIN(tst_Zq350xUartFailures)
#include "tst_zq350x_uart_failures.moc"
