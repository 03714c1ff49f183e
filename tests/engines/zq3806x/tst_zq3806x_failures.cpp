// Updates that go wrong after the start: a boot loader of another model, a
// wrong digest or sum byte, a digest reply split after its 17th byte, a chip
// that falls silent or vanishes. Each shows its texts, counts one failure and
// leaves one traffic-log file, and never counts a success.
#include "EngineTestBed.h"
#include "HidFake.h"
#include "UiSignalEngineTest.h"
#include "Zq3806xFailureCheck.h"
#include "Zq3806xFixture.h"
#include "zq3806xboot.h"

#include <QCryptographicHash>
#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

namespace {

using Step = VirtualZQ3806XChip::Step;

// Bounds waitUntilIdle for each failing run; every fault must end its run within this.
constexpr int kRunTimeoutMs = 90000;
// Shown when the sum byte of the digest reply is wrong, as in the WrongDigestSum and SplitDigest
// rows.
const QString kSumWrong = QStringLiteral("<font color=\"#FF0000\"> 校验值 sum8错误   </font>");
// Shown when the digest itself differs, followed by the chip's digest and the image's.
const QString kDigestWrong = QStringLiteral("<font color=\"#FF0000\"> 校验值 错误   </font>");

// Lower-case hex with a space between bytes: {0xAB, 0x01} gives "ab 01", the form the failure
// lines use for digests.
QString hexPairs(const QByteArray &bytes) { return QString::fromLatin1(bytes.toHex(' ')); }

QByteArray md5(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5);
}

// The digest the chip reports with the wrong-digest knob.
QByteArray offByOneBit(QByteArray digest)
{
    // Flips the lowest bit of the eighth byte, e.g. 0x3c becomes 0x3d; needs at least 8 bytes,
    // which an MD5 digest always has.
    digest[7] = char(digest[7] ^ 0x01);
    return digest;
}

// faultyChip turns each fault into one chip knob, except WrongModel, which changes the chip's
// model after the device is built.
enum class Fault {
    WrongModel,
    WrongDigest,
    WrongDigestSum,
    SplitDigest,
    SilentFromSync,
    SilentFromChipQuery,
    SilentFromBaudSwitch,
    SilentFromData,
    SilentFromDigest,
    SilentFromReset,
    VanishInData,
    VanishAtDigest,
};

} // namespace

Q_DECLARE_METATYPE(Fault)

class tst_Zq3806xFailures : public UiSignalEngineTest<zq3806xboot>
{
    Q_OBJECT
private slots:
    void faultyChip_data();
    void faultyChip();
    void trafficLogFolderThatIsALink();
};

void tst_Zq3806xFailures::faultyChip_data()
{
    QTest::addColumn<Link>("link");
    QTest::addColumn<bool>("fromApplication");
    QTest::addColumn<Fault>("fault");
    // Rows with fromApplication set first go through the boot switch of a running application.
    const struct
    {
        const char *name;
        Link link;
        bool fromApplication;
        Fault fault;
    } rows[] = {
        {"serial: chip of another model", Link::Serial, false, Fault::WrongModel},
        {"HID: chip of another model", Link::Hid, false, Fault::WrongModel},
        {"serial: wrong digest", Link::Serial, false, Fault::WrongDigest},
        {"CDC after the switch: wrong digest", Link::Cdc, true, Fault::WrongDigest},
        {"HID: wrong digest", Link::Hid, false, Fault::WrongDigest},
        {"serial: wrong sum byte", Link::Serial, false, Fault::WrongDigestSum},
        {"HID after the switch: wrong sum byte", Link::Hid, true, Fault::WrongDigestSum},
        {"serial: digest split after its 17th byte", Link::Serial, false, Fault::SplitDigest},
        {"CDC: digest split after its 17th byte", Link::Cdc, false, Fault::SplitDigest},
        {"HID: digest split after its 17th byte", Link::Hid, false, Fault::SplitDigest},
        {"serial: no answer to the sync", Link::Serial, false, Fault::SilentFromSync},
        {"HID: silent from the chip query", Link::Hid, false, Fault::SilentFromChipQuery},
        {"serial: silent after the baud switch", Link::Serial, false, Fault::SilentFromBaudSwitch},
        {"CDC: silent in the data", Link::Cdc, false, Fault::SilentFromData},
        {"HID: silent at the digest", Link::Hid, false, Fault::SilentFromDigest},
        {"serial: reset not acknowledged", Link::Serial, false, Fault::SilentFromReset},
        {"serial: vanishes in the data", Link::Serial, false, Fault::VanishInData},
        {"CDC after the switch: vanishes in the data", Link::Cdc, true, Fault::VanishInData},
        {"HID: vanishes in the data", Link::Hid, false, Fault::VanishInData},
        {"HID after the switch: vanishes at the digest", Link::Hid, true, Fault::VanishAtDigest},
    };
    for (const auto &row : rows)
        QTest::newRow(row.name) << row.link << row.fromApplication << row.fault;
}

void tst_Zq3806xFailures::faultyChip()
{
    QFETCH(Link, link);
    QFETCH(bool, fromApplication);
    QFETCH(Fault, fault);

    // Default knobs leave the chip good; each case sets just the one knob that causes its fault.
    VirtualZQ3806XChip::Knobs k;
    switch (fault) {
    case Fault::WrongModel:
        break;
    case Fault::WrongDigest:
        k.wrongDigest = true;
        break;
    case Fault::WrongDigestSum:
        k.wrongDigestSum = true;
        break;
    case Fault::SplitDigest:
        k.splitDigest = true;
        break;
    case Fault::SilentFromSync:
        k.silentFrom = Step::Sync;
        break;
    case Fault::SilentFromChipQuery:
        k.silentFrom = Step::ChipQuery;
        break;
    case Fault::SilentFromBaudSwitch:
        k.silentFrom = Step::BaudSwitch;
        break;
    case Fault::SilentFromData:
        k.silentFrom = Step::Data;
        break;
    case Fault::SilentFromDigest:
        k.silentFrom = Step::Digest;
        break;
    case Fault::SilentFromReset:
        k.silentFrom = Step::Reset;
        break;
    case Fault::VanishInData:
        k.vanishAt = Step::Data;
        break;
    case Fault::VanishAtDigest:
        k.vanishAt = Step::Digest;
        break;
    }
    Zq3806xDevice dev(link, fromApplication, k);
    // Set after construction: the chip then reports ZQ3805H while the image names ZQ3806X.
    if (fault == Fault::WrongModel)
        dev.chip->setChipModel("ZQ3805H");

    const QByteArray image = zq3806xImage(6000);
    engine->loadFirmware(image);
    QVERIFY(engine->setParameters(zq3806xParam(dev, 115200)));
    engine->startUpdate();
    QVERIFY(engine->isBusy());
    // Every fault must end the run by itself; a hang fails here.
    QVERIFY(waitUntilIdle(engine, kRunTimeoutMs));

    const QByteArray digest = md5(image);
    QStringList tail;
    switch (fault) {
    case Fault::WrongModel:
        tail << QStringLiteral("<font color=\"#FF0000\">文件芯片型号与设备芯片型号对应关系错误: "
                               "BIN ZQ3806X CHIP  ZQ3805H</font>");
        break;
    case Fault::WrongDigest:
        // Order of the tail: the warning, then the digest the chip sent, one bit off, then the MD5
        // of the whole image.
        tail << kDigestWrong << hexPairs(offByOneBit(digest)) << hexPairs(digest);
        break;
    case Fault::WrongDigestSum:
    case Fault::SplitDigest:
        // The split reply is taken at 17 bytes: its last digest byte is read
        // as the sum byte.
        tail << kSumWrong << hexPairs(digest) << hexPairs(digest);
        break;
    case Fault::VanishInData:
    case Fault::VanishAtDigest:
        // A vanished port is let go at once and said so; a HID device that
        // vanishes while the engine waits reads like a silent one.
        if (link != Link::Hid)
            QVERIFY(bed->reporter->hasInOrder(
                {QStringLiteral("串口连接已断开 (设备已移除?)"), kTimeout}));
        // For HID links this shows the boot device was really unplugged; the other links never
        // plugged one.
        QVERIFY(!hidfake::findDevice(Zq3806xHidLink::bootIdentity().path));
        // Both vanish faults end with the same timeout line.
        tail << kTimeout;
        break;
    default:
        tail << kTimeout;
        break;
    }
    checkFailedRun(*bed->reporter, *engine, tail);
    // A failed check inside checkFailedRun only leaves that helper, so the test stops here before
    // reading the chip.
    if (QTest::currentTestFailed())
        return;

    const Zq3806xRecord rec = dev.record();
    // No failing run sends ZRST except SilentFromReset, where it goes out and gets no answer.
    QVERIFY(!rec.commands.contains("ZRST") || fault == Fault::SilentFromReset);
    // A model mismatch stops the run before any frame is written.
    if (fault == Fault::WrongModel)
        QVERIFY(rec.frames.isEmpty());
    // Whatever the fault, the chip counted no garbled bytes.
    QCOMPARE(rec.garbled, 0);
}

void tst_Zq3806xFailures::trafficLogFolderThatIsALink()
{
    // Another user made ./Log a link to a folder of their choosing: the failed
    // run's traffic is not written there, and the log view says why.
    QTemporaryDir elsewhere;
    QVERIFY(elsewhere.isValid());
    // The link must be planted, or the rest of the test would check nothing.
    QVERIFY(plantTrafficLogLink(elsewhere.path()));
    Zq3806xDevice dev(Link::Serial, false, VirtualZQ3806XChip::Knobs());
    // The wrong model makes the run fail, which is when a traffic log would be written.
    dev.chip->setChipModel("ZQ3805H");
    engine->loadFirmware(zq3806xImage(6000));
    QVERIFY(engine->setParameters(zq3806xParam(dev, 115200)));
    engine->startUpdate();
    QVERIFY(waitUntilIdle(engine, kRunTimeoutMs));

    const RecordingReporter &rep = *bed->reporter;
    QVERIFY2(rep.failures == 1, qPrintable(rep.lines.join('\n')));
    QVERIFY(rep.lines.size() >= 3);
    // The failed run ends with three lines: the failure text, the elapsed time, then the line
    // saying the log folder is not a folder.
    QCOMPARE(rep.lines.at(rep.lines.size() - 3), kFailed);
    QVERIFY(rep.lines.at(rep.lines.size() - 2).startsWith(QStringLiteral("用时 : ")));
    QCOMPARE(rep.lines.last(), trafficLogNotAFolderLine());
    // Nothing was written through the link, not even hidden or system entries.
    QVERIFY(QDir(elsewhere.path())
                .isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden));
}

QTEST_GUILESS_MAIN(tst_Zq3806xFailures)
#include "tst_zq3806x_failures.moc"
