// Flashes a 256 KiB image into the virtual ZQ360X boot loader over a pty
// paced at the line's baud rate (10 bit times per byte) and compares the wall
// time with the bound the line itself sets.
#include "EngineTestBed.h"
#include "PtyRunner.h"
#include "VirtualZQ360XChip.h"
#include "ZQ360Xboot.h"

#include <QCoreApplication>

#include <cstdio>
#include <memory>

namespace {

QByteArray benchImage()
{
    QByteArray img = randomBytes(256 * 1024, 360);
    img.replace(0, 16, QByteArray("ZQ_bench\0\0\0\0\0\0\0", 15) + '0'); // no boot part
    img.replace(16, 8, QByteArray("ZQ3601L\0", 8));
    img[img.size() - 1] = 0x5A;
    return img;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    EngineTestBed bed;
    const QByteArray image = benchImage();

    std::printf("ZQ360X flash of %d bytes over a paced pty (serial link, handshake at 57600)\n",
                image.size());
    std::printf("%8s %10s %10s %12s %12s %12s %8s %s\n", "baud", "wall s", "tool cpu s", "bytes tx",
                "bytes rx", "line bound s", "ratio", "result");
    int failures = 0;
    for (const qint32 baud : {115200, 921600}) {
        bed.reset();
        auto chip = std::make_shared<VirtualZQ360XChip>();
        PtyRunner runner(chip);
        if (!startBenchPty(runner, true))
            return 1;
        auto *engine = bed.makeEngine<ZQ360Xboot>();
        engine->loadFirmware(image);
        engine->setParameters(serialLinkParam(runner.portName(), QStringLiteral("ZQ3601L"), baud));

        const TimedUpdate run = timeUpdate(engine, 600000);
        const bool ended = run.ended;
        const double wallS = run.wallS;
        const double cpuS = run.cpuS;

        const quint64 tx = runner.bytesFromTool();
        const quint64 rx = runner.bytesToTool();
        bool flashOk = false;
        {
            const auto lock = runner.lockChip();
            flashOk = chip->flashAt(0, image.size()) == image;
        }
        const bool ok = ended && bed.reporter->successes == 1 && flashOk;
        failures += ok ? 0 : 1;
        // Every byte counts as 10 bit times at `baud`, both directions added
        // (the few handshake bytes really go at 57600).
        const double bound = double(tx + rx) * 10.0 / double(baud);
        std::printf("%8d %10.2f %10.2f %12llu %12llu %12.2f %8.2f %s\n", baud, wallS, cpuS,
                    static_cast<unsigned long long>(tx), static_cast<unsigned long long>(rx), bound,
                    wallS / bound, ok ? "ok" : "FAILED");
        std::fflush(stdout);
        delete engine;
    }
    std::printf("wall time includes the handshake, the per-step reply handling (10 ms after each "
                "ready-read) and the 1 s wait after the reset\n");
    return failures == 0 ? 0 : 1;
}
