#include "EngineTestBed.h"

#include "COMPORT.h"
#include "HidFake.h"
#include "HidPort.h"
#include "UsbFake.h"
#include "VirtualSerialCatalogue.h"
#include "logHelper.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSerialPort>
#include <QtTest>

EngineTestBed::EngineTestBed()
{
    hidfake::reset();
    usbfake::reset();
    VirtualSerialCatalogue::install();
    reporter = new RecordingReporter;
    hid = new HidPort(reporter);
    com = new COMPORT(reporter);
    reset();
}

EngineTestBed::~EngineTestBed()
{
    delete reporter; // with the engines, COMPORT and HidPort
    VirtualSerialCatalogue::uninstall();
    hidfake::reset();
    usbfake::reset();
}

void EngineTestBed::reset()
{
    reporter->clear();
    com->close();
    com->serialPort->disconnect();
    hidfake::reset();
    usbfake::reset();
    VirtualSerialCatalogue::clear();
    logHelper::clearLog();
    removeTrafficLogs();
}

bool waitUntilIdle(const BootInterface *engine, int timeoutMs)
{
    return QTest::qWaitFor([engine] { return !engine->isBusy(); }, timeoutMs);
}

QStringList trafficLogFiles()
{
    return QDir(QStringLiteral("Log"))
        .entryList({QStringLiteral("*.txt")}, QDir::Files, QDir::Name);
}

QString onlyTrafficLogText()
{
    const QStringList files = trafficLogFiles();
    if (files.size() != 1)
        return QString();
    QFile f(QStringLiteral("Log/") + files.first());
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromLocal8Bit(f.readAll());
}

void removeTrafficLogs() { QDir(QStringLiteral("Log")).removeRecursively(); }

BootParam serialLinkParam(const QString &port, const QString &chipNum, qint32 baud, bool eraseAll)
{
    BootParam p;
    p.device = port;
    p.chipNum = chipNum;
    p.interfaceName = QStringLiteral("串口");
    p.baud = baud;
    p.eraseAll = eraseAll;
    return p;
}

BootParam usbLinkParam(const QString &hidPath, const QString &chipNum, quint16 vid, quint16 pid,
                       qint32 baud, bool eraseAll)
{
    BootParam p;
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
    QRandomGenerator rng(seed);
    QByteArray out(size, Qt::Uninitialized);
    for (char &c : out)
        c = char(rng.bounded(256));
    return out;
}
