// Runs the SPI-flash engine against the virtual SPI-flash device polled like
// a full-speed HID device (one report each way per millisecond): an update of
// a 256 KiB image, its read-back and the erase. Compares the wall time with
// the floor the link sets: one command and its reply per millisecond, plus
// the operation's fixed waits (the erase's four 2000 ms waits).
#include "EngineTestBed.h"
#include "VirtualSpiFlashDevice.h"
#include "ZqspiFixture.h"
#include "zqspi.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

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

    std::printf("SPI flash, image of %d bytes, one HID report each way per %d ms\n", image.size(),
                kIntervalMs);
    std::printf("%-10s %9s %9s %9s %10s %9s %7s %s\n", "operation", "wall s", "out", "in", "cpu s",
                "floor s", "ratio", "result");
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
        const double floorS = (double(qMax(out, in)) * kIntervalMs + row.fixedWaitMs) / 1000.0;
        const bool ok = row.check(bed, device);
        failures += ok ? 0 : 1;
        std::printf("%-10s %9.3f %9d %9d %10.3f %9.3f %7.3f %s\n", row.name, wallS, out, in, cpuS,
                    floorS, wallS / floorS, ok ? "ok" : "FAILED");
        std::fflush(stdout);
        delete engine;
    }
    std::printf("cpu: the whole process (GUI thread, job thread and the virtual device's work on "
                "the writer's thread)\n");
    return failures == 0 ? 0 : 1;
}
