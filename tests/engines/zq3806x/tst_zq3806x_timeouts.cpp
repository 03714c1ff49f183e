// Updates that end by counting: the tick limit of a boot loader that never
// answers, and the searches for a boot device that never appears. The counts
// are read from the progress reports (one per tick), not from the clock.
#include "EngineTestBed.h"
#include "HidFake.h"
#include "UiSignalEngineTest.h"
#include "VirtualSerialCatalogue.h"
#include "Zq3806xFailureCheck.h"
#include "Zq3806xFixture.h"
#include "zq3806xboot.h"

#include <QtTest>

namespace {

using Step = VirtualZQ3806XChip::Step;

constexpr int kRunTimeoutMs = 120000;

} // namespace

class tst_Zq3806xTimeouts : public UiSignalEngineTest<zq3806xboot>
{
    Q_OBJECT
private slots:
    void tickLimit_data();
    void tickLimit();
    void noBootDeviceAppears_data();
    void noBootDeviceAppears();
};

void tst_Zq3806xTimeouts::tickLimit_data()
{
    QTest::addColumn<Link>("link");
    QTest::addColumn<bool>("eraseAll");
    QTest::addColumn<int>("ticks");
    // From the reset of the count, 1101 (2001) ticks run; the next one ends it.
    QTest::newRow("serial port") << Link::Serial << false << 1102;
    QTest::newRow("serial port, erase all") << Link::Serial << true << 2002;
    QTest::newRow("HID") << Link::Hid << false << 1102;
}

void tst_Zq3806xTimeouts::tickLimit()
{
    QFETCH(Link, link);
    QFETCH(bool, eraseAll);
    QFETCH(int, ticks);
    VirtualZQ3806XChip::Knobs k;
    k.silentFrom = Step::Sync;
    Zq3806xDevice dev(link, false, k);
    engine->loadFirmware(zq3806xImage(3000));
    QVERIFY(engine->setParameters(zq3806xParam(dev, 115200, eraseAll)));
    engine->startUpdate();
    QVERIFY(waitUntilIdle(engine, kRunTimeoutMs));

    // Every tick shows the progress once; the start shows 0 first. On HID the
    // boot device is found on the first tick, which resets the count.
    RecordingReporter &rep = *bed->reporter;
    const int searchTicks = link == Link::Hid ? 1 : 0;
    QCOMPARE(rep.progress.size(), 1 + searchTicks + ticks);
    checkFailedRun(rep, *engine, {kTimeout});
    if (QTest::currentTestFailed())
        return;
    // A sync every second tick (the sync state, then the wait for its
    // answer), and nothing else.
    const Zq3806xRecord rec = dev.record();
    QCOMPARE(rec.commands.size(), ticks / 2);
    QCOMPARE(rec.commands.count(QByteArray("\x1eZQM", 4)), ticks / 2);
    if (link == Link::Serial)
        QCOMPARE(dev.pty()->receivedFromTool(), QByteArray("\x1eZQM", 4).repeated(ticks / 2));
}

void tst_Zq3806xTimeouts::noBootDeviceAppears_data()
{
    QTest::addColumn<Link>("link");
    QTest::addColumn<QString>("line");
    QTest::newRow("CDC") << Link::Cdc << "未找到串口  超时";
    QTest::newRow("HID") << Link::Hid << "未找到HID  超时";
}

void tst_Zq3806xTimeouts::noBootDeviceAppears()
{
    QFETCH(Link, link);
    QFETCH(QString, line);
    // An application that ignores the boot switch, and ports that are not
    // the boot-mode port.
    const hidfake::HidIdentity id = zq3806xAppIdentity();
    const auto app = hidfake::makeDevice(id);
    hidfake::plug(app);
    VirtualSerialCatalogue::addPlainPort(QStringLiteral("/dev/ttyS0"));
    VirtualSerialCatalogue::addUsbPort(QStringLiteral("/dev/ttyACM7"), 0x8888, 0xCDC0);

    engine->loadFirmware(zq3806xImage(3000));
    BootParam p;
    p.interfaceName = linkName(link);
    p.device = id.path;
    p.vid = id.vid;
    p.pid = id.pid;
    p.baud = 115200;
    QVERIFY(engine->setParameters(p));
    engine->startUpdate();
    QVERIFY(waitUntilIdle(engine, kRunTimeoutMs));

    // 101 searches; the 102nd tick gives up, the next one ends the update.
    QCOMPARE(bed->reporter->progress.size(), 1 + 102 + 1);
    checkFailedRun(*bed->reporter, *engine, {line});
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(app->outputReports().size(), 1); // the boot switch only
}

QTEST_GUILESS_MAIN(tst_Zq3806xTimeouts)
#include "tst_zq3806x_timeouts.moc"
