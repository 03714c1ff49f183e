#pragma once

#include "BootInterface.h"
#include "BootReporter.h"

#include <QByteArray>
#include <QSerialPort>
#include <QString>

#include <functional>

class QObject;
class QTimer;

// Pieces that every timer-driven boot engine needs: the report sink, the
// traffic-log lines, the byte tests on the receive buffer, the boot-port
// search tick and the two ends of a run.

// The report slots of the window an engine reports to, safe to use when the
// engine has no reporter (every call then does nothing).
class ReportSink
{
public:
    explicit ReportSink(BootReporter *reporter = nullptr)
        : r(reporter)
    {}
    static ReportSink of(QObject *parent) { return ReportSink(reporterOf(parent)); }

    void log(const QString &text) const
    {
        if (r)
            r->setPlainTextEdit(text);
    }
    void progressRange(uint min, uint max) const
    {
        if (r)
            r->setProgressBarRange(min, max);
    }
    void progress(uint value) const
    {
        if (r)
            r->setProgressBarValue(value);
    }
    void size(const QString &text) const
    {
        if (r)
            r->setlineEdit_SIZE(text);
    }
    void chipNum(const QString &text) const
    {
        if (r)
            r->setlineEdit_ChipNum(text);
    }
    void crc(const QString &text) const
    {
        if (r)
            r->setlineEdit_CRC(text);
    }
    void softVer(const QString &text) const
    {
        if (r)
            r->setlineEdit_SoftVer(text);
    }
    void countSuccess() const
    {
        if (r)
            r->spinBox_sucessIncrease();
    }
    void countFailure() const
    {
        if (r)
            r->spinBox_FailIncrease();
    }
    void runDevcon() const
    {
        if (r)
            r->isRunDevcon();
    }

private:
    BootReporter *r;
};

// The calls of an engine under way that hold the shared transports (a start,
// an erase): the engine counts as busy while one runs, from its first instant
// through every wait inside it that processes events (where the window takes
// the user's next request) to its last return, early ones included. Once a
// start has returned, the run's own state (its timer, its job) carries on.
class BusyCalls
{
public:
    bool any() const { return depth > 0; }

    // Held over one call.
    class Scope
    {
    public:
        explicit Scope(BusyCalls &calls)
            : calls(calls)
        {
            ++calls.depth;
        }
        ~Scope() { --calls.depth; }
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;

    private:
        BusyCalls &calls;
    };

private:
    int depth = 0;
};

// Appends the "RX : " line of `bytes` to the traffic log.
void logReceived(const QByteArray &bytes);
// Reads every byte COMPORT's port holds, appends its "RX : " line to the
// traffic log and the bytes to `rxBuffer`. False when nothing was there.
bool readIntoBuffer(QByteArray &rxBuffer);

// True when `byte` occurs anywhere in `buffer` (status bytes of the boot
// loaders are looked for anywhere in what arrived since the last step).
inline bool holdsByte(const QByteArray &buffer, char byte) { return buffer.contains(byte); }

// The bytes from `offset` on, at most `maxLen` of them, up to the first zero
// byte, decoded as UTF-8. Empty when `offset` lies beyond the end.
QString utf8UpToZero(const QByteArray &bytes, int offset, int maxLen);
// `value` in upper-case hex without leading zeros ("1A2B").
QString upperHex(quint32 value);
// One byte as two upper-case hex digits ("0A").
QString upperHexByte(quint8 value);

// One tick of the search for the chip's boot-mode serial port.
enum class BootPortSearch {
    Waiting,    // no such port yet: try again on the next tick
    Opened,     // found and opened through COMPORT
    NotFound,   // `maxSearches` ticks passed: "未找到串口  超时" logged
    OpenFailed, // found but not opened: "找到串口 打开失败" logged
};
// Counts the tick in `searchCount`; after `maxSearches` ticks it gives up
// without searching again. COMPORT::findBootPort waits 200 ms (processing
// events) before it answers a port it found.
BootPortSearch bootPortSearchTick(int &searchCount, int maxSearches, const ReportSink &reports);

// Hands COMPORT's port to `engine` alone: every connection of the port is
// dropped (also those of other engines), each ready-read runs the engine's
// slot `comReadSlot` (a SLOT() text) 10 ms later, and a resource, read or
// write error (the device vanished) calls `portLost` while the engine lives.
void attachSerialPort(QObject *engine, const char *comReadSlot,
                      const std::function<void()> &portLost);
// COMPORT's port vanished during a run of `engine`: `readPending` takes what
// arrived before the loss (a last answer may be waiting), the loss is logged
// while the run goes on and has not `succeeded()`, and the dead port is
// closed (it keeps failing until then). The run itself goes on as with a chip
// that stopped answering, until its watchdog ends it.
void closeLostPort(const BootInterface *engine, const ReportSink &reports,
                   const std::function<void()> &readPending,
                   const std::function<bool()> &succeeded);

// The end of a run that failed after its link was up: stop `timer`, count the
// failure, log `lines` in order, save the traffic log (or log why it was not
// saved), close COMPORT.
void endRunFailed(QTimer *timer, const ReportSink &reports, const QStringList &lines);
// "用时 : <ms>ms"
QString elapsedLine(qint64 ms);

// True for the errors of a serial port whose device has gone (unplugged, a
// chip that restarted): such a port keeps failing until it is closed.
bool isPortLoss(QSerialPort::SerialPortError error);
// The log line of a serial port lost under a running update.
QString portLostLine();
