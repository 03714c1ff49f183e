// Measures how close the paced pty runner comes to the line rate in both
// directions: bytes moved per second divided by baud / 10.

#include "PtyRunner.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSerialPort>

#include <cstdio>

namespace {

// Wall time of one transfer, and whether every byte was counted before the 60 s limit.
struct Result
{
    double seconds = 0;
    bool complete = false;
};

// The timed span includes the runner's send call; reads wait at most 50 ms at a time until size
// bytes have arrived.
Result chipToTool(PtyRunner &runner, QSerialPort &serial, int size)
{
    QElapsedTimer clock;
    clock.start();
    runner.send(QByteArray(size, '\x55'));
    qint64 got = 0;
    while (got < size && clock.elapsed() < 60000) {
        serial.waitForReadyRead(50);
        got += serial.readAll().size();
    }
    return Result{clock.nsecsElapsed() / 1e9, got == size};
}

// Done is judged by the runner's own count of bytes received from the port, so the time covers
// delivery through the pty rather than just queueing the write.
Result toolToChip(PtyRunner &runner, QSerialPort &serial, int size)
{
    const quint64 before = runner.bytesFromTool();
    QElapsedTimer clock;
    clock.start();
    serial.write(QByteArray(size, '\x55'));
    while (runner.bytesFromTool() - before < quint64(size) && clock.elapsed() < 60000)
        serial.waitForBytesWritten(5);
    return Result{clock.nsecsElapsed() / 1e9, runner.bytesFromTool() - before == quint64(size)};
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::printf("%-8s %-12s %8s %10s %14s %14s %7s\n", "baud", "direction", "bytes", "seconds",
                "bytes/s", "line bytes/s", "ratio");
    // A fresh runner and port for each rate.
    for (const qint32 baud : {115200, 921600}) {
        PtyRunner runner;
        runner.setPacing(true);
        if (!runner.start()) {
            std::fprintf(stderr, "pty: %s\n", qPrintable(runner.errorString()));
            return 1;
        }
        QSerialPort serial;
        serial.setPortName(runner.portName());
        if (!serial.open(QIODevice::ReadWrite) || !serial.setBaudRate(baud)) {
            std::fprintf(stderr, "open %s: %s\n", qPrintable(runner.portName()),
                         qPrintable(serial.errorString()));
            return 1;
        }
        // No timeout: blocks until the runner reports the new baud, so pacing uses that rate
        // before any timing starts.
        while (runner.lineBaud() != baud)
            serial.waitForReadyRead(1);
        // At 115200 baud: 115200 / 10 * 2 = 23040 bytes, two seconds at 11520 bytes/s.
        const int size = baud / 10 * 2; // two seconds of line time
        const double lineRate = baud / 10.0;
        const struct
        {
            const char *name;
            Result (*run)(PtyRunner &, QSerialPort &, int);
        } directions[] = {{"chip->tool", chipToTool}, {"tool->chip", toolToChip}};
        for (const auto &direction : directions) {
            const Result r = direction.run(runner, serial, size);
            // A ratio near 1 means line rate was kept; an incomplete run still divides the full
            // size by its time, and is marked (lost).
            const double rate = size / r.seconds;
            std::printf("%-8d %-12s %8d %10.3f %14.0f %14.0f %7.3f%s\n", baud, direction.name, size,
                        r.seconds, rate, lineRate, rate / lineRate, r.complete ? "" : " (lost)");
        }
    }
    return 0;
}
