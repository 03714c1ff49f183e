// Flashes a 256 KiB image into the virtual ZQ350X boot loaders over a pty
// paced at the line's baud rate (10 bit times per byte): through the boot
// console's YMODEM-1K receiver on the boot-mode port ("USB"), and through the
// serial download loader ("串口") at each baud rate the tool offers. Both
// lines run at 115200: the CDC port's rate is never set, and the serial link
// keeps 115200 whatever rate its baud command carries.
//
// Besides the bound the line alone sets, it prints the protocol floor: the
// line time plus the fixed waits the protocol prescribes:
//   USB:  the first boot-port search tick (500 ms), the boot-port finder's
//         wait (200 ms), and the 10 ms read deferral for each awaited answer
//         (the echoes of "z", "q", "0", the menu, 'C', block 0, every data
//         block, the EOT and the end of the batch);
//   串口: the first sync tick (10 ms), the quiet wait after the answer to the
//         sync bytes (50 ms) and the 10 ms read deferral for each awaited
//         ACK (sync, baud command, every data frame, the closing frame,
//         0x82).
#include "EngineTestBed.h"
#include "PtyRunner.h"
#include "VirtualSerialCatalogue.h"
#include "VirtualZQ350XConsole.h"
#include "VirtualZQ350XUartLoader.h"
#include "ZQ350Xboot.h"

#include <QCoreApplication>

#include <cstdio>
#include <memory>

namespace {

constexpr qint32 kLineBaud = 115200;
constexpr double kReadDeferralS = 0.010;
constexpr double kSearchTickS = 0.500;
constexpr double kFinderWaitS = 0.200;
constexpr double kSyncTickS = 0.010;
constexpr double kSyncSettleS = 0.050;

QByteArray benchImage()
{
    QByteArray img = randomBytes(256 * 1024, 350);
    img.replace(16, 8, QByteArray("\x35\x03\x00\x06\x00\x00\x00\x01", 8)); // untagged
    img[img.size() - 1] = 0x5A;
    return img;
}

struct Row
{
    const char *link;
    qint32 baud;
    double wallS;
    double cpuS;
    quint64 tx;
    quint64 rx;
    double floorWaitsS;
    bool ok;
};

void printRow(const Row &r)
{
    const double line = double(r.tx + r.rx) * 10.0 / double(kLineBaud);
    const double floor = line + r.floorWaitsS;
    std::printf("%-6s %8d %10.2f %10.2f %12llu %12llu %12.2f %8.2f %10.2f %10.3f %s\n", r.link,
                r.baud, r.wallS, r.cpuS, static_cast<unsigned long long>(r.tx),
                static_cast<unsigned long long>(r.rx), line, r.wallS / line, floor, r.wallS / floor,
                r.ok ? "ok" : "FAILED");
    std::fflush(stdout);
}

template <typename Check>
Row runOnce(EngineTestBed &bed, const char *link, const BootParam &param, PtyRunner &runner,
            const QByteArray &image, double floorWaitsS, Check flashHolds)
{
    auto *engine = bed.makeEngine<ZQ350Xboot>();
    engine->loadFirmware(image);
    engine->setParameters(param);
    const TimedUpdate run = timeUpdate(engine, 600000);
    Row r{link,
          param.baud,
          run.wallS,
          run.cpuS,
          runner.bytesFromTool(),
          runner.bytesToTool(),
          floorWaitsS,
          false};
    r.ok = run.ended && bed.reporter->successes == 1 && flashHolds();
    delete engine;
    return r;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    EngineTestBed bed;
    const QByteArray image = benchImage();
    const int blocks = (image.size() + 1023) / 1024;

    std::printf("ZQ350X flash of %d bytes over a paced pty (both links at %d baud on the line)\n",
                image.size(), kLineBaud);
    std::printf("%-6s %8s %10s %10s %12s %12s %12s %8s %10s %10s %s\n", "link", "baud", "wall s",
                "tool cpu s", "bytes tx", "bytes rx", "line bound s", "ratio", "floor s",
                "wall/floor", "result");
    int failures = 0;

    {
        bed.reset();
        auto console = std::make_shared<VirtualZQ350XConsole>();
        PtyRunner runner(console);
        if (!startBenchPty(runner, true))
            return 1;
        VirtualSerialCatalogue::addUsbPort(runner.portName(), 0x8888, 0xCDC0);
        BootParam p = usbLinkParam(runner.portName(), QStringLiteral("ZQ3503N"), 0, 0, kLineBaud);
        const double waits = kSearchTickS + kFinderWaitS + (blocks + 8) * kReadDeferralS;
        const Row r = runOnce(bed, "USB", p, runner, image, waits, [&] {
            const auto lock = runner.lockChip();
            return console->flash().at(0, image.size()) == image;
        });
        failures += r.ok ? 0 : 1;
        printRow(r);
    }

    for (const qint32 baud : {115200, 460800, 921600}) {
        bed.reset();
        auto loader = std::make_shared<VirtualZQ350XUartLoader>();
        PtyRunner runner(loader);
        if (!startBenchPty(runner, true))
            return 1;
        BootParam p = serialLinkParam(runner.portName(), QStringLiteral("ZQ3503N"), baud);
        const double waits = kSyncTickS + kSyncSettleS + (blocks + 4) * kReadDeferralS;
        const Row r = runOnce(bed, "串口", p, runner, image, waits, [&] {
            const auto lock = runner.lockChip();
            // The closing frame is programmed over the image's last 256 bytes.
            QByteArray expected = image;
            const QByteArray closing = QByteArray(252, char(0xFF)) + QByteArray("\x04\x02\0\0", 4);
            for (int i = 0; i < closing.size(); ++i)
                expected[0x3FF00 + i] = char(quint8(expected[0x3FF00 + i]) & quint8(closing[i]));
            return loader->flash().at(0, image.size()) == expected;
        });
        failures += r.ok ? 0 : 1;
        printRow(r);
    }
    std::printf("ratio: wall time over the line bound; wall/floor: over the line time plus the "
                "fixed waits (search tick, port-finder wait, sync tick, quiet wait after the "
                "sync answer, 10 ms per awaited answer)\n");
    return failures == 0 ? 0 : 1;
}
