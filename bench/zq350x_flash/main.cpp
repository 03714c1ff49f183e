// Flashes a 256 KiB image into the virtual ZQ350X boot loaders over a pty
// paced at the line's baud rate (10 bit times per byte): through the boot
// console's YMODEM-1K receiver on the boot-mode port ("USB"), and through the
// serial download loader ("串口") at each baud rate the tool offers.
//
// Both lines run at 115200, and the rows show it: "baud" is the rate chosen
// in the tool, "line baud" the rate the bytes crossed the line at, as the
// pty saw it. The USB link never sets a rate on the CDC port (the chosen one
// is not used: "-"). The serial engine opens its port at 115200 and keeps it
// there: the chosen rate only goes out in the baud command, which the loader
// acknowledges without changing its line. So the three 串口 rows run the same
// line and differ in that command only; they stay, one per rate the tool
// offers, to show that choosing a higher rate does not make this link faster.
//
// Besides the bound the line alone sets (every byte that crossed it), it
// prints the protocol floor: the least time the exchanges can take, given the
// waits the protocol prescribes. The engine handles an answer 10 ms after the
// line reports its first byte (a read deferral of 10 ms), so an exchange
// takes its request and the part of the answer the engine waits for at the
// line's rate, then 10 ms. Besides:
//   USB:  the first boot-port search tick (500 ms, a coarse timer, which Qt
//         may fire up to 5 % early: counted at 95 %) and the boot-port
//         finder's wait (200 ms). The exchanges: the keys "z", "q", "\r" (of
//         its answer the 210 bytes of the menu the engine waits for), "0",
//         "\r" (answered by the receiver's 'C'), block 0 (ACK 'C'), every
//         data block, the EOT and the end of the batch.
//   串口: the first sync tick (10 ms) and the quiet wait after the answer to
//         the sync byte (50 ms, a coarse timer: counted at 95 %). The
//         exchanges: the sync byte, the baud command, every data frame, the
//         closing frame and 0x82 (the run ends as 0x83 goes out). The sync
//         bytes repeated during the waits are not counted: they cross the
//         line while the engine waits anyway.
#include "BenchFloor.h"
#include "BenchTable.h"
#include "EngineTestBed.h"
#include "PtyRunner.h"
#include "VirtualSerialCatalogue.h"
#include "VirtualZQ350XConsole.h"
#include "VirtualZQ350XUartLoader.h"
#include "ZQ350XFrames.h"
#include "ZQ350Xboot.h"

#include <QCoreApplication>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

constexpr qint32 kToolBaud = 115200; // the USB row's setting, not used by that link
constexpr int kReadDeferralMs = 10;
constexpr int kSearchTickMs = 500;
constexpr int kFinderWaitMs = 200;
constexpr int kSyncTickMs = 10;
constexpr int kSyncSettleMs = 50;
constexpr int kMenuBytesAwaited = 210;
const QString kChip = QStringLiteral("ZQ3503N");

QByteArray benchImage()
{
    QByteArray img = randomBytes(256 * 1024, 350);
    img.replace(16, 8, QByteArray("\x35\x03\x00\x06\x00\x00\x00\x01", 8)); // untagged
    img[img.size() - 1] = 0x5A;
    return img;
}

// The bytes of a request and of the part of its answer the engine waits for.
struct Exchange
{
    int out;
    int in;
};

std::vector<Exchange> usbExchanges(const QByteArray &image)
{
    std::vector<Exchange> x = {{1, 1}, {1, 1}, {1, kMenuBytesAwaited}, {1, 1}, {1, 1}};
    x.push_back({buildYmodemHeader(image.size()).size(), 2});
    for (int i = 0; i < zq350xBlockCount(image.size()); ++i)
        x.push_back({buildYmodemBlock(image, i).size(), 1});
    x.push_back({buildYmodemEot().size(), 1});
    x.push_back({buildYmodemEnd().size(), 1});
    return x;
}

std::vector<Exchange> serialExchanges(const QByteArray &image, qint32 baud)
{
    std::vector<Exchange> x = {{1, 1}, {buildUartBaudCommand(baud).size(), 1}};
    for (int i = 0; i < zq350xBlockCount(image.size()); ++i)
        x.push_back({buildUartDataFrame(i, image).size(), 1});
    x.push_back({buildUartEndFrame().size(), 1});
    x.push_back({1, 1}); // 0x82
    return x;
}

double floorS(const std::vector<Exchange> &exchanges, double fixedWaitsS, qint32 lineBaud)
{
    double s = fixedWaitsS;
    for (const Exchange &e : exchanges)
        s += bench::serialLineS(e.out + e.in, lineBaud) + kReadDeferralMs / 1000.0;
    return s;
}

struct Row
{
    QString link;
    QString baud;        // chosen in the tool
    qint32 lineBaud = 0; // on the line
    QString lineText;    // the same, or a range when it changed
    TimedUpdate run;
    quint64 tx = 0;
    quint64 rx = 0;
    double floorS = 0;
    bool ok = false;
};

const bench::Table &table()
{
    static const bench::Table t =
        bench::flashTable({{QStringLiteral("link"), 6, bench::Align::Left},
                           {QStringLiteral("baud"), 8},
                           {QStringLiteral("line baud"), 9}});
    return t;
}

void printRow(const Row &r)
{
    const double line = bench::serialLineS(double(r.tx + r.rx), r.lineBaud);
    table().printRow({r.link, r.baud, r.lineText, bench::fixed(r.run.wallS, 2),
                      bench::fixed(r.run.cpuS, 2), QString::number(r.tx), QString::number(r.rx),
                      bench::fixed(line, 2), bench::fixed(r.run.wallS / line, 2),
                      bench::fixed(r.floorS, 2), bench::fixed(r.run.wallS / r.floorS, 3),
                      r.ok ? QStringLiteral("ok") : QStringLiteral("FAILED")});
}

TimedUpdate flashOnce(EngineTestBed &bed, const BootParam &param, const QByteArray &image)
{
    auto *engine = bed.makeEngine<ZQ350Xboot>();
    engine->loadFirmware(image);
    engine->setParameters(param);
    const TimedUpdate t = timeUpdate(engine, 600000);
    delete engine;
    return t;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    EngineTestBed bed;
    const QByteArray image = benchImage();

    bench::printLine(QStringLiteral("ZQ350X flash of %1 bytes over a paced pty").arg(image.size()));
    table().printHeader();
    int failures = 0;

    {
        bed.reset();
        auto console = std::make_shared<VirtualZQ350XConsole>();
        PtyRunner runner(console);
        if (!startBenchPty(runner, true))
            return 1;
        VirtualSerialCatalogue::addUsbPort(runner.portName(), 0x8888, 0xCDC0);
        Row r;
        r.link = QStringLiteral("USB");
        r.baud = QStringLiteral("-");
        r.run = flashOnce(bed, usbLinkParam(runner.portName(), kChip, 0, 0, kToolBaud), image);
        r.tx = runner.bytesFromTool();
        r.rx = runner.bytesToTool();
        r.lineBaud = runner.lineBaud();
        r.lineText = QString::number(r.lineBaud);
        const double waits = bench::coarseTimerFloorS(kSearchTickMs) + kFinderWaitMs / 1000.0;
        r.floorS = floorS(usbExchanges(image), waits, r.lineBaud);
        {
            const auto lock = runner.lockChip();
            r.ok = r.run.ended && bed.reporter->successes == 1 &&
                   console->flash().at(0, image.size()) == image;
        }
        failures += r.ok ? 0 : 1;
        printRow(r);
    }

    QStringList serialLineRates;
    for (const qint32 baud : {115200, 460800, 921600}) {
        bed.reset();
        auto loader = std::make_shared<VirtualZQ350XUartLoader>();
        PtyRunner runner(loader);
        if (!startBenchPty(runner, true))
            return 1;
        Row r;
        r.link = QStringLiteral("串口");
        r.baud = QString::number(baud);
        r.run = flashOnce(bed, serialLinkParam(runner.portName(), kChip, baud), image);
        r.tx = runner.bytesFromTool();
        r.rx = runner.bytesToTool();
        {
            const auto lock = runner.lockChip();
            // The rates the frames came at.
            const QList<qint32> rates = loader->lineBaudAtFrames();
            qint32 low = runner.lineBaud();
            qint32 high = low;
            if (!rates.isEmpty()) {
                low = *std::min_element(rates.begin(), rates.end());
                high = *std::max_element(rates.begin(), rates.end());
            }
            r.lineBaud = low;
            r.lineText =
                low == high ? QString::number(low) : QStringLiteral("%1-%2").arg(low).arg(high);
            // The closing frame is programmed over the image's last 256 bytes.
            QByteArray expected = image;
            const QByteArray closing = QByteArray(252, char(0xFF)) + zq350x::kEndMarker;
            for (int i = 0; i < closing.size(); ++i)
                expected[0x3FF00 + i] = char(quint8(expected[0x3FF00 + i]) & quint8(closing[i]));
            r.ok = r.run.ended && bed.reporter->successes == 1 &&
                   loader->flash().at(0, image.size()) == expected;
        }
        const double waits = kSyncTickMs / 1000.0 + bench::coarseTimerFloorS(kSyncSettleMs);
        r.floorS = floorS(serialExchanges(image, baud), waits, r.lineBaud);
        failures += r.ok ? 0 : 1;
        printRow(r);
        serialLineRates.append(r.lineText);
    }
    bench::printLine(
        QStringLiteral("baud: the rate chosen in the tool; line baud: the rate on the line."));
    serialLineRates.removeDuplicates();
    if (serialLineRates.size() == 1)
        bench::printLine(
            QStringLiteral("串口: the line stayed at %1 whatever rate the baud command "
                           "carried; the rows differ in that command only.")
                .arg(serialLineRates.first()));
    bench::printLine(QStringLiteral(
        "ratio: wall time over the line bound; wall/floor: over the floor: per exchange the "
        "request and the awaited answer at the line rate and the 10 ms read deferral, plus the "
        "search tick and the port-finder wait (USB), the sync tick and the quiet wait after the "
        "sync answer (串口); the coarse timers' waits at 95 %."));
    return failures == 0 ? 0 : 1;
}
