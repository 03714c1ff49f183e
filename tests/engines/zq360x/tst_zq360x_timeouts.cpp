// A boot loader that stops answering at a given step: every such update ends
// with the time-out failure of that step (counted, traffic log saved, port
// closed), never with a success.
#include "COMPORT.h"
#include "EngineTestCase.h"
#include "ZQ360Xboot.h"
#include "Zq360xChipFixture.h"
#include "Zq360xImages.h"

#include <QSerialPort>
#include <QtTest>

using Step = VirtualZQ360XChip::Step;
// Registered so that Step can be a QTest data column.
Q_DECLARE_METATYPE(VirtualZQ360XChip::Step)

class tst_Zq360xTimeouts : public EngineTest<ZQ360Xboot>
{
    Q_OBJECT
private slots:
    void silentFromStep_data();
    void silentFromStep();
    void bootVersionReply_data();
    void bootVersionReply();
};

// Each row gives the step from which the chip stays silent, whether the image has a boot part, the
// engine state expected at the time-out, and the last step line logged before the failure.
void tst_Zq360xTimeouts::silentFromStep_data()
{
    QTest::addColumn<Step>("silentFrom");
    QTest::addColumn<bool>("withBoot");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("lastStepLine");
    // The boot-version, key-state and INF steps only run for images with a boot part, so those
    // rows set withBoot.
    QTest::newRow("boot version") << Step::BootVersion << true << 2 << "获取boot 版本号";
    QTest::newRow("key state") << Step::Key << true << 3 << "获取key状态";
    QTest::newRow("chip number") << Step::Chip << false << 4 << "获取芯片型号";
    QTest::newRow("parameters") << Step::Parameters << false << 5 << "设置参数";
    QTest::newRow("clock") << Step::Clock << false << 6 << "切换时钟";
    QTest::newRow("download start (6 s)") << Step::StartDownload << false << 8 << "下载数据";
    QTest::newRow("data") << Step::Data << true << 9 << "下载数据";
    // Time-outs at the download start, during the data and at the closing packet all leave the
    // download line as the last step line.
    QTest::newRow("closing packet") << Step::Closing << false << 10 << "下载数据";
    QTest::newRow("end of data") << Step::EndOfData << true << 11 << "下载数据完成";
    QTest::newRow("verification") << Step::Info << true << 12 << "获取INF";
    QTest::newRow("reset") << Step::Reset << false << 13 << "复位";
}

void tst_Zq360xTimeouts::silentFromStep()
{
    QFETCH(Step, silentFrom);
    QFETCH(bool, withBoot);
    QFETCH(int, state);
    QFETCH(QString, lastStepLine);

    VirtualZQ360XChip::Knobs knobs;
    knobs.silentFrom = silentFrom;
    Zq360xSerialChip dev(knobs);
    QVERIFY(dev.runner.start());
    engine->loadFirmware(zq360xImage(3000, withBoot));
    QVERIFY(engine->setParameters(
        serialLinkParam(dev.runner.portName(), QStringLiteral("ZQ3601L"), 921600)));
    engine->startUpdate();
    QVERIFY(waitUntilIdle(engine, 15000));

    RecordingReporter &rep = *bed->reporter;
    QVERIFY2(rep.failures == 1, qPrintable(rep.lines.join('\n')));
    QCOMPARE(rep.successes, 0);
    // A failed run makes no devcon call, unlike the single call on success.
    QCOMPARE(rep.devconCalls, 0);
    QCOMPARE(ZQ360Xboot::state(), state);
    // The step line comes first, then the time-out failure, then the state number, which must also
    // be the very last line.
    QVERIFY2(rep.hasInOrder(
                 {lastStepLine, QStringLiteral("更新固件失败  超时"), QString::number(state)}),
             qPrintable(rep.lines.join('\n')));
    QCOMPARE(rep.lines.last(), QString::number(state));
    QVERIFY(!rep.hasLine(QStringLiteral("更新固件成功   ！！！")));
    QVERIFY(!bed->com->serialPort->isOpen());

    // The traffic of the failed run is saved: the handshake and its answer.
    const QString saved = onlyTrafficLogText();
    // The saved log begins with the handshake that was sent and holds the chip's answer to it.
    QVERIFY2(saved.startsWith(QStringLiteral("TX : 1e 5a 51 4d\n")), qPrintable(saved.left(200)));
    QVERIFY(saved.contains(QStringLiteral("\nRX : 78")));
    // Saved lines end in \n only, never \r.
    QVERIFY(!saved.contains('\r'));
}

void tst_Zq360xTimeouts::bootVersionReply_data()
{
    // The answer to 0xF0 "VER", as the pieces in which it reaches the tool;
    // the chip answers nothing after it, so the state the run times out in
    // shows whether the reply was taken.
    QTest::addColumn<QList<QByteArray>>("pieces");
    // The state where the run times out: 3 (the key-state step, as in silentFromStep_data) if the
    // reply was taken, 2 if it was not.
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("verLine"); // empty: none
    const auto hex = [](const char *text) { return QByteArray::fromHex(text); };
    QTest::newRow("3 bytes") << QList<QByteArray>{hex("78128a")} << 3 << "VER : 12";
    // The same three bytes arriving in two pieces are still accepted.
    QTest::newRow("1 byte, then 2") << QList<QByteArray>{hex("78"), hex("128a")} << 3 << "VER : 12";
    // Swapping the first two bytes is still accepted. The value shown is then 78, the second byte,
    // just as 12 is the second byte in the first row.
    QTest::newRow("acknowledge as the value")
        << QList<QByteArray>{hex("12788a")} << 3 << "VER : 78";
    // A fourth byte, a last byte changed by one, or a different first byte each make the tool
    // reject the reply.
    QTest::newRow("4 bytes") << QList<QByteArray>{hex("78128a00")} << 2 << QString();
    QTest::newRow("wrong sum") << QList<QByteArray>{hex("78128b")} << 2 << QString();
    QTest::newRow("no acknowledge") << QList<QByteArray>{hex("011213")} << 2 << QString();
}

void tst_Zq360xTimeouts::bootVersionReply()
{
    QFETCH(QList<QByteArray>, pieces);
    QFETCH(int, state);
    QFETCH(QString, verLine);

    VirtualZQ360XChip::Knobs knobs;
    knobs.silentFrom = Step::BootVersion;
    Zq360xSerialChip dev(knobs);
    QVERIFY(dev.runner.start());
    engine->loadFirmware(zq360xImage(3000, true));
    QVERIFY(engine->setParameters(
        serialLinkParam(dev.runner.portName(), QStringLiteral("ZQ3601L"), 921600)));
    engine->startUpdate();
    // Bytes are fed in only once the engine is in the boot-version state, so they are read as the
    // answer to VER.
    QVERIFY(QTest::qWaitFor([] { return ZQ360Xboot::state() == 2; }, 5000));
    for (int i = 0; i < pieces.size(); ++i)
        dev.runner.send(pieces[i], i == 0 ? 0 : 50);
    QVERIFY(waitUntilIdle(engine, 15000));

    RecordingReporter &rep = *bed->reporter;
    QCOMPARE(rep.failures, 1);
    QCOMPARE(rep.lines.last(), QString::number(state));
    const QStringList shown = rep.lines.filter(QStringLiteral("VER : "));
    // At most one VER line is shown, with exactly the expected text.
    QCOMPARE(shown, verLine.isEmpty() ? QStringList() : QStringList{verLine});
}

QTEST_GUILESS_MAIN(tst_Zq360xTimeouts)
#include "tst_zq360x_timeouts.moc"
