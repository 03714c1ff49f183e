// Flashes a 256 KiB image into the virtual ZQ570X boot loader over a pty and
// compares the wall time with two bounds: the line bound (every byte that
// crossed the line at the chosen rate, as bench_zq360x_flash prints it) and
// the protocol floor, which is the line time plus the fixed waits the
// protocol prescribes:
//   handshake gaps   10 ms after each handshake frame (200 serial, 20 CDC)
//   clock switch     80 ms after "ZPWO"
//   poll gaps        2 x 10 ms around the status query of every flash packet
//   digest waits     10 ms per KiB of the image before each of the two ticks
//                    of the flash-digest step
//   tick period      10 ms from the pause that ends a send to the next tick
//                    (once per step and per packet: the tick after a reply
//                    read is already due)
//   reply silence    20 ms without a byte that ends every reply read
//   success pause    10 ms after the reset
//   boot-port settle 200 ms when the serial port is the chip's CDC port
// The handshake frames and their answers cross the line within the handshake
// gaps, so their line time is not counted again. Serial rows run the pty paced at the line's rate
// (the first frames, up to "ZPWO", at 57600); the CDC row runs it unpaced and counts the line time
// by the engine's USB formula (5 ms per KiB of payload).
#include "BenchTable.h"
#include "EngineTestBed.h"
#include "PtyRunner.h"
#include "VirtualSerialCatalogue.h"
#include "VirtualZQ570XChip.h"
#include "ZQ570Xboot.h"

#include <QCoreApplication>

#include <memory>

namespace {

constexpr int kStartBaud = 57600;
constexpr int kCheckedSteps = 13; // states 1, 2, 3, 4, 6, 13-17, 19, 20, 24

QByteArray benchImage()
{
    QByteArray img = randomBytes(256 * 1024, 570);
    img.replace(0, 16, QByteArray("ZQM_QQ_V6_flash_"));
    img.replace(16, 8, QByteArray("ZQ4602A\0", 8));
    for (int i = 0; i < 4; ++i)
        img[28 + i] = char((quint32(img.size()) >> (8 * i)) & 0xFF);
    return img;
}

struct Row
{
    const char *name;
    qint32 baud;
    bool cdc;
};

} // namespace

int main(int argc, char **argv)
{
    Q_INIT_RESOURCE(res);
    QCoreApplication app(argc, argv);
    EngineTestBed bed;
    const QByteArray image = benchImage();
    const int packets = (image.size() + 8191) / 8192;

    bench::printLine(QStringLiteral("ZQ570X flash of %1 bytes (%2 packets) over a pty")
                         .arg(image.size())
                         .arg(packets));
    const bench::Table table = bench::flashTable(
        {{QStringLiteral("link"), 6, bench::Align::Left}, {QStringLiteral("baud"), 8}});
    table.printHeader();
    int failures = 0;
    for (const Row &row :
         {Row{"serial", 115200, false}, Row{"serial", 921600, false}, Row{"cdc", 921600, true}}) {
        bed.reset();
        auto chip = std::make_shared<VirtualZQ570XChip>();
        PtyRunner runner(chip);
        if (!startBenchPty(runner, !row.cdc))
            return 1;
        if (row.cdc)
            VirtualSerialCatalogue::addUsbPort(runner.portName(), 0x8888, 0xCDC0);
        auto *engine = bed.makeEngine<ZQ570Xboot>();
        engine->loadFirmware(image);
        engine->setParameters(
            serialLinkParam(runner.portName(), QStringLiteral("ZQ4602"), row.baud));

        const TimedUpdate run = timeUpdate(engine, 600000);
        const bool ended = run.ended;
        const double wallS = run.wallS;
        const double cpuS = run.cpuS;

        const quint64 tx = runner.bytesFromTool();
        const quint64 rx = runner.bytesToTool();
        bool flashOk = false;
        double lineMs = 0;
        int handshakes = 0;
        {
            const auto lock = runner.lockChip();
            QByteArray flashed = image;
            flashed.replace(0, 16, QByteArray(16, char(0xFF)));
            flashOk = chip->flashAt(0x180000, image.size()) == flashed;
            handshakes = chip->handshakes();
            for (const auto &f : chip->frames()) {
                if (f.payload == QByteArray("\x1eZQM", 4))
                    continue;
                if (row.cdc)
                    lineMs += double(f.payload.size() * 5 / 1024);
                else
                    lineMs += double(f.payload.size() + 10) * 10000.0 / double(f.lineBaud);
            }
        }
        if (!row.cdc) {
            // Replies but the handshake answers; those up to "ZPWO" at 57600.
            const double early = 11;
            lineMs += early * 10000.0 / kStartBaud +
                      (double(rx) - handshakes - early) * 10000.0 / row.baud;
        }
        const bool ok = ended && bed.reporter->successes == 1 && flashOk;
        failures += ok ? 0 : 1;

        const int ticks = 1 + kCheckedSteps + 1 + packets;
        const double waitsMs = handshakes * 10.0 + 80 + packets * 20.0 +
                               2.0 * (image.size() * 10 / 1024) + ticks * 10.0 +
                               (kCheckedSteps + packets) * 20.0 + 10 + (row.cdc ? 200 : 0);
        const double floorS = (lineMs + waitsMs) / 1000.0;
        const double bound = double(tx + rx) * 10.0 / double(row.baud);
        table.printRow({QString::fromLatin1(row.name), QString::number(row.baud),
                        bench::fixed(wallS, 2), bench::fixed(cpuS, 2), QString::number(tx),
                        QString::number(rx), bench::fixed(bound, 2), bench::fixed(wallS / bound, 2),
                        bench::fixed(floorS, 2), bench::fixed(wallS / floorS, 2),
                        ok ? QStringLiteral("ok") : QStringLiteral("FAILED")});
        delete engine;
    }
    bench::printLine(QStringLiteral(
        "floor = line time + handshake gaps + clock switch + poll gaps + digest waits + tick "
        "periods + reply silences + success pause (+ boot-port settle on CDC)"));
    return failures == 0 ? 0 : 1;
}
