// Flashes a 256 KiB image into the virtual ZQ3806X boot loader, over a pty
// paced at the line's baud rate (10 bit times per byte) and as a HID device
// paced like a full-speed interrupt endpoint (one report each way per
// millisecond), and compares the wall time with two bounds:
// - the line bound: every byte at the line rate (HID: every report at 1 ms);
// - the protocol floor: the line bound plus the waits the protocol fixes. The
//   engine runs on a 5 ms tick, a state that sends does so once and its reply
//   is looked at from the next tick on, so every exchange takes whole ticks:
//   the tick that sends, then the ticks until the reply is complete, and the
//   next exchange starts on the tick after. The baud switch is a tick of its
//   own. On HID every tick first reads one report, waiting up to 10 ms when
//   none is there (always so in a sending tick), and the boot device is
//   opened after a 200 ms wait.
#include "EngineTestBed.h"
#include "PtyRunner.h"
#include "UiSignalEngineTest.h"
#include "VirtualZQ3806XChip.h"
#include "Zq3806xHidLink.h"
#include "zq3806xboot.h"

#include <QCoreApplication>

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr double kTick = 0.005;          // s
constexpr double kHidReadWait = 0.010;   // s, one report read with nothing there
constexpr double kHidSearchWait = 0.200; // s, before the boot device is opened
constexpr double kReportTime = 0.001;    // s, one full-speed interrupt report
constexpr int kSyncBaud = 57600;

QByteArray benchImage()
{
    QByteArray img = randomBytes(256 * 1024, 3806);
    img.replace(0, 16, QByteArray("zq_pomaro_v5c_f_"));
    img.replace(16, 8, QByteArray("ZQ3806X\0", 8));
    return img;
}

// One request and its reply: bytes each way and the rate they travel at.
struct Exchange
{
    int out;
    int in;
    int baud;
};

// The exchanges of one update, from the boot loader's frame layouts.
std::vector<Exchange> exchangesOf(int imageSize, int baud)
{
    std::vector<Exchange> x = {{4, 1, kSyncBaud},  // sync
                               {4, 21, kSyncBaud}, // chip query
                               {10, 1, kSyncBaud}, // parameters
                               {4, 1, kSyncBaud},  // clock switch
                               {0, 1, baud},       // baud switch
                               {4, 1, baud}};      // download start
    const int blocks = (imageSize + 1023) / 1024;
    for (int k = 0; k < blocks; ++k) {
        const int n = qMin(imageSize, 1024 * (k + 1)) - (k == 0 ? 16 : 1024 * k);
        x.push_back({10 + n, 1, baud});
    }
    x.push_back({26, 1, baud});  // closing frame
    x.push_back({4, 1, baud});   // download stop
    x.push_back({13, 18, baud}); // digest
    x.push_back({4, 1, baud});   // reset
    return x;
}

struct Bounds
{
    double line = 0;  // s
    double floor = 0; // s
};

Bounds serialBounds(int imageSize, int baud)
{
    Bounds b;
    b.floor = kTick; // the first tick
    for (const Exchange &e : exchangesOf(imageSize, baud)) {
        const double t = double(e.out + e.in) * 10.0 / double(e.baud);
        b.line += t;
        // The sending tick (or the baud tick), the ticks until the reply.
        const int wait = qMax(1, int(std::ceil(t / kTick - 1e-9)));
        b.floor += double(wait + 1) * kTick;
    }
    return b;
}

Bounds hidBounds(int imageSize)
{
    Bounds b;
    b.floor = kTick + kHidSearchWait;
    for (const Exchange &e : exchangesOf(imageSize, 0)) {
        const int reportsOut = (e.out + 62) / 63;
        const int reportsIn = (e.in + 62) / 63;
        const double reports = double(reportsOut + reportsIn) * kReportTime;
        b.line += reports;
        b.floor += e.out == 0 ? 2 * kTick : kHidReadWait + reports + kTick;
    }
    return b;
}

struct Result
{
    double wall = 0;
    double cpu = 0;
    bool ok = false;
};

Result runOnce(EngineTestBed &bed, const QByteArray &image, const BootParam &param,
               const std::function<bool()> &flashHoldsImage)
{
    auto *engine = bed.makeEngine<zq3806xboot>();
    connectUiSignals(engine, bed.reporter);
    engine->loadFirmware(image);
    engine->setParameters(param);
    const TimedUpdate run = timeUpdate(engine, 600000);
    Result r;
    r.wall = run.wallS;
    r.cpu = run.cpuS;
    r.ok = run.ended && bed.reporter->successes == 1 && flashHoldsImage();
    delete engine;
    return r;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    EngineTestBed bed;
    const QByteArray image = benchImage();
    int failures = 0;

    std::printf("ZQ3806X flash of %d bytes over a paced pty (serial link, sync at 57600)\n",
                image.size());
    std::printf("%8s %10s %10s %12s %12s %12s %8s %10s %10s %s\n", "baud", "wall s", "tool cpu s",
                "bytes tx", "bytes rx", "line bound s", "ratio", "floor s", "wall/floor", "result");
    for (const int baud : {115200, 460800, 921600}) {
        bed.reset();
        auto chip = std::make_shared<VirtualZQ3806XChip>();
        PtyRunner runner(chip);
        if (!startBenchPty(runner, true))
            return 1;
        BootParam p;
        p.interfaceName = QStringLiteral("串口");
        p.device = runner.portName();
        p.baud = baud;
        const Result r = runOnce(bed, image, p, [&] {
            const auto lock = runner.lockChip();
            return chip->flashAt(0x8000, image.size()) == image;
        });
        failures += r.ok ? 0 : 1;
        const quint64 tx = runner.bytesFromTool();
        const quint64 rx = runner.bytesToTool();
        const Bounds b = serialBounds(image.size(), baud);
        std::printf("%8d %10.2f %10.2f %12llu %12llu %12.2f %8.2f %10.2f %10.2f %s\n", baud, r.wall,
                    r.cpu, static_cast<unsigned long long>(tx), static_cast<unsigned long long>(rx),
                    b.line, r.wall / b.line, b.floor, r.wall / b.floor, r.ok ? "ok" : "FAILED");
        std::fflush(stdout);
    }

    std::printf("\nZQ3806X flash of %d bytes as a paced HID device (boot device present)\n",
                image.size());
    std::printf("%8s %10s %10s %12s %12s %12s %8s %10s %10s %s\n", "link", "wall s", "tool cpu s",
                "reports tx", "reports rx", "line bound s", "ratio", "floor s", "wall/floor",
                "result");
    {
        bed.reset();
        auto chip = std::make_shared<VirtualZQ3806XChip>();
        Zq3806xHidLink link(chip);
        link.setPacing(true);
        const hidfake::VirtualHidDevicePtr device = link.plugNow();
        BootParam p;
        p.interfaceName = QStringLiteral("USB_HID");
        p.device = device->identity().path;
        p.vid = 0x5AD7;
        p.pid = 0xFFF8;
        p.baud = 115200;
        const Result r = runOnce(bed, image, p, [&] {
            const auto lock = link.lockChip();
            return chip->flashAt(0x8000, image.size()) == image;
        });
        failures += r.ok ? 0 : 1;
        const Bounds b = hidBounds(image.size());
        std::printf("%8s %10.2f %10.2f %12llu %12llu %12.2f %8.2f %10.2f %10.2f %s\n", "HID",
                    r.wall, r.cpu, static_cast<unsigned long long>(link.reportsFromTool()),
                    static_cast<unsigned long long>(link.reportsToTool()), b.line, r.wall / b.line,
                    b.floor, r.wall / b.floor, r.ok ? "ok" : "FAILED");
    }
    std::printf("line bound: serial, every byte at 10 bit times; HID, every report at 1 ms.\n"
                "floor: the line bound plus the waits the protocol fixes: whole 5 ms ticks per "
                "exchange (a sending tick, the ticks until the reply is in, the baud switch tick), "
                "on HID the 10 ms report wait of every sending tick, the 200 ms wait before the "
                "boot device opens and one tick after each reply.\n");
    return failures == 0 ? 0 : 1;
}
