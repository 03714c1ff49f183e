// Flashes a 256 KiB image into the virtual ZQ3806X boot loader, over a pty
// paced at the line's baud rate (10 bit times per byte) and as a HID device
// paced like a full-speed interrupt endpoint (one report each way per
// millisecond), and compares the wall time with two bounds:
// - the line bound: every byte at the line rate (HID: every report at 1 ms);
// - the protocol floor: the least time the exchanges can take, given the
//   waits the protocol fixes.
//
// Serial: the engine runs on a 5 ms tick, a state that sends does so once and
// its reply is looked at from the next tick on, so every exchange takes whole
// ticks: the tick that sends, then the ticks until the request and its reply
// have crossed the line, and the next exchange starts on the tick after. The
// baud switch is a tick of its own.
//
// HID: the first tick waits 200 ms before it opens the boot device. Every
// tick first reads one report and waits up to 10 ms when none is there; a
// sending tick waits the whole 10 ms (no reply is owed before its request)
// and then writes the request's reports. The link spaces reports 1 ms apart
// in each direction, but a report on an idle pipe goes at once: of a
// request's n reports only the n - 1 gaps are waited for (the pipe idled
// through the read wait), and the reply's single report is there as soon as
// the request's last one is in. The sending tick outlasts the 5 ms period,
// so the reply tick follows at once and finds the reply without waiting; the
// next tick comes 5 ms later. An exchange takes at least 10 + (n - 1) + 5 ms.
// (Counting the full millisecond of every report, the reply's included, as
// the line bound does, put the floor some 2 ms an exchange above what the
// run spends: wall/floor came out at 0.96 to 0.99.) The baud switch sends
// nothing: at least two ticks.
#include "BenchTable.h"
#include "EngineTestBed.h"
#include "PtyRunner.h"
#include "UiSignalEngineTest.h"
#include "VirtualZQ3806XChip.h"
#include "Zq3806xHidLink.h"
#include "zq3806xboot.h"

#include <QCoreApplication>

#include <cmath>
#include <memory>
#include <vector>

namespace {

constexpr double kTick = 0.005;          // s
constexpr double kHidReadWait = 0.010;   // s, one report read with nothing there
constexpr double kHidSearchWait = 0.200; // s, before the boot device is opened
constexpr double kReportTime = 0.001;    // s, between two reports on one pipe
constexpr int kReportPayload = 63;       // request bytes in one output report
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
        const int reportsOut = (e.out + kReportPayload - 1) / kReportPayload;
        const int reportsIn = (e.in + kReportPayload - 1) / kReportPayload;
        b.line += double(reportsOut + reportsIn) * kReportTime;
        if (e.out == 0) {
            b.floor += 2 * kTick; // the baud switch
            continue;
        }
        // The read wait, the gaps between the request's reports, a tick for
        // every reply report after the first, the tick after the reply.
        b.floor += kHidReadWait + double(reportsOut - 1) * kReportTime +
                   double(reportsIn - 1) * kTick + kTick;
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

bench::Table resultTable(const char *link, const char *tx, const char *rx)
{
    return bench::flashTable({{QString::fromLatin1(link), 8}}, QString::fromLatin1(tx),
                             QString::fromLatin1(rx));
}

QStringList resultCells(const QString &link, const Result &r, quint64 tx, quint64 rx,
                        const Bounds &b)
{
    return {link,
            bench::fixed(r.wall, 2),
            bench::fixed(r.cpu, 2),
            QString::number(tx),
            QString::number(rx),
            bench::fixed(b.line, 2),
            bench::fixed(r.wall / b.line, 2),
            bench::fixed(b.floor, 2),
            bench::fixed(r.wall / b.floor, 2),
            r.ok ? QStringLiteral("ok") : QStringLiteral("FAILED")};
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    EngineTestBed bed;
    const QByteArray image = benchImage();
    int failures = 0;

    bench::printLine(QStringLiteral("ZQ3806X flash of %1 bytes over a paced pty (serial link, "
                                    "sync at 57600)")
                         .arg(image.size()));
    const bench::Table serialTable = resultTable("baud", "bytes tx", "bytes rx");
    serialTable.printHeader();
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
        serialTable.printRow(resultCells(QString::number(baud), r, tx, rx, b));
    }

    bench::printLine();
    bench::printLine(
        QStringLiteral("ZQ3806X flash of %1 bytes as a paced HID device (boot device present)")
            .arg(image.size()));
    const bench::Table hidTable = resultTable("link", "reports tx", "reports rx");
    hidTable.printHeader();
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
        hidTable.printRow(
            resultCells(QStringLiteral("HID"), r, link.reportsFromTool(), link.reportsToTool(), b));
    }
    bench::printLine(QStringLiteral(
        "line bound: serial, every byte at 10 bit times; HID, every report at 1 ms."));
    bench::printLine(QStringLiteral(
        "floor, serial: whole 5 ms ticks per exchange (the sending tick, the ticks until request "
        "and reply have crossed the line, the baud switch tick)."));
    bench::printLine(QStringLiteral(
        "floor, HID: the 200 ms wait before the boot device opens; per request the 10 ms report "
        "wait of its sending tick, 1 ms between two of its reports (none before the first: the "
        "pipe is idle) and the tick after the reply, which is read without a wait."));
    return failures == 0 ? 0 : 1;
}
