#pragma once

// Serves a virtual serial chip on a real pty pair. The tool opens
// portName() (the pty slave) with the real QSerialPort; the runner works on
// the master side on its own thread. It reads the baud rate the tool set on
// the line (standard and non-standard rates), and with pacing on delivers
// bytes in both directions at that rate (10 bit times per byte).

#include "VirtualSerialChip.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <mutex>

class PtyRunner
{
public:
    explicit PtyRunner(std::shared_ptr<VirtualSerialChip> chip = {});
    ~PtyRunner(); // stops the thread and closes the pair
    PtyRunner(const PtyRunner &) = delete;
    PtyRunner &operator=(const PtyRunner &) = delete;

    // Opens a new pty pair and starts the runner thread. False when the pair
    // cannot be made (see errorString()).
    bool start();
    void stop();
    bool isRunning() const;
    QString errorString() const;

    // The name the tool opens: a link to the pty slave in a folder of its
    // own, e.g. "/tmp/zqpty-a1B2c3/tty" (the slave itself when the link
    // cannot be made). It vanishes with the line (hang-up, destruction).
    QString portName() const;

    // Pacing at the line's baud rate; off by default (tests), benchmarks
    // switch it on. May be changed while running.
    void setPacing(bool on);
    bool pacing() const;

    // The baud rate set on the line now (0 before start(); after a hang-up
    // the last one seen).
    qint32 lineBaud() const;
    // Sets the line's rate from outside the tool, as the system or the last
    // program on the line left it: the tool's port finds it when it opens.
    // False before start() or when the line refuses the rate.
    bool setLineBaud(qint32 baud);

    // Replaces the chip (taking the chip lock).
    void setChip(std::shared_ptr<VirtualSerialChip> chip);
    // Locks out the runner's calls into the chip while a test reads its state.
    std::unique_lock<std::mutex> lockChip();

    // Queues bytes to the tool from the test's thread (as ChipLink::send).
    void send(const QByteArray &bytes, int delayMs = 0);

    // The device vanishes at once: the master side is closed, the tool's
    // open port sees a hang-up (read or write error).
    void hangUp();
    bool isHungUp() const;

    // Bytes that crossed the line so far: from the tool (received on the
    // master) and to the tool (written to the master).
    quint64 bytesFromTool() const;
    quint64 bytesToTool() const;
    // Everything received from the tool, in order (kept for assertions).
    QByteArray receivedFromTool() const;
    void clearReceived();

    // Blocks (without an event loop) until the counters reach the given
    // values; false on time-out. Tests mostly wait in QTRY_* instead.
    bool waitForBytesToTool(quint64 count, int timeoutMs);
    bool waitForBytesFromTool(quint64 count, int timeoutMs);
    // True when no reply byte is waiting to be sent.
    bool sendQueueEmpty() const;

    // Counts the tool's opens of its side of the line from now on (call it
    // after start(), before the tool opens the port). A real USB CDC device
    // sees each open as a change of its control lines: a port closed and
    // opened again under a running exchange shows here. False when the
    // system cannot watch the line.
    bool countToolOpens();
    // The opens counted so far.
    int toolOpens() const;

    struct Private;

private:
    std::unique_ptr<Private> d;
};
