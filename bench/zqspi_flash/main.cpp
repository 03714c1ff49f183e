// Runs the SPI-flash engine against the virtual SPI-flash device polled like
// a full-speed HID device (one report each way per millisecond): an update of
// a 256 KiB image, its read-back and the erase. Compares the wall time with
// the floor the link sets: one command and its reply per millisecond, plus
// the operation's fixed waits (the erase's four 2000 ms waits). A reply comes
// at the start of the frame after its command's, so n exchanges take n
// frames less what was left of the first one when the first command went
// out: the floor counts n - 1 milliseconds. The
// read-back's file is written to a scratch folder that goes away at the end.
#include "BenchTable.h"
#include "EngineTestBed.h"
#include "VirtualSpiFlashDevice.h"
#include "ZqspiFixture.h"
#include "zqspi.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <ctime>
#include <functional>

namespace {

constexpr int kIntervalMs = 1;

double processCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

struct Row
{
    const char *name;
    int fixedWaitMs;
    std::function<void(zqspi *, VirtualSpiFlashDevice &)> run;
    std::function<bool(EngineTestBed &, VirtualSpiFlashDevice &)> check;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    EngineTestBed bed;
    const QByteArray image = zqspiImage(256 * 1024, 112);
    // The read-back writes its file to the working folder.
    QTemporaryDir scratch;
    const QString startFolder = QDir::currentPath();
    if (!scratch.isValid() || !QDir::setCurrent(scratch.path())) {
        std::fprintf(stderr, "no scratch folder: %s\n", qPrintable(scratch.errorString()));
        return 1;
    }

    const Row rows[] = {
        {"update", 0,
         [&](zqspi *engine, VirtualSpiFlashDevice &device) {
             engine->loadFirmware(image);
             engine->setParameters(zqspiParam(device.path()));
             engine->startUpdate();
             waitUntilIdle(engine, 600000);
         },
         [&](EngineTestBed &b, VirtualSpiFlashDevice &device) {
             return b.reporter->successes == 1 && device.flashAt(0, image.size()) == image;
         }},
        {"read-back", 0,
         [&](zqspi *engine, VirtualSpiFlashDevice &device) {
             device.setFlashContent(0, image);
             engine->loadFirmware(image);
             engine->setParameters(zqspiParam(device.path(), false, true));
             engine->startUpdate();
             waitUntilIdle(engine, 600000);
         },
         [&](EngineTestBed &, VirtualSpiFlashDevice &) {
             QFile dump(QStringLiteral("test.bin"));
             return dump.open(QIODevice::ReadOnly) && dump.readAll().left(image.size()) == image;
         }},
        {"erase", 4 * 2000,
         [&](zqspi *engine, VirtualSpiFlashDevice &device) {
             engine->eraseFlash(zqspiParam(device.path()));
         },
         [&](EngineTestBed &b, VirtualSpiFlashDevice &device) {
             return b.reporter->hasLine(QStringLiteral("erase : ok")) &&
                    device.flashAt(0, 0x40000) == QByteArray(0x40000, char(0xFF));
         }},
    };

    bench::printLine(
        QStringLiteral("SPI flash, image of %1 bytes, one HID report each way per %2 ms")
            .arg(image.size())
            .arg(kIntervalMs));
    const bench::Table table({{QStringLiteral("operation"), 10, bench::Align::Left},
                              {QStringLiteral("wall s"), 9},
                              {QStringLiteral("out"), 9},
                              {QStringLiteral("in"), 9},
                              {QStringLiteral("cpu s"), 10},
                              {QStringLiteral("floor s"), 9},
                              {QStringLiteral("wall/floor"), 10},
                              {QStringLiteral("result"), 0, bench::Align::Left}});
    table.printHeader();
    int failures = 0;
    for (const Row &row : rows) {
        bed.reset();
        VirtualSpiFlashDevice device;
        VirtualSpiFlashDevice::Knobs knobs;
        knobs.reportIntervalMs = kIntervalMs;
        device.setKnobs(knobs);
        device.plug();
        auto *engine = bed.makeEngine<zqspi>();

        QElapsedTimer wall;
        const double cpu0 = processCpuSeconds();
        wall.start();
        row.run(engine, device);
        const double wallS = double(wall.nsecsElapsed()) / 1e9;
        const double cpuS = processCpuSeconds() - cpu0;

        const int out = device.hidDevice()->outputReports().size();
        const int in = device.inputReports() - device.hidDevice()->pendingInput();
        const int exchanges = qMax(out, in);
        const double floorS =
            (double(qMax(0, exchanges - 1)) * kIntervalMs + row.fixedWaitMs) / 1000.0;
        const bool ok = row.check(bed, device);
        failures += ok ? 0 : 1;
        table.printRow({QString::fromLatin1(row.name), bench::fixed(wallS, 3), QString::number(out),
                        QString::number(in), bench::fixed(cpuS, 3), bench::fixed(floorS, 3),
                        bench::fixed(wallS / floorS, 3),
                        ok ? QStringLiteral("ok") : QStringLiteral("FAILED")});
        delete engine;
    }
    bench::printLine(QStringLiteral("cpu: the whole process (GUI thread, job thread and the "
                                    "virtual device's work on the writer's thread)"));
    QDir::setCurrent(startFolder);
    return failures == 0 ? 0 : 1;
}
