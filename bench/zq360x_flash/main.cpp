// Flashes a 256 KiB image into the virtual ZQ360X boot loader over a pty
// paced at the line's baud rate (10 bit times per byte) and compares the wall
// time with two bounds:
// - the line bound: every byte that crossed the line at the chosen rate;
// - the protocol floor: the least time the exchanges can take, given the
//   waits the protocol fixes. The engine handles an answer 10 ms after the
//   line reports its first byte (a read deferral of 10 ms), so an exchange
//   takes its request and the first byte of the answer at the line's rate
//   (the handshake, the chip query, the parameters and the clock switch at
//   57600), then 10 ms; the rest of a longer answer may come within those
//   10 ms. The acknowledge at the new rate answers no request: one byte and
//   10 ms. Besides: the first handshake tick (5 ms), the quiet wait after the
//   handshake's answer (50 ms: the handshakes sent while that answer's read
//   was deferred stay unanswered, this chip answers the first one only) and
//   the wait after the reset's acknowledge (1 s). Those two run on a coarse
//   timer, which Qt may fire up to 5 % early: they count at 95 %. The
//   handshakes repeated during the waits are not counted: they cross the line
//   while the engine waits anyway.
#include "BenchFloor.h"
#include "BenchTable.h"
#include "EngineTestBed.h"
#include "PtyRunner.h"
#include "VirtualZQ360XChip.h"
#include "ZQ360XFrames.h"
#include "ZQ360Xboot.h"

#include <QCoreApplication>

#include <memory>
#include <vector>

namespace {

constexpr int kHandshakeBaud = 57600;
constexpr int kFirstTickMs = 5;
constexpr int kReadDeferralMs = 10;
constexpr int kHandshakeSettleMs = 50;
constexpr int kResetWaitMs = 1000;
const QString kChip = QStringLiteral("ZQ3601L");

QByteArray benchImage()
{
    QByteArray img = randomBytes(256 * 1024, 360);
    img.replace(0, 16, QByteArray("ZQ_bench\0\0\0\0\0\0\0", 15) + '0'); // no boot part
    img.replace(16, 8, QByteArray("ZQ3601L\0", 8));
    img[img.size() - 1] = 0x5A;
    return img;
}

// A request, the first byte of its answer and the rate both travel at.
struct Exchange
{
    int out;
    int in;
    int baud;
};

// The exchanges of an update of `image` (no boot part), from the engine's
// own frames.
std::vector<Exchange> exchangesOf(const QByteArray &image, int baud)
{
    const QByteArray params =
        usesParamFrameB(kChip) ? buildParamFrameB(baud) : buildParamFrameA(baud);
    std::vector<Exchange> x = {{zq360x::kHandshake.size(), 1, kHandshakeBaud},
                               {zq360x::kReadChip.size(), 1, kHandshakeBaud},
                               {params.size(), 1, kHandshakeBaud},
                               {zq360x::kSwitchClock.size(), 1, kHandshakeBaud},
                               {0, 1, baud}, // the acknowledge at the new rate
                               {zq360x::kStartDownload.size(), 1, baud}};
    for (int block = 0; block < blockCountOf(image.size()); ++block)
        x.push_back({buildDataPacket(1, block, 0, image).size(), 1, baud});
    x.push_back({buildHeaderPacket(0, image).size(), 1, baud});
    x.push_back({zq360x::kEndOfData.size(), 1, baud});
    x.push_back({zq360x::kReset.size(), 1, baud});
    return x;
}

double floorS(const QByteArray &image, int baud)
{
    double s = kFirstTickMs / 1000.0 + bench::coarseTimerFloorS(kHandshakeSettleMs) +
               bench::coarseTimerFloorS(kResetWaitMs);
    for (const Exchange &e : exchangesOf(image, baud))
        s += bench::serialLineS(e.out + e.in, e.baud) + kReadDeferralMs / 1000.0;
    return s;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    EngineTestBed bed;
    const QByteArray image = benchImage();

    bench::printLine(QStringLiteral("ZQ360X flash of %1 bytes over a paced pty (serial link, "
                                    "handshake at %2)")
                         .arg(image.size())
                         .arg(kHandshakeBaud));
    const bench::Table table = bench::flashTable({{QStringLiteral("baud"), 8}});
    table.printHeader();
    int failures = 0;
    for (const qint32 baud : {115200, 921600}) {
        bed.reset();
        auto chip = std::make_shared<VirtualZQ360XChip>();
        PtyRunner runner(chip);
        if (!startBenchPty(runner, true))
            return 1;
        auto *engine = bed.makeEngine<ZQ360Xboot>();
        engine->loadFirmware(image);
        engine->setParameters(serialLinkParam(runner.portName(), kChip, baud));

        const TimedUpdate run = timeUpdate(engine, 600000);
        const quint64 tx = runner.bytesFromTool();
        const quint64 rx = runner.bytesToTool();
        bool flashOk = false;
        {
            const auto lock = runner.lockChip();
            flashOk = chip->flashAt(0, image.size()) == image;
        }
        const bool ok = run.ended && bed.reporter->successes == 1 && flashOk;
        failures += ok ? 0 : 1;
        // Every byte counts as 10 bit times at `baud`, both directions added
        // (the few handshake bytes really go at 57600).
        const double bound = bench::serialLineS(double(tx + rx), baud);
        const double floor = floorS(image, baud);
        table.printRow({QString::number(baud), bench::fixed(run.wallS, 2),
                        bench::fixed(run.cpuS, 2), QString::number(tx), QString::number(rx),
                        bench::fixed(bound, 2), bench::fixed(run.wallS / bound, 2),
                        bench::fixed(floor, 2), bench::fixed(run.wallS / floor, 2),
                        ok ? QStringLiteral("ok") : QStringLiteral("FAILED")});
        delete engine;
    }
    bench::printLine(QStringLiteral(
        "floor: per exchange the request and the answer's first byte at the line rate and the "
        "10 ms read deferral; the first handshake tick (5 ms), the quiet wait after the "
        "handshake's answer (50 ms) and the wait after the reset (1 s), these two at 95 % "
        "(coarse timers)."));
    return failures == 0 ? 0 : 1;
}
