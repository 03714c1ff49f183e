// Whole updates over a serial port into the virtual ZQ350X download loader:
// sync bytes, the baud command, the 0x8C frames, the closing frame and the
// two final commands. What counts is the loader's flash, the frames it got,
// the reports, and that nothing is saved on success.
#include "COMPORT.h"
#include "EngineTestCase.h"
#include "ZQ350Xboot.h"
#include "Zq350xChipFixture.h"
#include "Zq350xImages.h"
#include "logHelper.h"

#include <QSerialPort>
#include <QtTest>

namespace {

constexpr int kRunTimeoutMs = 60000;
constexpr int kSector = 4096;
constexpr int kClosingAt = 0x3FF00;

struct UartCase
{
    QByteArray image;
    QString chip = QStringLiteral("ZQ3503N");
    bool eraseAll = false;
    QByteArray sent; // the prepared image
    int frames = 0;  // data frames, the closing frame not counted
    int lastLength = 0;
    qint32 baud = 115200;
    qint32 foundBaud = 115200; // the line's rate before the tool opens it
    VirtualZQ350XUartLoader::Knobs knobs;
};

UartCase plainCase(const QByteArray &image, qint32 baud = 115200)
{
    UartCase c;
    c.image = image;
    c.sent = image;
    c.frames = (image.size() + 1023) / 1024;
    c.lastLength = image.size() - (c.frames - 1) * 1024;
    c.baud = baud;
    return c;
}

UartCase eraseAllCase(const QByteArray &image, const QString &chip, bool tagged, int frames,
                      int lastLength)
{
    UartCase c;
    c.image = image;
    c.chip = chip;
    c.eraseAll = true;
    c.sent = expectedEraseAllImage(
        image, tagged, chip == QLatin1String("ZQ3500") || chip == QLatin1String("ZQ3501"));
    c.frames = frames;
    c.lastLength = lastLength;
    return c;
}

// The flash a loader that erases each sector on its first write holds after
// the image at 0 and the closing frame at 0x3FF00, over an old content of
// zeros.
QByteArray expectedFlash(const QByteArray &sent)
{
    QByteArray flash(0x80000, '\0');
    const auto erase = [&](int from, int to) {
        for (int s = from / kSector * kSector; s < to; s += kSector)
            flash.replace(s, kSector, QByteArray(kSector, char(0xFF)));
    };
    const auto program = [&](int at, const QByteArray &bytes) {
        for (int i = 0; i < bytes.size(); ++i)
            flash[at + i] = char(quint8(flash[at + i]) & quint8(bytes[i]));
    };
    erase(0, sent.size());
    program(0, sent);
    if (sent.size() <= kClosingAt / kSector * kSector)
        erase(kClosingAt, kClosingAt + 256);
    program(kClosingAt, QByteArray(252, char(0xFF)) + QByteArray("\x04\x02\x00\x00", 4));
    return flash;
}

} // namespace

Q_DECLARE_METATYPE(UartCase)

class tst_Zq350xUart : public EngineTest<ZQ350Xboot>
{
    Q_OBJECT
private slots:
    void serialLink_data();
    void serialLink();
};

void tst_Zq350xUart::serialLink_data()
{
    QTest::addColumn<UartCase>("c");
    QTest::newRow("1024 bytes: one full frame") << plainCase(zq350xImage(1024, false));
    QTest::newRow("1025 bytes: a second frame of one byte")
        << plainCase(zq350xImage(1025, false, 2));
    QTest::newRow("baud command 921600, the line stays at 115200")
        << plainCase(zq350xImage(5000, true, 3), 921600);
    QTest::newRow("51 bytes") << plainCase(zq350xImage(51, false, 4));

    QTest::newRow("erase-all ZQ3503N, untagged: 512 frames")
        << eraseAllCase(zq350xImage(7000, false, 5), QStringLiteral("ZQ3503N"), false, 512, 1024);
    QTest::newRow("erase-all ZQ3506, untagged: 512 frames")
        << eraseAllCase(zq350xImage(7000, false, 6), QStringLiteral("ZQ3506"), false, 512, 1024);
    QTest::newRow("erase-all ZQ3506, tagged: 496 frames")
        << eraseAllCase(zq350xImage(7000, true, 7), QStringLiteral("ZQ3506"), true, 496, 1024);
    QTest::newRow("erase-all ZQ3500: 256 frames, the last of 1023 bytes")
        << eraseAllCase(zq350xImage(7000, false, 8), QStringLiteral("ZQ3500"), false, 256, 1023);

    UartCase c = plainCase(zq350xImage(3000, false, 9));
    c.knobs.ackWithTrailer = true;
    QTest::newRow("ACK with a status byte in one piece") << c;
    c = plainCase(zq350xImage(3000, false, 10));
    c.knobs.resetAfterMs = 1500;
    QTest::newRow("chip reset 1.5 s after the start") << c;
    c = plainCase(zq350xImage(3000, false, 11));
    c.knobs.silentFrom = VirtualZQ350XUartLoader::Step::Final2;
    QTest::newRow("the answer to 0x83 is not awaited") << c;
    c = plainCase(zq350xImage(3000, false, 12));
    c.knobs.ackEverySyncMs = 15;
    QTest::newRow("every sync byte acknowledged, 15 ms late") << c;

    // The port closes right after 0x83: the line must not switch back to the
    // rate it had before the run while that byte may still be on its way (a
    // real adapter would send it garbled).
    for (const qint32 found : {9600, 38400, 921600}) {
        c = plainCase(zq350xImage(1024, false, 13));
        c.foundBaud = found;
        QTest::addRow("line found at %d, 0x83 leaves at 115200", found) << c;
    }
}

void tst_Zq350xUart::serialLink()
{
    QFETCH(UartCase, c);
    Zq350xUartChip dev(c.knobs);
    QVERIFY2(dev.runner.start(), qPrintable(dev.runner.errorString()));
    QVERIFY(dev.runner.setLineBaud(c.foundBaud));
    engine->loadFirmware(c.image);
    QVERIFY(
        engine->setParameters(serialLinkParam(dev.runner.portName(), c.chip, c.baud, c.eraseAll)));
    engine->startUpdate();
    QVERIFY(engine->isBusy());
    QVERIFY(waitUntilIdle(engine, kRunTimeoutMs));

    RecordingReporter &rep = *bed->reporter;
    QVERIFY2(rep.successes == 1, qPrintable(rep.lines.join('\n')));
    QCOMPARE(rep.failures, 0);
    QCOMPARE(rep.devconCalls, 1);
    QVERIFY(trafficLogFiles().isEmpty());
    QVERIFY(!bed->com->serialPort->isOpen());
    QCOMPARE(rep.lines, (QStringList{QStringLiteral("开始更新固件   请等待！！！"),
                                     QStringLiteral("请在 5s 内复位芯片"),
                                     QStringLiteral("更新固件成功 !!!!!!! ")}));
    QCOMPARE(ZQ350Xboot::currentUartState(), 6);
    QCOMPARE(rep.rangeMax, uint(c.frames + 6));
    QCOMPARE(rep.progress.last(), uint(c.frames + 6));

    // Both final commands reached the loader, the last one too.
    QVERIFY(QTest::qWaitFor(
        [&] { return Zq350xUartRecord::of(dev.runner, *dev.chip).finals.size() == 2; }, 5000));
    const Zq350xUartRecord rec = Zq350xUartRecord::of(dev.runner, *dev.chip);
    QCOMPARE(rec.finals.toHex(), QByteArray("8283"));
    QCOMPARE(rec.finalBauds, (QList<qint32>{115200, 115200}));
    QCOMPARE(dev.runner.lineBaud(), 115200); // the close keeps the run's rate
    QCOMPARE(rec.commandedBaud, c.baud);
    QCOMPARE(rec.frames.size(), c.frames + 1);
    for (int i = 0; i < rec.frames.size(); ++i) {
        QVERIFY(rec.frames[i].crcOk);
        QVERIFY(rec.frames[i].stored);
        QCOMPARE(rec.lineBauds[i], 115200);
        if (i < c.frames)
            QCOMPARE(rec.frames[i].address, quint32(i * 1024));
    }
    QCOMPARE(rec.frames[c.frames - 1].length, c.lastLength);
    QCOMPARE(rec.frames.last().address, quint32(kClosingAt));
    QCOMPARE(rec.frames.last().length, 256);
    // The flash holds the image and the closing frame's marker, nothing else
    // was written.
    const QByteArray expected = expectedFlash(c.sent);
    QVERIFY(rec.flash == expected);
    QCOMPARE(rec.flash.mid(0x3FFFC, 4).toHex(), QByteArray("04020000"));

    // The traffic: sync bytes first, then the baud command with the chosen
    // rate.
    QVERIFY(logHelper::logText.startsWith(QStringLiteral("TX : 80\n")));
    const QString baudLine = QStringLiteral("TX : 81 %1 %2 %3 %4\n")
                                 .arg(c.baud & 0xFF, 2, 16, QLatin1Char('0'))
                                 .arg((c.baud >> 8) & 0xFF, 2, 16, QLatin1Char('0'))
                                 .arg((c.baud >> 16) & 0xFF, 2, 16, QLatin1Char('0'))
                                 .arg((c.baud >> 24) & 0xFF, 2, 16, QLatin1Char('0'));
    QVERIFY2(logHelper::logText.contains(baudLine), qPrintable(baudLine));
    QVERIFY(logHelper::logText.contains(QStringLiteral("RX : 06")));
}

QTEST_GUILESS_MAIN(tst_Zq350xUart)
#include "tst_zq350x_uart.moc"
