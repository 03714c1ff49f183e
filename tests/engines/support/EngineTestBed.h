#pragma once

#include "BootInterface.h"
#include "BootParam.h"
#include "RecordingReporter.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

class COMPORT;
class HidPort;
class PtyRunner;

// What an engine test sets up once per test class: a RecordingReporter that
// stands in for the main window (engines are created as its children), the
// process-wide HidPort and COMPORT as its children, the virtual serial
// catalogue installed and the hidapi and libusb fakes reset. The tests run in
// a scratch working directory, so traffic-log files land in ./Log there.
class EngineTestBed
{
public:
    EngineTestBed();
    ~EngineTestBed();
    EngineTestBed(const EngineTestBed &) = delete;
    EngineTestBed &operator=(const EngineTestBed &) = delete;

    // Between tests: forgets the reports, closes the serial port, resets the
    // fakes and the catalogue, empties the traffic log and removes ./Log.
    void reset();

    template <typename Engine> Engine *makeEngine() { return new Engine(reporter); }

    RecordingReporter *reporter = nullptr;
    COMPORT *com = nullptr;
    HidPort *hid = nullptr;
};

// Runs the event loop until the engine no longer holds the transports (its
// run ended one way or the other); false when `timeoutMs` passed first.
// Runs a real event loop (no sleeping between rounds), as the tool does.
bool waitUntilIdle(const BootInterface *engine, int timeoutMs);

// The traffic-log files in ./Log, sorted by name.
QStringList trafficLogFiles();
// The text of the one traffic-log file (empty when there is not exactly one).
QString onlyTrafficLogText();
// Removes ./Log; a link standing there goes itself, what it points at stays.
void removeTrafficLogs();
// Makes ./Log a link to `target`, as another user could; false when it could not.
bool plantTrafficLogLink(const QString &target);
// The line a failed run logs when ./Log is not a real folder and its traffic is not saved.
QString trafficLogNotAFolderLine();

// A link parameter record as the main window fills it for a burn.
BootParam serialLinkParam(const QString &port, const QString &chipNum, qint32 baud,
                          bool eraseAll = false);
BootParam usbLinkParam(const QString &hidPath, const QString &chipNum, quint16 vid, quint16 pid,
                       qint32 baud, bool eraseAll = false);

// Reproducible pseudo-random bytes.
QByteArray randomBytes(int size, quint32 seed);

// CPU time the calling thread has used, in seconds (benchmarks: the tool's share).
double threadCpuSeconds();

// Wall time and the calling thread's CPU time of one update: startUpdate,
// then the event loop until the engine is idle (or `timeoutMs` passed).
struct TimedUpdate
{
    bool ended = false;
    double wallS = 0;
    double cpuS = 0;
};
TimedUpdate timeUpdate(BootInterface *engine, int timeoutMs);

// Starts the pty of a benchmark, paced at its line rate when `paced`; when it
// cannot start, says why on stderr and returns false.
bool startBenchPty(PtyRunner &runner, bool paced);
