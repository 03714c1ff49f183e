// Updates, read-back, erase and version query of the SPI-flash engine against
// the virtual SPI-flash device.
#include "EngineTestCase.h"
#include "HidFake.h"
#include "PlantedEntries.h"
#include "ZqspiFixture.h"
#include "zqspi.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

namespace {

// Upper bound in milliseconds for every waitUntilIdle call here. A job that has not gone idle by
// then fails its test instead of hanging the run.
constexpr int kJobTimeoutMs = 60000;
// First line of every update and read-back. It is compared verbatim, so its spacing and full-width
// punctuation must match the engine's text exactly.
const QString kStarted = QStringLiteral("开始更新固件   请等待！！！");
// Line that ends a read-back whose dump was written. Tests expect no success or failure outcome
// alongside it.
const QString kReadBackDone = QStringLiteral("读取spi flash 完成！！！");
// Name of the dump a read-back writes in the working directory. Tests that plant or block this
// name remove it first, so leftovers from one test cannot decide another's result.
const QString kReadBackFile = QStringLiteral("test.bin");

} // namespace

class tst_ZqspiEngine : public EngineTest<zqspi>
{
    Q_OBJECT
private slots:
    void loadFirmwareShowsSizeAndCrc();
    void imageTests_data();
    void imageTests();
    void fullUpdate_data();
    void fullUpdate();
    void windowStaysResponsiveDuringTheJob();
    void readBack_data();
    void readBack();
    void readBackReplacesAPlantedEntry_data();
    void readBackReplacesAPlantedEntry();
    void readBackThatCannotBeWritten();
    void erase();
    void versions();
    void versionQueryOnlyOverUsb();
    void deviceThatDoesNotOpen();

private:
    // Loads the image, passes the burn parameters and starts the job. It returns false when
    // setParameters refuses them or the engine is not busy afterwards, so a QVERIFY on it catches
    // a job that never began.
    bool start(const VirtualSpiFlashDevice &device, const QByteArray &image, bool eraseAll = false,
               bool read = false);
};

bool tst_ZqspiEngine::start(const VirtualSpiFlashDevice &device, const QByteArray &image,
                            bool eraseAll, bool read)
{
    engine->loadFirmware(image);
    if (!engine->setParameters(zqspiParam(device.path(), eraseAll, read)))
        return false;
    engine->startUpdate();
    return engine->isBusy();
}

void tst_ZqspiEngine::loadFirmwareShowsSizeAndCrc()
{
    const QByteArray image = zqspiImage(3000);
    engine->loadFirmware(image);
    // The size is shown as plain decimal text of the byte count.
    QCOMPARE(bed->reporter->size, QStringLiteral("3000"));
    QCOMPARE(bed->reporter->crc,
             QString::number(VirtualSpiFlashDevice::crc32Of(image), 16).toLower());
    // Lower-case hex without leading zeros: a CRC below 0x10000000.
    QByteArray small = zqspiImage(64);
    // Changes byte 40 until the image's CRC-32 drops below 0x10000000, which leaves at most seven
    // hex digits. The check below then proves the shown CRC is not zero-padded to eight.
    for (quint8 b = 0;; ++b) {
        small[40] = char(b);
        if (VirtualSpiFlashDevice::crc32Of(small) < 0x10000000)
            break;
    }
    engine->loadFirmware(small);
    QVERIFY(bed->reporter->crc.size() < 8);
    QCOMPARE(bed->reporter->crc.toUInt(nullptr, 16), VirtualSpiFlashDevice::crc32Of(small));
    // Loading an image only fills the size and CRC fields; it prints no message line.
    QVERIFY(bed->reporter->lines.isEmpty());
}

void tst_ZqspiEngine::imageTests_data()
{
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<QString>("line");
    QByteArray wrongTag = zqspiImage(200);
    // Byte 15 is the tag's last character, so only the tag is wrong; the size word still matches.
    wrongTag[15] = '_';
    QTest::newRow("tag ZQM_QQ_V6_flash_") << wrongTag << "bin文件错误";
    // Thirteen bytes, shorter than the 16-byte tag, are rejected as a bad tag before any size
    // check.
    QTest::newRow("shorter than the tag") << QByteArray("ZQM_QQ_V6_fla") << "bin文件错误";
    QByteArray wrongSize = zqspiImage(200);
    // 200 is 0xC8, so it sits wholly in byte 28, the low byte of the little-endian word. Writing
    // 199 there makes the word one less than the file size.
    wrongSize[28] = char(199);
    QTest::newRow("size word one less") << wrongSize << "文件大小与bin文件中文件大小关系错误";
    // 31 bytes: the tag is whole, but the word at 28..31 lacks its last byte. That is reported as
    // a size mismatch, not as a bad tag.
    QTest::newRow("tag only, no size word")
        << zqspiImage(40).left(31) << "文件大小与bin文件中文件大小关系错误";
    QTest::newRow("valid") << zqspiImage(200) << QString();
    // The image and its CRC word must fit the commands' 24-bit addresses.
    QTest::newRow("16 MiB - 4: the CRC word ends at the last address")
        << zqspiImage(0x1000000 - 4) << QString();
    // A 0xFFFFFD-byte image puts its CRC word at 0xFFFFFD..0x1000000. The last byte needs a 25th
    // address bit, whereas at 16 MiB - 4 the word ends exactly at 0xFFFFFF.
    QTest::newRow("16 MiB - 3: the CRC word would wrap to address 0")
        << zqspiImage(0x1000000 - 3) << "bin文件过大，超出 SPI flash 的地址范围";
}

void tst_ZqspiEngine::imageTests()
{
    QFETCH(QByteArray, image);
    QFETCH(QString, line);
    engine->loadFirmware(image);
    // The path is never opened. Acceptance and rejection both happen inside setParameters, which
    // the zero openCalls below confirms.
    QCOMPARE(engine->setParameters(zqspiParam(QStringLiteral("/dev/none"))), line.isEmpty());
    QCOMPARE(bed->reporter->lines, line.isEmpty() ? QStringList() : QStringList{line});
    QCOMPARE(hidfake::openCalls(), 0);
}

void tst_ZqspiEngine::fullUpdate_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("eraseAll");
    QTest::addColumn<QList<int>>("blocks");
    // 113 = 2 × 56 + 1, so the third of three chunks carries a single byte.
    QTest::newRow("113 bytes") << 113 << false << QList<int>{0};
    QTest::newRow("112 bytes, no fill") << 112 << false << QList<int>{0};
    // With 65536-byte blocks, 65533 + 4 = 65537 spills the CRC word's last byte into block 1, so
    // two blocks are erased.
    QTest::newRow("65533 bytes: CRC word in block 1") << 65533 << false << QList<int>{0, 1};
    // Erase-all clears four blocks even though 3000 bytes plus the CRC word fit in one.
    QTest::newRow("erase all") << 3000 << true << QList<int>{0, 1, 2, 3};
    // 262141 + 4 = 262145, one past 4 × 65536, so a fifth block is erased after the four.
    QTest::newRow("erase all, CRC word past the four blocks")
        << 262141 << true << QList<int>{0, 1, 2, 3, 4};
}

void tst_ZqspiEngine::fullUpdate()
{
    QFETCH(int, size);
    QFETCH(bool, eraseAll);
    QFETCH(QList<int>, blocks);
    VirtualSpiFlashDevice device;
    // Old contents everywhere: what is not erased cannot be programmed.
    device.setFlashContent(0, QByteArray(VirtualSpiFlashDevice::kFlashSize, char(0x3C)));
    device.plug();
    const QByteArray image = zqspiImage(size);
    QVERIFY(start(device, image, eraseAll));
    QVERIFY(waitUntilIdle(engine, kJobTimeoutMs));

    const RecordingReporter &rep = *bed->reporter;
    QVERIFY2(rep.successes == 1, qPrintable(rep.lines.join('\n')));
    QCOMPARE(rep.failures, 0);
    QCOMPARE(rep.devconCalls, 0);
    // Exactly two lines: the start line and the success line with its elapsed milliseconds.
    QCOMPARE(rep.lines.size(), 2);
    QCOMPARE(rep.lines.first(), kStarted);
    QVERIFY2(QRegularExpression(QStringLiteral("^更新固件成功 \\d+ms$"))
                 .match(rep.lines.last())
                 .hasMatch(),
             qPrintable(rep.lines.last()));

    // The flash holds the image, its CRC-32 word, and erased bytes after it.
    QCOMPARE(device.flashAt(0, size), image);
    // The CRC-32 word follows the image directly, little-endian.
    QCOMPARE(le32Of(device.flashAt(quint32(size), 4)), VirtualSpiFlashDevice::crc32Of(image));
    // For the 113-byte row this is one block. Bytes 117..65535 must read 0xFF, and the 16 bytes at
    // 65536 keep 0x3C, so no extra block was erased.
    const int erasedEnd = blocks.size() * VirtualSpiFlashDevice::kBlockSize;
    QCOMPARE(device.flashAt(quint32(size + 4), erasedEnd - size - 4),
             QByteArray(erasedEnd - size - 4, char(0xFF)));
    QCOMPARE(device.flashAt(quint32(erasedEnd), 16), QByteArray(16, char(0x3C)));
    QCOMPARE(device.erasedBlocks(), blocks);
    QCOMPARE(device.strayWrites(), 0);
    QCOMPARE(device.badCrcReports(), 0);

    // Start, the erases, the chunks, the CRC read, the CRC word, the reset.
    const int chunks = (size + 55) / 56;
    QList<quint8> codes{0xFD};
    for (int i = 0; i < blocks.size(); ++i)
        codes << 0xD8;
    for (int i = 0; i < chunks; ++i)
        codes << 0x02;
    codes << 0xFE << 0x02 << 0xFF;
    QCOMPARE(device.commandCodes(), codes);

    QCOMPARE(rep.rangeMin, 0u);
    // Progress runs from 0 to chunks + 4 with one step per chunk. The last four steps arrive as
    // one jump at the end; for 113 bytes the sequence is 0, 1, 2, 3, 7.
    QCOMPARE(rep.rangeMax, uint(chunks + 4));
    QList<uint> progress{0};
    for (int i = 1; i <= chunks; ++i)
        progress << uint(i);
    progress << uint(chunks + 4);
    QCOMPARE(rep.progress, progress);
}

void tst_ZqspiEngine::windowStaysResponsiveDuringTheJob()
{
    VirtualSpiFlashDevice device;
    device.setKnobs(pacedKnobs()); // some hundred milliseconds of exchanges
    device.plug();
    const QByteArray image = zqspiImage(20000);
    const int chunks = (20000 + 55) / 56;

    // Every tick of a timer on this thread notes how far the job had come.
    QList<int> seen;
    QTimer ticker;
    // Each tick records how many progress values had arrived so far.
    connect(&ticker, &QTimer::timeout, this, [&] { seen.append(bed->reporter->progress.size()); });
    ticker.start(5);
    QVERIFY(start(device, image));
    QVERIFY(waitUntilIdle(engine, kJobTimeoutMs));
    ticker.stop();

    QCOMPARE(bed->reporter->successes, 1);
    QCOMPARE(device.flashAt(0, image.size()), image);
    int midway = 0;
    for (const int count : seen)
        midway += (count > 2 && count < chunks) ? 1 : 0;
    QVERIFY2(midway >= 2,
             qPrintable(QStringLiteral("ticks while chunks were written: %1").arg(midway)));
}

void tst_ZqspiEngine::readBack_data()
{
    QTest::addColumn<bool>("tagged");
    QTest::addColumn<int>("fileSize");
    // Flash without the tag is read as six 56-byte blocks.
    QTest::newRow("no tag: 336 bytes") << false << 336;
    // Size word 100 plus the 4-byte CRC word gives a total of 104: 104 / 56 = 1 whole block, plus
    // two, makes 3 × 56 = 168 bytes.
    QTest::newRow("tag with size word 100: 168 bytes") << true << 168;
}

void tst_ZqspiEngine::readBack()
{
    QFETCH(bool, tagged);
    QFETCH(int, fileSize);
    VirtualSpiFlashDevice device;
    device.setFlashContent(0, randomBytes(4096, 7));
    if (tagged)
        device.setFlashContent(0, zqspiImage(100).left(32));
    device.plug();
    // An older, longer dump is replaced whole.
    {
        QFile old(QStringLiteral("test.bin"));
        QVERIFY(old.open(QIODevice::WriteOnly));
        // At 1000 bytes this file is longer than either dump, so any leftover tail would break the
        // comparison below.
        old.write(QByteArray(1000, 'Z'));
    }

    // The 500-byte image only has to pass setParameters. With read = true the job issues nothing
    // but reads, as the report checks below show.
    QVERIFY(start(device, zqspiImage(500), false, true));
    QVERIFY(waitUntilIdle(engine, kJobTimeoutMs));

    QFile dump(QStringLiteral("test.bin"));
    QVERIFY(dump.open(QIODevice::ReadOnly));
    QCOMPARE(dump.readAll(), device.flashAt(0, fileSize));
    const RecordingReporter &rep = *bed->reporter;
    QCOMPARE(rep.lines, (QStringList{kStarted, kReadBackDone}));
    // A read-back counts as neither success nor failure, and it leaves progress at its initial 0.
    QCOMPARE(rep.outcomes(), 0);
    QCOMPARE(rep.progress, QList<uint>{0});
    // Nothing but reads, one per 56 bytes, at 0, 56, 112, ...
    const QList<QByteArray> reports = device.commandReports();
    QCOMPARE(reports.size(), fileSize / 56);
    for (int i = 0; i < reports.size(); ++i) {
        // Byte 1 of each report holds the command code; bytes 4 and 5 hold the address's low 16
        // bits, little-endian. For example, the third read has 112 = 0x70, 0x00.
        QCOMPARE(quint8(reports[i][1]), quint8(0x0B));
        QCOMPARE(int(quint8(reports[i][4]) | quint8(reports[i][5]) << 8), i * 56);
    }
    QCOMPARE(device.badCrcReports(), 0);
}

// One row per kind of planted entry, as PlantedEntries supplies them.
void tst_ZqspiEngine::readBackReplacesAPlantedEntry_data() { addPlantedRows(); }

void tst_ZqspiEngine::readBackReplacesAPlantedEntry()
{
    // Another user left an entry at the dump's name, pointing outside the
    // folder: the dump takes the name, the file behind the entry stays as it was.
    QFETCH(Planted, kind);
    QTemporaryDir outside;
    QVERIFY(outside.isValid());
    const Victim victim(outside.path());
    // Clears any earlier dump so that plant can create its entry at the name.
    QFile::remove(kReadBackFile);
    QVERIFY(plant(kind, kReadBackFile, victim));
    VirtualSpiFlashDevice device;
    device.setFlashContent(0, randomBytes(4096, 9));
    device.plug();

    QVERIFY(start(device, zqspiImage(500), false, true));
    QVERIFY(waitUntilIdle(engine, kJobTimeoutMs));

    QVERIFY(victim.untouched());
    const QFileInfo dump(kReadBackFile);
    // The name must now hold a plain file rather than the planted entry.
    QVERIFY(!dump.isSymLink());
    QVERIFY(dump.isFile());
    QFile file(kReadBackFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The random flash carries no tag, so the default 336 bytes are dumped.
    QCOMPARE(file.readAll(), device.flashAt(0, 336));
    QCOMPARE(bed->reporter->lines, (QStringList{kStarted, kReadBackDone}));
    QVERIFY(QFile::remove(kReadBackFile));
}

void tst_ZqspiEngine::readBackThatCannotBeWritten()
{
    // A folder stands at the dump's name: nothing replaces it.
    QFile::remove(kReadBackFile);
    // The folder gets a child, so it is not empty and a plain removal of the name would not clear
    // it.
    QVERIFY(QDir().mkpath(kReadBackFile + QStringLiteral("/kept")));
    VirtualSpiFlashDevice device;
    device.plug();

    QVERIFY(start(device, zqspiImage(500), false, true));
    QVERIFY(waitUntilIdle(engine, kJobTimeoutMs));

    QCOMPARE(bed->reporter->lines,
             (QStringList{kStarted, QStringLiteral("flash_read_all ：无法写入文件 test.bin")}));
    // The folder and its contents survive the failed write.
    QVERIFY(QFileInfo(kReadBackFile + QStringLiteral("/kept")).isDir());
    // No fresh file is left beside it.
    QCOMPARE(
        QDir::current().entryList({QStringLiteral("test.bin*")}, QDir::AllEntries | QDir::System),
        QStringList{kReadBackFile});
    QVERIFY(QDir(kReadBackFile).removeRecursively());
}

void tst_ZqspiEngine::erase()
{
    VirtualSpiFlashDevice device;
    // 0x50000 zero bytes reach one block past the four that get erased, so any over-erase would
    // show.
    device.setFlashContent(0, QByteArray(0x50000, char(0x00)));
    device.plug();

    int ticks = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, this, [&] { ++ticks; });
    // With a 50 ms period, 20 ticks need at least a second of event processing inside eraseFlash,
    // which only returns once the erase is over.
    ticker.start(50);
    engine->eraseFlash(zqspiParam(device.path()));
    ticker.stop();

    QCOMPARE(bed->reporter->lines, (QStringList{QStringLiteral("开始擦除   请等待！！！"),
                                                QStringLiteral("erase : ok")}));
    QCOMPARE(device.erasedBlocks(), (QList<int>{0, 1, 2, 3}));
    QCOMPARE(device.flashAt(0, 0x40000), QByteArray(0x40000, char(0xFF)));
    QCOMPARE(device.flashAt(0x40000, 16), QByteArray(16, char(0x00)));
    QCOMPARE(bed->reporter->outcomes(), 0);
    QVERIFY(!engine->isBusy());
    // Four waits of 2000 ms that process events.
    QVERIFY2(ticks >= 20, qPrintable(QString::number(ticks)));
}

void tst_ZqspiEngine::versions()
{
    VirtualSpiFlashDevice device;
    device.setBootVersion("BOOT-V1.02");
    device.setAppVersion("应用 2.3.4");
    device.plug();
    engine->queryVersion(zqspiParam(device.path()));
    QCOMPARE(bed->reporter->lines, (QStringList{QStringLiteral("Boot 版本号 : BOOT-V1.02"),
                                                QStringLiteral("应用程序 版本号 : 应用 2.3.4")}));
    // The request goes out unchanged.
    QCOMPARE(device.hidDevice()->outputReports().last().toHex(), QByteArray("4d06010201010200"));
    // The version request goes out as a raw output report, so the device's command log stays
    // empty.
    QVERIFY(device.commandReports().isEmpty());
}

void tst_ZqspiEngine::versionQueryOnlyOverUsb()
{
    VirtualSpiFlashDevice device;
    device.plug();
    BootParam p = zqspiParam(device.path());
    // Any interface other than USB makes the query print nothing and open nothing.
    p.interfaceName = QStringLiteral("串口");
    engine->queryVersion(p);
    QVERIFY(bed->reporter->lines.isEmpty());
    QCOMPARE(hidfake::openCalls(), 0);
}

void tst_ZqspiEngine::deviceThatDoesNotOpen()
{
    const BootParam gone = zqspiParam(QStringLiteral("/dev/hidraw-gone"));
    engine->queryVersion(gone);
    engine->eraseFlash(gone);
    engine->loadFirmware(zqspiImage(300));
    // setParameters accepts a path that cannot be opened; the failure only surfaces when
    // startUpdate opens it.
    QVERIFY(engine->setParameters(gone));
    engine->startUpdate();
    QVERIFY(!engine->isBusy());
    // One line from queryVersion, then the same open-failure line from eraseFlash and from
    // startUpdate.
    QCOMPARE(bed->reporter->lines,
             (QStringList{QStringLiteral("查询版本号失败 :设备无法打开 "),
                          QStringLiteral("hid 打开失败"), QStringLiteral("hid 打开失败")}));
    QCOMPARE(bed->reporter->outcomes(), 0);
    // No progress range was ever set, because no job began.
    QCOMPARE(bed->reporter->rangeCalls, 0);
}

QTEST_GUILESS_MAIN(tst_ZqspiEngine)
#include "tst_zqspi_engine.moc"
