/*
 * Provides the shared setup for engine tests and the helpers they call. The constructor resets the
 * hidapi and libusb fakes, installs the virtual serial catalogue and builds the reporter, HidPort
 * and COMPORT. reset() returns all of that to a blank state between tests, and the destructor
 * undoes it. The free functions cover three jobs: driving an engine's event loop until it goes
 * idle, reading and planting the ./Log traffic-log folder, and building link parameters,
 * reproducible bytes and timing figures for benchmarks.
 */
#include "EngineTestBed.h"

#include "COMPORT.h"
#include "HidFake.h"
#include "HidPort.h"
#include "PlantedEntries.h"
#include "PtyRunner.h"
#include "UsbFake.h"
#include "VirtualSerialCatalogue.h"
#include "logHelper.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSerialPort>
#include <QTimer>
#include <QtTest>

#include <cstdio>
#include <ctime>

EngineTestBed::EngineTestBed()
{
    hidfake::reset();
    usbfake::reset();
    VirtualSerialCatalogue::install();
    // The reporter must exist before the ports because HidPort and COMPORT are made its children,
    // so deleting the reporter later also deletes them.
    reporter = new RecordingReporter;
    hid = new HidPort(reporter);
    com = new COMPORT(reporter);
    // Calling reset() here leaves the first test in the same state as every later one.
    reset();
}

EngineTestBed::~EngineTestBed()
{
    delete reporter; // with the engines, COMPORT and HidPort
    // The catalogue is uninstalled and the fakes are cleared only after the reporter and its
    // children have been deleted.
    VirtualSerialCatalogue::uninstall();
    hidfake::reset();
    usbfake::reset();
}

void EngineTestBed::reset()
{
    reporter->clear();
    com->close();
    // disconnect() with no arguments drops every connection from the port's signals, so handlers
    // wired up by a previous engine cannot fire during the next test.
    com->serialPort->disconnect();
    hidfake::reset();
    usbfake::reset();
    VirtualSerialCatalogue::clear();
    logHelper::clearLog();
    removeTrafficLogs();
}

bool waitUntilIdle(const BootInterface *engine, int timeoutMs)
{
    // A real event loop, as in the tool: QTest::qWaitFor sleeps 10 ms between
    // its rounds of event processing, which would slow every exchange down.
    if (!engine->isBusy())
        return true;
    // The loop checks the engine every 2 ms, so it quits at most about 2 ms after the engine goes
    // idle or the timeout passes.
    QEventLoop loop;
    QElapsedTimer clock;
    clock.start();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (!engine->isBusy() || clock.elapsed() > timeoutMs)
            loop.quit();
    });
    poll.start(2);
    loop.exec();
    // The result is read after the loop ends, so an engine that becomes idle on the last poll
    // still counts as ended.
    return !engine->isBusy();
}

QStringList trafficLogFiles()
{
    return QDir(QStringLiteral("Log"))
        .entryList({QStringLiteral("*.txt")}, QDir::Files, QDir::Name);
}

QString onlyTrafficLogText()
{
    const QStringList files = trafficLogFiles();
    // Both no file and several files give an empty string, so a caller cannot tell those cases
    // apart from an empty log.
    if (files.size() != 1)
        return QString();
    QFile f(QStringLiteral("Log/") + files.first());
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromLocal8Bit(f.readAll());
}

void removeTrafficLogs()
{
    const QString log = QStringLiteral("Log");
    const QFileInfo info(log);
    // Emptying a link would empty the folder it points at.
    if (info.isSymLink() || (info.exists() && !info.isDir()))
        QFile::remove(log);
    else
        QDir(log).removeRecursively();
}

bool plantTrafficLogLink(const QString &target)
{
    // The name is cleared first so the link can be created in its place.
    removeTrafficLogs();
    return plantSymlink(QStringLiteral("Log"), target);
}

QString trafficLogNotAFolderLine()
{
    return QStringLiteral("错误记录未保存: Log 不是文件夹(可能是链接)");
}

BootParam serialLinkParam(const QString &port, const QString &chipNum, qint32 baud, bool eraseAll)
{
    BootParam p;
    p.device = port;
    p.chipNum = chipNum;
    // The engine matches this link name exactly; unknownLinkNames shows that a trailing blank is
    // already rejected.
    p.interfaceName = QStringLiteral("串口");
    p.baud = baud;
    p.eraseAll = eraseAll;
    return p;
}

BootParam usbLinkParam(const QString &hidPath, const QString &chipNum, quint16 vid, quint16 pid,
                       qint32 baud, bool eraseAll)
{
    BootParam p;
    // For a USB link, device and hidPath both carry the HID path.
    p.device = hidPath;
    p.hidPath = hidPath;
    p.chipNum = chipNum;
    p.interfaceName = QStringLiteral("USB");
    p.vid = vid;
    p.pid = pid;
    p.baud = baud;
    p.eraseAll = eraseAll;
    return p;
}

QByteArray randomBytes(int size, quint32 seed)
{
    // The generator is seeded, so the same size and seed always give the same bytes; bounded(256)
    // yields values 0 to 255.
    QRandomGenerator rng(seed);
    // The array is left uninitialized because the loop overwrites every byte.
    QByteArray out(size, Qt::Uninitialized);
    for (char &c : out)
        c = char(rng.bounded(256));
    return out;
}

double threadCpuSeconds()
{
    timespec ts{};
    // The return value is not checked; ts starts zeroed.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

TimedUpdate timeUpdate(BootInterface *engine, int timeoutMs)
{
    TimedUpdate t;
    QElapsedTimer wall;
    // CPU and wall clocks both cover startUpdate plus the whole wait. The CPU time counts only
    // this thread, so work done on a pty thread is excluded.
    const double cpu0 = threadCpuSeconds();
    wall.start();
    engine->startUpdate();
    t.ended = waitUntilIdle(engine, timeoutMs);
    t.wallS = double(wall.nsecsElapsed()) / 1e9;
    t.cpuS = threadCpuSeconds() - cpu0;
    return t;
}

bool startBenchPty(PtyRunner &runner, bool paced)
{
    // Pacing must be set before start().
    runner.setPacing(paced);
    if (runner.start())
        return true;
    std::fprintf(stderr, "pty: %s\n", qPrintable(runner.errorString()));
    return false;
}
