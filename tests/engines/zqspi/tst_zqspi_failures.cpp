// Updates that go wrong, and requests that come while the engine is busy.
#include "EngineTestCase.h"
#include "HidFake.h"
#include "ZqspiFixture.h"
#include "zqspi.h"

#include <QTimer>
#include <QtTest>

using Fault = VirtualSpiFlashDevice::Fault;
// Registers Fault as a metatype so it can serve as a QTest data column.
Q_DECLARE_METATYPE(Fault)

namespace {

constexpr int kJobTimeoutMs = 60000;
const QString kStarted = QStringLiteral("开始更新固件   请等待！！！");
const QString kFailed = QStringLiteral("更新固件失败");
// Reply to any update, erase or version request that arrives while a job or an erase is still
// running.
const QString kBusy = QStringLiteral("SPI flash 正在操作中，请等待当前操作结束后再试");

// A 113-byte image: command 0 start, 1 erase, 2..4 chunks, 5 CRC read,
// 6 CRC word, 7 reset.
constexpr int kSmallImage = 113;

} // namespace

class tst_ZqspiFailures : public EngineTest<zqspi>
{
    Q_OBJECT
private slots:
    void faultyDevice_data();
    void faultyDevice();
    void refusedWrite_data();
    void refusedWrite();
    void reportsThatAreNoReplyAreSkipped_data();
    void reportsThatAreNoReplyAreSkipped();
    void slowBlockErase();
    void unplugMidJob();
    void requestsWhileTheJobRuns();
    void engineOutlivesItsJob();
    void eraseFailures_data();
    void eraseFailures();
    void requestsWhileTheEraseWaits();
    void readBackFailures_data();
    void readBackFailures();
    void readBackOfAHugeSizeWord();

private:
    // Like start in tst_ZqspiEngine, but it asserts instead of returning. read = true turns the
    // job into a read-back of test.bin.
    void startJob(VirtualSpiFlashDevice &device, const QByteArray &image, bool read = false);
};

void tst_ZqspiFailures::startJob(VirtualSpiFlashDevice &device, const QByteArray &image, bool read)
{
    engine->loadFirmware(image);
    QVERIFY(engine->setParameters(zqspiParam(device.path(), false, read)));
    engine->startUpdate();
    QVERIFY(engine->isBusy());
}

void tst_ZqspiFailures::faultyDevice_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<int>("at");
    QTest::addColumn<int>("status");
    QTest::addColumn<qint64>("crcWord");
    QTest::addColumn<QStringList>("lines"); // between the start line and the failure line
    const QStringList none;
    QTest::newRow("status 4 on the erase")
        << Fault::Status << 1 << 4 << qint64(-1) << QStringList{"flash_erase :擦除失败"};
    QTest::newRow("status 6 on a chunk")
        << Fault::Status << 3 << 6 << qint64(-1) << QStringList{"flash_write :写入失败"};
    // A status outside 0–6 is reported with its raw number.
    QTest::newRow("status outside 0-6 on a chunk")
        << Fault::Status << 2 << 9 << qint64(-1) << QStringList{"flash_write :未知状态 9"};
    QTest::newRow("status 2 on the CRC read")
        << Fault::Status << 5 << 2 << qint64(-1) << QStringList{"flash_read_crc :地址错误"};
    QTest::newRow("status 1 on the CRC word")
        << Fault::Status << 6 << 1 << qint64(-1) << QStringList{"flash_write_crc ：crc8错误"};
    // When the start fails, no line appears between the start line and the failure line.
    QTest::newRow("status 3 on the start") << Fault::Status << 0 << 3 << qint64(-1) << none;
    QTest::newRow("foreign first byte answers the start")
        << Fault::ForeignFirstByte << 0 << 0 << qint64(-1) << none;
    QTest::newRow("short report answers the start")
        << Fault::ShortReply << 0 << 0 << qint64(-1) << none;
    QTest::newRow("wrong CRC-8 in the CRC reply")
        << Fault::BadReplyCrc8 << 5 << 0 << qint64(-1) << QStringList{"flash_read_crc :crc8 错误"};
    // At -1 no command faults. crcWord makes the device hold 0x12345678, so the CRC read (command
    // 5) fails, and the expected text shows that word with its bytes reversed.
    QTest::newRow("device holds another CRC-32")
        << Fault::None << -1 << 0 << qint64(0x12345678)
        << QStringList{"flash_read_crc :crc32 错误78563412"};
    QTest::newRow("silence on a chunk")
        << Fault::Silence << 3 << 0 << qint64(-1) << QStringList{"flash_write :hid 读取失败"};
    QTest::newRow("silence on the CRC word")
        << Fault::Silence << 6 << 0 << qint64(-1) << QStringList{"flash_write_crc ：hid 读取失败"};
}

void tst_ZqspiFailures::refusedWrite_data()
{
    QTest::addColumn<int>("at");
    QTest::addColumn<QString>("line");
    // Each row refuses the write of one command. A refused reset at 7 still fails the whole job.
    QTest::newRow("start") << 0 << "flash_start :hid 写入失败";
    QTest::newRow("erase") << 1 << "flash_erase :hid 写入失败";
    QTest::newRow("chunk") << 3 << "flash_write :hid 写入失败";
    QTest::newRow("CRC read") << 5 << "flash_read_crc :hid 写入失败";
    QTest::newRow("CRC word") << 6 << "flash_write_crc ：hid 写入失败";
    QTest::newRow("reset") << 7 << "chip_rst :hid 写入失败";
}

void tst_ZqspiFailures::refusedWrite()
{
    QFETCH(int, at);
    QFETCH(QString, line);
    VirtualSpiFlashDevice device;
    device.setKnobs(faultKnobs(Fault::RefusedWrite, at));
    device.plug();
    if (at == 0) {
        // A report with status 0 waiting where the start's reply would be:
        // it must not pass for the answer to a start that never went out.
        QByteArray stale(64, '\0');
        // Shaped like a start reply: first byte 0x46, start code 0xFD, and status 0 in the
        // remaining zeros.
        stale[0] = 0x46;
        stale[1] = char(0xFD);
        device.hidDevice()->queueInput(stale);
    }
    startJob(device, zqspiImage(kSmallImage));
    QVERIFY(waitUntilIdle(engine, kJobTimeoutMs));

    const RecordingReporter &rep = *bed->reporter;
    QCOMPARE(rep.lines, (QStringList{kStarted, line, kFailed}));
    QCOMPARE(rep.failures, 1);
    QCOMPARE(rep.successes, 0);
    // The commands before the refused one, then the cancel.
    const QList<quint8> codes = device.commandCodes();
    // The refused command never reaches the log. The log therefore holds the at commands before it
    // plus the cancel; e.g. at 3 gives start, erase, first chunk, 0xFC.
    QCOMPARE(codes.size(), at + 1);
    QCOMPARE(codes.last(), quint8(0xFC));
}

void tst_ZqspiFailures::faultyDevice()
{
    QFETCH(Fault, fault);
    QFETCH(int, at);
    QFETCH(int, status);
    QFETCH(qint64, crcWord);
    QFETCH(QStringList, lines);
    VirtualSpiFlashDevice device;
    VirtualSpiFlashDevice::Knobs knobs = faultKnobs(fault, at, status);
    // Every row but the CRC-32 one passes -1 here.
    knobs.crcWord = crcWord;
    device.setKnobs(knobs);
    device.plug();
    startJob(device, zqspiImage(kSmallImage));
    QVERIFY(waitUntilIdle(engine, kJobTimeoutMs));

    const RecordingReporter &rep = *bed->reporter;
    QCOMPARE(rep.lines, QStringList{kStarted} + lines + QStringList{kFailed});
    QCOMPARE(rep.failures, 1);
    QCOMPARE(rep.successes, 0);
    // 3 + 4 is the final progress value for 3 chunks, and it is reached only on success.
    QVERIFY(!rep.progress.contains(uint(3 + 4)));
    // The failing command is the last before the cancel, which ends it all.
    const QList<quint8> codes = device.commandCodes();
    // A row with at -1 fails at the CRC read, command 5, so the log holds commands 0..5 plus the
    // cancel: 7 codes.
    const int failedAt = at >= 0 ? at : 5;
    QCOMPARE(codes.size(), failedAt + 2);
    QCOMPARE(codes.last(), quint8(0xFC));
    // After a failure the reset is never sent.
    QVERIFY(!codes.contains(0xFF));
}

void tst_ZqspiFailures::reportsThatAreNoReplyAreSkipped_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<int>("at");
    // Here the stray report comes before the genuine reply and is skipped. In faultyDevice's start
    // rows the same faults take the reply's place and fail the job.
    QTest::newRow("foreign first byte before the erase reply") << Fault::ForeignFirstByte << 1;
    QTest::newRow("2-byte report before a chunk reply") << Fault::ShortReply << 3;
    QTest::newRow("foreign first byte before the CRC reply") << Fault::ForeignFirstByte << 5;
}

void tst_ZqspiFailures::reportsThatAreNoReplyAreSkipped()
{
    QFETCH(Fault, fault);
    QFETCH(int, at);
    VirtualSpiFlashDevice device;
    device.setKnobs(faultKnobs(fault, at));
    device.plug();
    const QByteArray image = zqspiImage(kSmallImage);
    startJob(device, image);
    QVERIFY(waitUntilIdle(engine, kJobTimeoutMs));

    QVERIFY2(bed->reporter->successes == 1, qPrintable(bed->reporter->lines.join('\n')));
    QCOMPARE(bed->reporter->failures, 0);
    QCOMPARE(device.flashAt(0, image.size()), image);
    // All eight commands appear once each; the skipped reports caused no resend.
    QCOMPARE(device.commandCodes().size(), 8);
}

void tst_ZqspiFailures::slowBlockErase()
{
    // Well below the 2000 ms the erase button waits, still several hundred
    // re-reads of 10 ms each.
    VirtualSpiFlashDevice device;
    VirtualSpiFlashDevice::Knobs knobs;
    // Each block erase answers only after 1500 ms.
    knobs.eraseDelayMs = 1500;
    device.setKnobs(knobs);
    device.plug();
    // 70000 + 4 exceeds 65536, so two slow erases take about three seconds.
    const QByteArray image = zqspiImage(70000);
    startJob(device, image);
    QVERIFY(waitUntilIdle(engine, kJobTimeoutMs));

    QVERIFY2(bed->reporter->successes == 1, qPrintable(bed->reporter->lines.join('\n')));
    QCOMPARE(device.erasedBlocks(), (QList<int>{0, 1}));
    QCOMPARE(device.flashAt(0, image.size()), image);
}

void tst_ZqspiFailures::unplugMidJob()
{
    VirtualSpiFlashDevice device;
    // The device unplugs at command 3, the second chunk.
    device.setKnobs(faultKnobs(Fault::Unplug, 3));
    device.plug();

    int ticks = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, this, [&] { ++ticks; });
    // With a 20 ms period, 20 ticks need at least 400 ms of event processing during the job.
    ticker.start(20);
    startJob(device, zqspiImage(kSmallImage));
    QVERIFY(waitUntilIdle(engine, kJobTimeoutMs));
    ticker.stop();

    const RecordingReporter &rep = *bed->reporter;
    // Once the chunk's reply is lost, the cancel cannot be written either, and both lines precede
    // the failure.
    QCOMPARE(rep.lines, (QStringList{kStarted, "flash_write :hid 读取失败",
                                     "flash_cancel :hid 写入失败", kFailed}));
    QCOMPARE(rep.failures, 1);
    QCOMPARE(rep.successes, 0);
    // The wait for the lost reply is bounded, and the window kept going.
    QVERIFY2(ticks >= 20, qPrintable(QString::number(ticks)));
    QVERIFY(!device.hidDevice()->isPlugged());
}

void tst_ZqspiFailures::requestsWhileTheJobRuns()
{
    VirtualSpiFlashDevice device;
    device.setKnobs(pacedKnobs());
    device.plug();
    const QByteArray image = zqspiImage(60000);
    startJob(device, image);
    // More than five progress values means the initial 0 plus at least five of the (60000 + 55) /
    // 56 = 1072 chunks.
    QVERIFY(QTest::qWaitFor([&] { return bed->reporter->progress.size() > 5; }, kJobTimeoutMs));
    QVERIFY(engine->isBusy());

    // Another image and other parameters meanwhile change nothing for the job.
    const QByteArray other = zqspiImage(300, 99);
    engine->loadFirmware(other);
    // eraseAll and read are both true. Had they reached the running job, the checks below would
    // see four erases or 0x0B reads.
    QVERIFY(engine->setParameters(zqspiParam(device.path(), true, true)));
    const int opensBefore = hidfake::openCalls();
    engine->startUpdate();
    engine->eraseFlash(zqspiParam(device.path()));
    engine->queryVersion(zqspiParam(device.path()));
    QCOMPARE(hidfake::openCalls(), opensBefore);
    // Each of the three requests gets the busy line, and nothing else is printed.
    QCOMPARE(bed->reporter->lines, (QStringList{kStarted, kBusy, kBusy, kBusy}));
    QVERIFY(waitUntilIdle(engine, kJobTimeoutMs));

    QCOMPARE(bed->reporter->successes, 1);
    QCOMPARE(device.flashAt(0, image.size()), image);
    QCOMPARE(le32Of(device.flashAt(quint32(image.size()), 4)),
             VirtualSpiFlashDevice::crc32Of(image));
    const QList<quint8> codes = device.commandCodes();
    // One start and one erase (60004 bytes fit one block) confirm that the first parameters stayed
    // in force.
    QCOMPARE(codes.count(0xFD), 1);
    QCOMPARE(codes.count(0xD8), 1);
    QCOMPARE(codes.count(0x0B), 0);
    // Every output report was a logged command, so no version request or second start went out.
    QCOMPARE(device.hidDevice()->outputReports().size(), codes.size());
    // Only the first job set the progress range.
    QCOMPARE(bed->reporter->rangeCalls, 1);
}

void tst_ZqspiFailures::engineOutlivesItsJob()
{
    VirtualSpiFlashDevice device;
    device.setKnobs(pacedKnobs());
    device.plug();
    const QByteArray image = zqspiImage(50000);
    startJob(device, image);
    // Waits until the start, the erase and at least one chunk are logged.
    QVERIFY(QTest::qWaitFor([&] { return device.commandCodes().size() > 2; }, kJobTimeoutMs));
    // Deleting the engine waits for its job, which goes on to its end.
    delete engine;
    engine = nullptr;
    // The job ran to its reset, and the image was written whole.
    QCOMPARE(device.commandCodes().last(), quint8(0xFF));
    QCOMPARE(device.flashAt(0, image.size()), image);
    QCoreApplication::processEvents(); // its queued reports went with it
    QCOMPARE(bed->reporter->outcomes(), 0);
}

void tst_ZqspiFailures::eraseFailures_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<int>("at");
    QTest::addColumn<int>("eraseDelayMs");
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("blocks"); // erase reports sent
    // blocks counts the erase reports logged by the device; a refused write is not among them.
    QTest::newRow("status 4 on block 1") << Fault::Status << 1 << 0 << "erase :擦除失败" << 2;
    QTest::newRow("foreign first byte") << Fault::ForeignFirstByte << 0 << 0 << "erase : fail" << 1;
    QTest::newRow("2-byte report") << Fault::ShortReply << 2 << 0 << "erase : fail" << 3;
    // Answered long after the one read that follows the 2000 ms wait, however
    // late that wait ends on a loaded machine.
    QTest::newRow("no answer within 2000 ms") << Fault::None << -1 << 30000 << "erase : fail" << 1;
    QTest::newRow("write of block 2 refused")
        << Fault::RefusedWrite << 2 << 0 << "erase :hid write fail" << 2;
}

void tst_ZqspiFailures::eraseFailures()
{
    QFETCH(Fault, fault);
    QFETCH(int, at);
    QFETCH(int, eraseDelayMs);
    QFETCH(QString, line);
    QFETCH(int, blocks);
    VirtualSpiFlashDevice device;
    // Status 4 matters only in the Status row.
    VirtualSpiFlashDevice::Knobs knobs = faultKnobs(fault, at, 4);
    knobs.eraseDelayMs = eraseDelayMs;
    device.setKnobs(knobs);
    device.plug();
    engine->eraseFlash(zqspiParam(device.path()));
    QCOMPARE(bed->reporter->lines, (QStringList{"开始擦除   请等待！！！", line}));
    QCOMPARE(device.commandCodes(), QVector<quint8>(blocks, 0xD8).toList());
    QCOMPARE(bed->reporter->outcomes(), 0);
    QVERIFY(!engine->isBusy());
}

void tst_ZqspiFailures::requestsWhileTheEraseWaits()
{
    VirtualSpiFlashDevice device;
    device.plug();
    engine->loadFirmware(zqspiImage(300));
    QVERIFY(engine->setParameters(zqspiParam(device.path())));
    bool busyMeanwhile = false;
    int opensMeanwhile = -1;
    // Fires about 500 ms into the first block's 2000 ms wait, while eraseFlash is still processing
    // events.
    QTimer::singleShot(500, this, [&] {
        busyMeanwhile = engine->isBusy();
        engine->startUpdate();
        engine->queryVersion(zqspiParam(device.path()));
        engine->eraseFlash(zqspiParam(device.path()));
        opensMeanwhile = hidfake::openCalls();
    });
    engine->eraseFlash(zqspiParam(device.path()));

    QVERIFY(busyMeanwhile);
    // The erase's own open is the only one; the refused requests opened nothing.
    QCOMPARE(opensMeanwhile, 1);
    QCOMPARE(bed->reporter->lines,
             (QStringList{"开始擦除   请等待！！！", kBusy, kBusy, kBusy, "erase : ok"}));
    // All four blocks are still erased despite the refused requests.
    QCOMPARE(device.commandCodes(), QVector<quint8>(4, 0xD8).toList());
    QVERIFY(!engine->isBusy());
}

void tst_ZqspiFailures::readBackFailures_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<int>("at");
    QTest::addColumn<QString>("line");
    // The at value is 0-based, so 2 is the third read.
    QTest::newRow("status 5 on the third read") << Fault::Status << 2 << "flash_read_all ：fail";
    QTest::newRow("write of the second read refused")
        << Fault::RefusedWrite << 1 << "flash_read_all ：hid 写入失败";
    QTest::newRow("foreign first byte") << Fault::ForeignFirstByte << 0 << "flash_read_all ：fail";
    QTest::newRow("2-byte report") << Fault::ShortReply << 1 << "flash_read_all ：fail";
    QTest::newRow("silence") << Fault::Silence << 0 << "flash_read_all ：fail";
    QTest::newRow("unplugged after taking the second read")
        << Fault::Unplug << 1 << "flash_read_all ：fail";
}

void tst_ZqspiFailures::readBackFailures()
{
    QFETCH(Fault, fault);
    QFETCH(int, at);
    QFETCH(QString, line);
    VirtualSpiFlashDevice device;
    // Status 5 matters only in the Status row.
    device.setKnobs(faultKnobs(fault, at, 5));
    device.plug();
    // Removed first, so the existence check below reflects this job alone.
    QFile::remove(QStringLiteral("test.bin"));
    startJob(device, zqspiImage(300), true);
    QVERIFY(waitUntilIdle(engine, kJobTimeoutMs));

    QCOMPARE(bed->reporter->lines, (QStringList{kStarted, line}));
    QCOMPARE(bed->reporter->outcomes(), 0);
    // A failed read-back leaves no dump, not even a partial one.
    QVERIFY(!QFile::exists(QStringLiteral("test.bin")));
}

void tst_ZqspiFailures::readBackOfAHugeSizeWord()
{
    // A size word near 2^32 (no wrap to a small total): the read-back stops
    // at its largest length, within the commands' 16 MiB of addresses.
    VirtualSpiFlashDevice device;
    // 16 MiB of flash lets reads reach the top of the 24-bit address range.
    device.setFlashSize(16 * 1024 * 1024);
    QByteArray head = zqspiImage(64).left(32);
    // The little-endian size word becomes 0xFFFFFFF8.
    head.replace(28, 4, QByteArray::fromHex("f8ffffff"));
    device.setFlashContent(0, head);
    // Random data at the top makes the dump's tail compare against non-uniform bytes.
    device.setFlashContent(16 * 1024 * 1024 - 4096, randomBytes(4096, 5));
    device.plug();
    startJob(device, zqspiImage(300), true);
    QVERIFY(waitUntilIdle(engine, kJobTimeoutMs));

    // The reported length is computed as a 64-bit sum, so 0xFFFFFFF8 + 4 appears unwrapped, next
    // to kMaxReadBackTotal.
    const QString capped =
        QStringLiteral("flash_read_all ：flash 中的长度 %1 超出上限，只读取前 %2 字节")
            .arg(0xFFFFFFF8ull + 4)
            .arg(zqspi::kMaxReadBackTotal);
    QCOMPARE(bed->reporter->lines,
             (QStringList{kStarted, capped, QStringLiteral("读取spi flash 完成！！！")}));
    // Blocks up to the total and the first beyond it.
    const int fileSize = 56 * (int(zqspi::kMaxReadBackTotal) / 56 + 2);
    QVERIFY(fileSize <= 16 * 1024 * 1024);
    QFile dump(QStringLiteral("test.bin"));
    QVERIFY(dump.open(QIODevice::ReadOnly));
    QCOMPARE(dump.size(), qint64(fileSize));
    QVERIFY(dump.readAll() == device.flashAt(0, fileSize));
    dump.remove();
    // One read per 56 bytes dumped.
    QCOMPARE(device.commandReports().size(), fileSize / 56);
}

QTEST_GUILESS_MAIN(tst_ZqspiFailures)
#include "tst_zqspi_failures.moc"
