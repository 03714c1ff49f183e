// Whole updates of a virtual ZQ3806X boot loader on each of the engine's
// links: the USB CDC port and the HID device 5AD7:FFF8, reached through the
// boot switch of a chip running its application or selected directly, and a
// plain serial port. What counts is what lands in the chip's flash, the frames
// on the wire, the reports and that no traffic-log file is written on success.
#include "EngineTestBed.h"
#include "UiSignalEngineTest.h"
#include "Zq3806xFixture.h"
#include "zq3806xboot.h"

#include <QCryptographicHash>
#include <QtTest>

namespace {

constexpr int kRunTimeoutMs = 60000;

// One update case; update_data often keeps the previous Run and changes a field or two.
struct Run
{
    Link link = Link::Serial;
    bool fromApplication = false;
    int size = 5000;
    qint32 baud = 115200;
    bool eraseAll = false;
    int replyDelayMs = 0;
    bool splitChipReply = false;
    bool answerEverySync = false;
    // The sync, counted from 1, that the chip first answers.
    int firstAnswerAtSync = 1;
};

// The first line a start shows for its link.
QStringList linkLines(const Run &r)
{
    // A serial start goes straight to the chip query, with no switch or search line.
    if (r.link == Link::Serial)
        return {};
    const QString name = r.link == Link::Cdc ? QStringLiteral("CDC") : QStringLiteral("HID");
    // Search lines end with a space, e.g. "查找 HID ".
    return {r.fromApplication ? QStringLiteral("切换 %1 成功").arg(name)
                              : QStringLiteral("查找 %1 ").arg(name)};
}

} // namespace

Q_DECLARE_METATYPE(Run)

class tst_Zq3806xFlash : public UiSignalEngineTest<zq3806xboot>
{
    Q_OBJECT
private slots:
    void update_data();
    void update();
    void imageSizes_data();
    void imageSizes();
    void secondStartDuringUpdateOnlyLogs();
    void changesDuringUpdateDoNotReachIt_data();
    void changesDuringUpdateDoNotReachIt();
    void secondBurnRunsAgain();

private:
    void startAndWaitForData(const QByteArray &image, const BootParam &param);
    void runToEnd(Zq3806xDevice &dev, const QByteArray &image, const BootParam &param);
    void checkSuccess(const Run &r, Zq3806xDevice &dev, const QByteArray &image);
};

void tst_Zq3806xFlash::runToEnd(Zq3806xDevice &dev, const QByteArray &image, const BootParam &param)
{
    Q_UNUSED(dev)
    engine->loadFirmware(image);
    QVERIFY(engine->setParameters(param));
    engine->startUpdate();
    // On a refused start, the failure message carries every logged line.
    QVERIFY2(engine->isBusy(), qPrintable(bed->reporter->lines.join('\n')));
    QVERIFY(waitUntilIdle(engine, kRunTimeoutMs));
}

// Starts an update and returns once it sends its data frames.
void tst_Zq3806xFlash::startAndWaitForData(const QByteArray &image, const BootParam &param)
{
    engine->loadFirmware(image);
    QVERIFY(engine->setParameters(param));
    engine->startUpdate();
    // States are compared by order, so this also holds for the states after SendFrame; waits at
    // most 10 s.
    QVERIFY(
        QTest::qWaitFor([&] { return engine->currentState() >= zq3806xboot::SendFrame; }, 10000));
}

void tst_Zq3806xFlash::checkSuccess(const Run &r, Zq3806xDevice &dev, const QByteArray &image)
{
    RecordingReporter &rep = *bed->reporter;
    QVERIFY2(rep.successes == 1, qPrintable(rep.lines.join('\n')));
    QCOMPARE(rep.failures, 0);
    QCOMPARE(rep.devconCalls, 1);
    QVERIFY(trafficLogFiles().isEmpty());
    QCOMPARE(engine->currentState(), int(zq3806xboot::Succeeded));

    // Flash: the image at 0x8000, erased space after it, nothing below it
    // touched.
    const Zq3806xRecord rec = dev.record();
    // For 5000 bytes end is 0x9388 and erasedEnd rounds up to the 4 KiB boundary 0xA000, so
    // 0x9388..0x9FFF must read 0xFF and everything above must read 0.
    const int base = 0x8000;
    QVERIFY(rec.flash.mid(base, image.size()) == image);
    QVERIFY(rec.flash.left(base) == QByteArray(base, '\0'));
    const int end = base + image.size();
    // With erase all, everything from the image's end to the top of flash reads 0xFF.
    const int erasedEnd = r.eraseAll ? rec.flash.size() : (end + 0xFFF) & ~0xFFF;
    QVERIFY(rec.flash.mid(end, erasedEnd - end) == QByteArray(erasedEnd - end, char(0xFF)));
    QVERIFY(rec.flash.mid(erasedEnd) == QByteArray(rec.flash.size() - erasedEnd, '\0'));

    // The frames: every block in order, then the closing frame with the tag.
    const int blocks = (image.size() + 1023) / 1024;
    // 5000 bytes give (5000 + 1023) / 1024 = 5 blocks and 6 frames.
    QCOMPARE(rec.frames.size(), blocks + 1);
    for (int k = 0; k < blocks; ++k) {
        QVERIFY(rec.frames[k].crcOk);
        // Block 0 starts at base + 16 because the 16-byte tag is held back; block k otherwise
        // starts at base + 1024k.
        QCOMPARE(rec.frames[k].address, quint32(base + (k == 0 ? 16 : 1024 * k)));
        if (dev.link != Link::Hid)
            QCOMPARE(rec.frames[k].lineBaud, r.baud);
    }
    // The closing frame writes the tag last: 16 bytes at base, with erase code 7.
    QCOMPARE(rec.frames.last().address, quint32(base));
    QCOMPARE(rec.frames.last().length, 16);
    QCOMPARE(rec.frames.last().eraseCode, 7);
    // Only the first frame carries the erase choice: 3 for erase all, else 0.
    QCOMPARE(rec.frames.first().eraseCode, r.eraseAll ? 3 : 0);
    QCOMPARE(rec.negotiatedBaud, 0); // the reset ends the session
    QCOMPARE(rec.resets, 1);
    QCOMPARE(rec.garbled, 0);
    // The serial link syncs at 57600 before any change to r.baud.
    if (r.link == Link::Serial)
        QCOMPARE(rec.syncBaud, 57600);
    // The last four commands, ending with ZRST, are the same on every link.
    const QList<QByteArray> tail = rec.commands.mid(rec.commands.size() - 4);
    QCOMPARE(tail, (QList<QByteArray>{QByteArray("i\x10\xe0\x00", 4), QByteArray("\x96STP", 4),
                                      QByteArray("\xf0\x46M5", 4), QByteArray("ZRST")}));

    // Progress: the range, and a full bar at the end.
    QCOMPARE(rep.rangeCalls, 1);
    QCOMPARE(rep.rangeMin, 0u);
    // Range and end value are blocks + 30, which is 35 for 5000 bytes.
    QCOMPARE(rep.rangeMax, uint(blocks + 30));
    QCOMPARE(rep.progress.first(), 0u);
    QCOMPARE(rep.progress.last(), uint(blocks + 30));

    // The log view, in order, and the file fields.
    QStringList expected{QString(), QStringLiteral("开始更新固件   请等待！！！")};
    // The link line from linkLines comes between the start lines and the chip query; serial has
    // none.
    expected << linkLines(r)
             << QStringList{QStringLiteral("获取芯片型号"),      QStringLiteral("CHIP : ZQ3806X"),
                            QStringLiteral("设置参数"),          QStringLiteral("切换时钟"),
                            QStringLiteral("切换波特率"),        QStringLiteral("下载数据"),
                            QStringLiteral("下载数据停止"),      QStringLiteral("获取校验值"),
                            QStringLiteral("校验值 正确"),       QStringLiteral("复位"),
                            QStringLiteral("更新固件成功   !!!")};
    QCOMPARE(rep.lines.mid(0, expected.size()), expected);
    // Exactly one more line follows: the elapsed time in ms.
    QCOMPARE(rep.lines.size(), expected.size() + 1);
    QVERIFY(
        QRegularExpression(QStringLiteral("^用时 : \\d+ms$")).match(rep.lines.last()).hasMatch());
    QCOMPARE(rep.size, QString::number(image.size()));
    QCOMPARE(rep.chipNum, QStringLiteral("ZQ3806X"));
}

void tst_Zq3806xFlash::update_data()
{
    QTest::addColumn<Run>("r");
    Run r;
    r.link = Link::Serial;
    QTest::newRow("serial port, 115200") << r;
    r.baud = 57600;
    // Still serial: only the baud changes, to the sync rate itself.
    QTest::newRow("serial port, staying at 57600") << r;
    r = Run();
    r.link = Link::Cdc;
    r.baud = 921600;
    QTest::newRow("CDC port selected in boot mode") << r;
    r.fromApplication = true;
    // Same 921600 baud, now reached through the switch.
    QTest::newRow("CDC port after the boot switch") << r;
    r = Run();
    r.link = Link::Hid;
    QTest::newRow("HID device selected in boot mode") << r;
    r.fromApplication = true;
    QTest::newRow("HID device after the boot switch") << r;
    r = Run();
    r.link = Link::Hid;
    r.eraseAll = true;
    r.size = 9000;
    QTest::newRow("HID, erase all") << r;
    // Keeps eraseAll and size 9000 from the HID row: 9 blocks, with everything above the image
    // erased.
    r.link = Link::Serial;
    r.baud = 460800;
    QTest::newRow("serial port, erase all") << r;
    // Good chips in the readings the protocol leaves open.
    r = Run();
    r.link = Link::Serial;
    r.replyDelayMs = 30;
    QTest::newRow("serial port, every reply 30 ms late") << r;
    // Keeps the 30 ms delay.
    r.link = Link::Hid;
    QTest::newRow("HID, every reply 30 ms late") << r;
    r = Run();
    r.link = Link::Cdc;
    r.splitChipReply = true;
    QTest::newRow("CDC, chip reply in two pieces") << r;
    r.link = Link::Hid;
    QTest::newRow("HID, chip reply in two reports") << r;
    // The OKs of the syncs sent before the first one was read come in front
    // of the chip reply. The chip answers nothing before the second sync, so
    // there is always one sent again.
    r = Run();
    r.answerEverySync = true;
    r.firstAnswerAtSync = 2;
    // The delay lets further syncs go out before the first answer is read.
    r.replyDelayMs = 30;
    r.link = Link::Serial;
    QTest::newRow("serial port, every sync answered 30 ms late") << r;
    r.link = Link::Hid;
    QTest::newRow("HID, every sync answered 30 ms late") << r;
}

void tst_Zq3806xFlash::update()
{
    QFETCH(Run, r);
    VirtualZQ3806XChip::Knobs knobs;
    knobs.replyDelayMs = r.replyDelayMs;
    knobs.splitChipReply = r.splitChipReply;
    knobs.answerEverySync = r.answerEverySync;
    knobs.firstAnswerAtSync = r.firstAnswerAtSync;
    Zq3806xDevice dev(r.link, r.fromApplication, knobs);
    const QByteArray image = zq3806xImage(r.size);
    runToEnd(dev, image, zq3806xParam(dev, r.baud, r.eraseAll));
    checkSuccess(r, dev, image);
    // Each sync command is counted; at least two went out.
    if (r.answerEverySync)
        QVERIFY(dev.record().commands.count(QByteArray("\x1eZQM", 4)) >= 2);

    if (dev.app) {
        // The boot switch went to the application, with the guard code.
        QVERIFY(dev.app->switchRequested());
        // value(0) gives an empty array if no report was sent, so the compare fails rather than
        // reading out of range.
        QCOMPARE(dev.app->appDevice()->outputReports().value(0).toHex(),
                 QByteArray("545a51424f4f54535700"));
    }
    if (r.link == Link::Hid) {
        // Frames go out as chunked reports: 0x01, a length, at most 63 bytes.
        const auto device = hidfake::findDevice(Zq3806xHidLink::bootIdentity().path);
        QVERIFY(device);
        const QList<QByteArray> out = device->outputReports();
        QVERIFY(!out.isEmpty());
        // Each report has byte 0 = 0x01, byte 1 = payload length 1..63, and a size of that length
        // plus 2; the sync report, with length 4, is 6 bytes.
        for (const QByteArray &report : out) {
            QCOMPARE(quint8(report[0]), quint8(0x01));
            QVERIFY(quint8(report[1]) >= 1 && quint8(report[1]) <= 63);
            QCOMPARE(report.size(), quint8(report[1]) + 2);
        }
        QCOMPARE(out.first().toHex(), QByteArray("01041e5a514d")); // the sync
    }
}

void tst_Zq3806xFlash::imageSizes_data()
{
    QTest::addColumn<int>("size");
    // 16 bytes give block 0 with length 0, then the 16-byte tag frame.
    QTest::newRow("16 bytes: an empty block 0, then the tag") << 16;
    QTest::newRow("24 bytes") << 24;
    QTest::newRow("exactly 3 KiB") << 3 * 1024;
    QTest::newRow("3 KiB and one byte") << 3 * 1024 + 1;
}

void tst_Zq3806xFlash::imageSizes()
{
    QFETCH(int, size);
    Zq3806xDevice dev(Link::Hid, false);
    const QByteArray image = zq3806xImage(size);
    runToEnd(dev, image, zq3806xParam(dev, 115200));
    QCOMPARE(bed->reporter->successes, 1);
    const Zq3806xRecord rec = dev.record();
    QVERIFY(rec.flash.mid(0x8000, size) == image);
    QList<int> lengths;
    for (const auto &f : rec.frames)
        lengths.append(f.length);
    QList<int> expected;
    for (int k = 0; k < (size + 1023) / 1024; ++k)
        expected.append(qMin(size, 1024 * (k + 1)) - (k == 0 ? 16 : 1024 * k));
    expected.append(16);
    QCOMPARE(lengths, expected);
}

void tst_Zq3806xFlash::secondStartDuringUpdateOnlyLogs()
{
    Zq3806xDevice dev(Link::Serial, false);
    // 20000 bytes make 20 blocks, so the run is still sending data when the second start comes.
    const QByteArray image = zq3806xImage(20000);
    startAndWaitForData(image, zq3806xParam(dev, 115200));
    RecordingReporter &rep = *bed->reporter;
    const int lines = rep.lines.size();
    const int ranges = rep.rangeCalls;
    // The second start only adds one busy line and sets no new range.
    engine->startUpdate();
    QCOMPARE(rep.lines.mid(lines), QStringList{QStringLiteral("更新中   请等待！！！")});
    QCOMPARE(rep.rangeCalls, ranges);
    QVERIFY(engine->currentState() >= zq3806xboot::SendFrame);

    QVERIFY(waitUntilIdle(engine, kRunTimeoutMs));
    QCOMPARE(rep.successes, 1);
    QCOMPARE(rep.failures, 0);
    // Still one reset: the second start began no run of its own.
    QCOMPARE(dev.record().resets, 1);
    QVERIFY(dev.record().flash.mid(0x8000, image.size()) == image);
}

void tst_Zq3806xFlash::changesDuringUpdateDoNotReachIt_data()
{
    QTest::addColumn<Link>("link");
    QTest::newRow("serial port") << Link::Serial;
    QTest::newRow("HID") << Link::Hid;
}

void tst_Zq3806xFlash::changesDuringUpdateDoNotReachIt()
{
    QFETCH(Link, link);
    Zq3806xDevice dev(link, false);
    // 20000 bytes give 20 blocks, hence 21 frames and a range of 50 below.
    const QByteArray image = zq3806xImage(20000, "ZQ3806X", 1);
    startAndWaitForData(image, zq3806xParam(dev, 115200));

    RecordingReporter &rep = *bed->reporter;
    const int lines = rep.lines.size();
    rep.size.clear();
    // A 3000-byte image with another seed, loaded while the run sends data.
    engine->loadFirmware(zq3806xImage(3000, "ZQ3806X", 2));
    // These parameters ask for erase all at 921600 on another link; setParameters refuses them.
    BootParam other = zq3806xParam(dev, 921600, true);
    other.interfaceName = QStringLiteral("USB_CDC");
    QVERIFY(!engine->setParameters(other));
    // The load and the refused parameters add two lines between them.
    QCOMPARE(rep.lines.size(), lines + 2);
    QVERIFY(rep.size.isEmpty()); // nothing of the new file shown

    QVERIFY(waitUntilIdle(engine, kRunTimeoutMs));
    QVERIFY2(rep.successes == 1, qPrintable(rep.lines.join('\n')));
    const Zq3806xRecord rec = dev.record();
    QVERIFY(rec.flash.mid(0x8000, image.size()) == image);
    // The run keeps its own image and settings: 21 frames, no erase all, range 20 + 30.
    QCOMPARE(rec.frames.size(), 20 + 1);
    QCOMPARE(rec.frames.first().eraseCode, 0);
    QCOMPARE(rep.rangeMax, uint(20 + 30));
}

void tst_Zq3806xFlash::secondBurnRunsAgain()
{
    // One device for both runs, so the chip must take a second update after its reset.
    Zq3806xDevice dev(Link::Hid, false);
    for (int run = 0; run < 2; ++run) {
        bed->reporter->clear();
        // 4000 bytes with seed 5, then 5500 bytes with seed 6, so the second image differs in size
        // and content.
        const QByteArray image = zq3806xImage(4000 + run * 1500, "ZQ3806X", quint32(run + 5));
        runToEnd(dev, image, zq3806xParam(dev, 115200));
        QVERIFY2(bed->reporter->successes == 1, qPrintable(bed->reporter->lines.join('\n')));
        QVERIFY(dev.record().flash.mid(0x8000, image.size()) == image);
    }
    // One reset per run.
    QCOMPARE(dev.record().resets, 2);
}

QTEST_GUILESS_MAIN(tst_Zq3806xFlash)
#include "tst_zq3806x_flash.moc"
