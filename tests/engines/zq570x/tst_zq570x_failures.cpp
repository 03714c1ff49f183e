// Updates of a virtual ZQ570X boot loader that misbehaves: every step that
// fails for good ends the run with its state number, one failure count, the
// traffic-log file and the port closed, never with a success. A lost or
// damaged flash packet is sent again and the flash still ends right.
#include "COMPORT.h"
#include "EngineTestCase.h"
#include "HidFake.h"
#include "VirtualSerialCatalogue.h"
#include "ZQ570Xboot.h"
#include "Zq570xChipFixture.h"
#include "Zq570xImages.h"

#include <QElapsedTimer>
#include <QSerialPort>
#include <QTimer>
#include <QtTest>

using Step = VirtualZQ570XChip::Step;
Q_DECLARE_METATYPE(VirtualZQ570XChip::Step)
Q_DECLARE_METATYPE(VirtualZQ570XChip::Knobs)

namespace {

constexpr int kRunTimeoutMs = 60000;
constexpr quint32 kBase = 0x180000;

} // namespace

class tst_Zq570xFailures : public EngineTest<ZQ570Xboot>
{
    Q_OBJECT
public:
    tst_Zq570xFailures() { Q_INIT_RESOURCE(res); }

private slots:
    void stepFailsForGood_data();
    void stepFailsForGood();
    void packetSentAgain_data();
    void packetSentAgain();
    void statusWithBothTogglesCountsAsToggle0();
    void deviceVanishesMidTransfer();
    void replyThatNeverPauses();
    void bootPortNeverAppears();
    void bootPortDoesNotOpen();

private:
    // Runs an update over the chip's boot-mode port (20 handshakes).
    void run(Zq570xSerialChip &dev, const QByteArray &image, bool compareChip = false);
    void checkFailure(int state, int packetIndex);
};

void tst_Zq570xFailures::run(Zq570xSerialChip &dev, const QByteArray &image, bool compareChip)
{
    QVERIFY2(dev.runner.start(), qPrintable(dev.runner.errorString()));
    VirtualSerialCatalogue::addUsbPort(dev.runner.portName(), 0x8888, 0xCDC0);
    engine->loadFirmware(image);
    BootParam p = serialLinkParam(dev.runner.portName(), QStringLiteral("ZQ4602"), 921600);
    p.compareChip = compareChip;
    QVERIFY(engine->setParameters(p));
    engine->startUpdate();
    QVERIFY(engine->isBusy());
    QVERIFY(waitUntilIdle(engine, kRunTimeoutMs));
}

void tst_Zq570xFailures::checkFailure(int state, int packetIndex)
{
    RecordingReporter &rep = *bed->reporter;
    QVERIFY2(rep.failures == 1, qPrintable(rep.lines.join('\n')));
    QCOMPARE(rep.successes, 0);
    QCOMPARE(rep.devconCalls, 0);
    QCOMPARE(ZQ570Xboot::state(), 27);
    QCOMPARE(rep.lines.mid(rep.lines.size() - 2),
             (QStringList{QStringLiteral("更新固件失败  超时"), QString::number(state)}));
    QVERIFY(!rep.hasLine(QStringLiteral("更新固件成功")));
    // The bar keeps the value of the failed tick.
    QCOMPARE(rep.progress.last(), uint(state + packetIndex));
    QVERIFY(!bed->com->serialPort->isOpen());

    // The traffic of the failed run is saved, from its first handshake on.
    QCOMPARE(trafficLogFiles().size(), 1);
    const QString saved = onlyTrafficLogText();
    QVERIFY2(saved.startsWith(QStringLiteral("TX : 5a a5 ff 04 00 5d 1e 5a 51 4d f2 da 20 7a\n")),
             qPrintable(saved.left(200)));
    QVERIFY(saved.contains(QStringLiteral("\nRX : ")));
    QVERIFY(!saved.contains('\r'));
}

void tst_Zq570xFailures::stepFailsForGood_data()
{
    QTest::addColumn<VirtualZQ570XChip::Knobs>("knobs");
    QTest::addColumn<bool>("compareChip");
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("allPackets"); // the flash packets all went before it failed
    QTest::addColumn<QStringList>("linesBefore");

    const QList<QPair<Step, int>> silent = {
        {Step::Handshake, 1},    {Step::ChipId, 2},       {Step::SetParams, 3},
        {Step::SwitchClock, 4},  {Step::RamLoad, 6},      {Step::RamPacket, 13},
        {Step::RamStop, 14},     {Step::RamDigest, 15},   {Step::Start, 16},
        {Step::FlashBegin, 17},  {Step::FlashPacket, 18}, {Step::FlashStop, 19},
        {Step::FlashDigest, 20}, {Step::End, 24},
    };
    const QString chipLine = QStringLiteral("芯片内部型号与bin文件中对应关系错误 ");
    for (const auto &row : silent) {
        VirtualZQ570XChip::Knobs k;
        k.silentFrom = row.first;
        QTest::addRow("silent from state %d", row.second)
            << k << false << row.second << (row.second > 18)
            << (row.second == 2 ? QStringList{chipLine} : QStringList());
    }

    QTest::newRow("wrong chip ID")
        << VirtualZQ570XChip::Knobs() << true << 2 << false
        << QStringList{QStringLiteral("芯片内部型号 :  5a 51 35 37 30 30 42 00"), chipLine};
    VirtualZQ570XChip::Knobs k;
    // Without the model compared, seven bytes are too few to take as the ID.
    k.chipIdReplyLength = 7;
    QTest::newRow("chip ID reply of 7 bytes") << k << false << 2 << false << QStringList{chipLine};
    k = VirtualZQ570XChip::Knobs();
    k.digestMismatch = Step::RamDigest;
    QTest::newRow("RAM digest mismatch")
        << k << false << 15 << false << QStringList{QStringLiteral("CheckRamCodeAck() 错误")};
    k.digestMismatch = Step::FlashDigest;
    QTest::newRow("flash digest mismatch")
        << k << false << 20 << true << QStringList{QStringLiteral("CheckFlashCodeAck() 错误")};
    k = VirtualZQ570XChip::Knobs();
    k.corruptHead = QByteArray("xDWN\x07", 5); // the loader's packet
    QTest::newRow("damaged loader packet") << k << false << 13 << false << QStringList();
    k.corruptHead = "KSET";
    QTest::newRow("damaged KSET") << k << false << 3 << false << QStringList();
}

void tst_Zq570xFailures::stepFailsForGood()
{
    QFETCH(VirtualZQ570XChip::Knobs, knobs);
    QFETCH(bool, compareChip);
    QFETCH(int, state);
    QFETCH(bool, allPackets);
    QFETCH(QStringList, linesBefore);
    Zq570xSerialChip dev(knobs);
    if (compareChip)
        dev.chip->setChipId("ZQ5700B");
    run(dev, zq570xImage(20000), compareChip);

    checkFailure(state, allPackets ? 3 : 0);
    RecordingReporter &rep = *bed->reporter;
    QVERIFY2(rep.hasInOrder(linesBefore + QStringList{QStringLiteral("更新固件失败  超时")}),
             qPrintable(rep.lines.join('\n')));
    // The chip-ID line comes only with a failure of state 2.
    if (state != 2)
        QVERIFY(!rep.hasLine(QStringLiteral("芯片内部型号与bin文件中对应关系错误 ")));
    // The chip's ID is shown only from a reply that carries it with its sum.
    if (knobs.chipIdReplyLength < 9)
        QVERIFY(rep.lines.filter(QStringLiteral("芯片内部型号 :  ")).isEmpty());
    // The failed step was sent once, then only status queries followed: one
    // per failed check, eleven (a poll each, 21, for the packets).
    const auto rec = Zq570xChipRecord::of(dev.runner, *dev.chip);
    QCOMPARE(rec.resets, 0);
    QVERIFY(!rec.payloads().contains(QByteArray("\xe1RST", 4)));
    // A check that read nothing leaves its "RX : " line all the same.
    if (knobs.silentFrom != Step::None)
        QVERIFY(onlyTrafficLogText().contains(QStringLiteral("\nRX : \n")));
    if (knobs.corruptHead.isEmpty()) { // a damaged command is not in the record
        const auto trailingQueries = [&] {
            const QList<QByteArray> payloads =
                Zq570xChipRecord::of(dev.runner, *dev.chip).payloads();
            int queries = 0;
            while (queries < payloads.size() &&
                   payloads[payloads.size() - 1 - queries] == QByteArray("\x0fGST", 4))
                ++queries;
            return queries;
        };
        // The last query may still be on its way to the chip.
        QTRY_COMPARE_WITH_TIMEOUT(trailingQueries(), state == 18 ? 21 : 11, 5000);
    }
}

void tst_Zq570xFailures::packetSentAgain_data()
{
    QTest::addColumn<VirtualZQ570XChip::Knobs>("knobs");
    QTest::addColumn<int>("dropped");
    VirtualZQ570XChip::Knobs k;
    k.losePacket = 0;
    QTest::newRow("first packet lost") << k << 0;
    k.losePacket = 3;
    QTest::newRow("fourth packet lost") << k << 0;
    k = VirtualZQ570XChip::Knobs();
    k.corruptHead = QByteArray("xDWN\x80", 5); // the second flash packet
    QTest::newRow("second packet damaged on the line") << k << 1;
}

void tst_Zq570xFailures::packetSentAgain()
{
    QFETCH(VirtualZQ570XChip::Knobs, knobs);
    QFETCH(int, dropped);
    Zq570xSerialChip dev(knobs);
    const QByteArray image = zq570xImage(40000);
    run(dev, image);

    RecordingReporter &rep = *bed->reporter;
    QVERIFY2(rep.successes == 1, qPrintable(rep.lines.join('\n')));
    QCOMPARE(rep.failures, 0);
    QVERIFY(rep.hasLine(QStringLiteral("丢包")));
    QVERIFY(trafficLogFiles().isEmpty());

    const auto rec = Zq570xChipRecord::of(dev.runner, *dev.chip);
    QCOMPARE(rec.dropped, dropped);
    QVERIFY(rec.flash.mid(int(kBase), image.size()) == asFlashed(image, "ZQ4602A"));
    // Every packet went with the toggle of its place, and was written once.
    QList<quint32> written;
    for (const auto &p : rec.packets) {
        QCOMPARE(p.toggle, int((p.address - kBase) / 8192 % 2));
        if (p.written)
            written.append(p.address);
    }
    QCOMPARE(written, (QList<quint32>{kBase, kBase + 0x2000, kBase + 0x4000, kBase + 0x6000,
                                      kBase + 0x8000}));
    if (knobs.losePacket >= 0) {
        // The lost packet is followed by itself, sent again.
        int at = 0;
        while (at < rec.packets.size() && !rec.packets[at].lost)
            ++at;
        QVERIFY(at + 1 < rec.packets.size());
        QCOMPARE(rec.packets[at + 1].address, rec.packets[at].address);
        QCOMPARE(rec.packets[at + 1].toggle, rec.packets[at].toggle);
        QVERIFY(rec.packets[at + 1].written);
    }
}

void tst_Zq570xFailures::statusWithBothTogglesCountsAsToggle0()
{
    // The chip takes the packets but answers nothing; the test answers the
    // first packet's poll with 0D 0E. Taken as 0x0E, the packet sent with
    // toggle 0 is accepted; taken as 0x0D it would count as lost.
    VirtualZQ570XChip::Knobs knobs;
    knobs.silentFrom = Step::FlashPacket;
    Zq570xSerialChip dev(knobs);
    QVERIFY(dev.runner.start());
    VirtualSerialCatalogue::addUsbPort(dev.runner.portName(), 0x8888, 0xCDC0);
    engine->loadFirmware(zq570xImage(20000));
    QVERIFY(engine->setParameters(
        serialLinkParam(dev.runner.portName(), QStringLiteral("ZQ4602"), 921600)));
    engine->startUpdate();
    QVERIFY(QTest::qWaitFor([] { return ZQ570Xboot::state() == 18; }, 30000));
    dev.runner.send(QByteArray("\x0d\x0e", 2));
    QVERIFY(waitUntilIdle(engine, kRunTimeoutMs));

    checkFailure(18, 1);
    QVERIFY(!bed->reporter->hasLine(QStringLiteral("丢包")));
    const auto rec = Zq570xChipRecord::of(dev.runner, *dev.chip);
    QCOMPARE(rec.packets.size(), 2); // packet 0, then packet 1 with toggle 1
    QCOMPARE(rec.packets[1].address, kBase + 0x2000);
    QCOMPARE(rec.packets[1].toggle, 1);
}

void tst_Zq570xFailures::deviceVanishesMidTransfer()
{
    VirtualZQ570XChip::Knobs knobs;
    knobs.vanishAfterPackets = 2;
    Zq570xSerialChip dev(knobs);
    run(dev, zq570xImage(40000));

    QVERIFY(dev.runner.isHungUp());
    checkFailure(18, 1);
    QVERIFY(bed->reporter->hasInOrder(
        {QStringLiteral("串口连接已断开 (设备已移除?)"), QStringLiteral("更新固件失败  超时")}));
}

void tst_Zq570xFailures::replyThatNeverPauses()
{
    VirtualZQ570XChip::Knobs knobs;
    knobs.babbleFrom = Step::SetParams;
    Zq570xSerialChip dev(knobs);
    // The GUI thread gets its turns between the bounded reads of the step
    // that meets the stream (the steps before it pause often enough).
    int guiTurns = 0;
    QTimer gui;
    connect(&gui, &QTimer::timeout, [&] {
        if (ZQ570Xboot::state() == 3)
            ++guiTurns;
    });
    gui.start(50);
    // Without a bound the first read of the stream would never end.
    run(dev, zq570xImage(20000));

    checkFailure(3, 0);
    QVERIFY2(guiTurns >= 5, qPrintable(QString::number(guiTurns)));
    // Each read ends at the bound: the chip sends a byte at most every 5 ms,
    // so a read of the stream holds no more than its bound's worth and the
    // bytes that came while the engine was not reading.
    const QStringList streamReads =
        onlyTrafficLogText().split('\n').filter(QStringLiteral("RX : 00 00"));
    QVERIFY(!streamReads.isEmpty());
    const int boundBytes = ZQ570Xboot::kReplyBoundMs / 5;
    for (const QString &line : streamReads)
        QVERIFY2(line.size() <= 5 + 3 * 4 * boundBytes, qPrintable(line.left(40)));
    // The stream goes on; the tool no longer listens.
    QVERIFY(dev.runner.bytesToTool() > 0);
    QVERIFY(!bed->com->serialPort->isOpen());
}

void tst_Zq570xFailures::bootPortNeverAppears()
{
    // An application that ignores the boot command.
    const hidfake::HidIdentity id = zq4602AppIdentity();
    hidfake::plug(hidfake::makeDevice(id));
    VirtualSerialCatalogue::addPlainPort(QStringLiteral("/dev/ttyS0"));

    engine->loadFirmware(zq570xImage(3000));
    QVERIFY(engine->setParameters(
        usbLinkParam(id.path, QStringLiteral("ZQ4602"), id.vid, id.pid, 115200)));
    QElapsedTimer clock;
    clock.start();
    engine->startUpdate();
    QVERIFY(engine->isBusy());
    QVERIFY(waitUntilIdle(engine, 20000));

    QCOMPARE(bed->reporter->lines.last(), QStringLiteral("未找到串口  超时"));
    QCOMPARE(bed->reporter->outcomes(), 0);
    QVERIFY(trafficLogFiles().isEmpty());
    QVERIFY(clock.elapsed() >= 15 * 200); // 15 searches, 200 ms apart
    QCOMPARE(ZQ570Xboot::state(), 0);
}

void tst_Zq570xFailures::bootPortDoesNotOpen()
{
    const hidfake::HidIdentity id = zq4602AppIdentity();
    hidfake::plug(hidfake::makeDevice(id));
    VirtualSerialCatalogue::addUsbPort(QStringLiteral("/dev/zq-no-such-tty"), 0x8888, 0xCDC0);

    engine->loadFirmware(zq570xImage(3000));
    QVERIFY(engine->setParameters(
        usbLinkParam(id.path, QStringLiteral("ZQ4602"), id.vid, id.pid, 115200)));
    engine->startUpdate();
    QVERIFY(waitUntilIdle(engine, 5000));
    QCOMPARE(bed->reporter->lines.last(), QStringLiteral("找到串口 打开失败"));
    QCOMPARE(bed->reporter->outcomes(), 0);
    QVERIFY(trafficLogFiles().isEmpty());
}

QTEST_GUILESS_MAIN(tst_Zq570xFailures)
#include "tst_zq570x_failures.moc"
