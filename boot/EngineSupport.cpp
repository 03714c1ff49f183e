/*
 * Implements the engine helpers that work on the COMPORT singleton's serial port. They read
 * arrived bytes into an engine's buffer with a traffic-log line, run one tick of the boot-port
 * search, hand the port's signals to a single engine, and clean up after a lost port or a failed
 * run. Every helper reaches the port through COMPORT::instance(), so it acts on whatever port that
 * singleton holds.
 */
#include "EngineSupport.h"

#include "COMPORT.h"
#include "logHelper.h"

#include <QPointer>
#include <QSerialPort>
#include <QStringList>
#include <QTimer>

void logReceived(const QByteArray &bytes) { logHelper::appendTraffic("RX : ", bytes); }

bool readIntoBuffer(QByteArray &rxBuffer)
{
    const QByteArray bytes = COMPORT::instance()->serialPort->readAll();
    // An empty read returns before logging, so the traffic log gets no empty RX lines.
    if (bytes.isEmpty())
        return false;
    logReceived(bytes);
    rxBuffer.append(bytes);
    return true;
}

QString utf8UpToZero(const QByteArray &bytes, int offset, int maxLen)
{
    // A negative offset or one past the end yields an empty string before mid is asked for
    // anything.
    if (offset < 0 || offset >= bytes.size())
        return QString();
    QByteArray piece = bytes.mid(offset, maxLen);
    const int zero = piece.indexOf('\0');
    if (zero >= 0)
        piece.truncate(zero);
    return QString::fromUtf8(piece);
}

QString upperHex(quint32 value) { return QString::number(value, 16).toUpper(); }

QString upperHexByte(quint8 value)
{
    return QStringLiteral("%1").arg(uint(value), 2, 16, QLatin1Char('0')).toUpper();
}

BootPortSearch bootPortSearchTick(int &searchCount, int maxSearches, const ReportSink &reports)
{
    // The count rises before the limit check: with maxSearches 100, ticks 1 to 100 search and tick
    // 101 gives up.
    ++searchCount;
    if (searchCount > maxSearches) {
        reports.log(QStringLiteral("未找到串口  超时"));
        return BootPortSearch::NotFound;
    }
    COMPORT *com = COMPORT::instance();
    const QString name = com->findBootPort();
    // findBootPort answers the text NULL when no port matches yet.
    if (name == QLatin1String("NULL"))
        return BootPortSearch::Waiting;
    if (com->open(name))
        return BootPortSearch::Opened;
    reports.log(QStringLiteral("找到串口 打开失败"));
    return BootPortSearch::OpenFailed;
}

void attachSerialPort(QObject *engine, const char *comReadSlot,
                      const std::function<void()> &portLost)
{
    QSerialPort *port = COMPORT::instance()->serialPort;
    // Dropping every connection first stops the slots of an earlier engine from also reacting to
    // this port.
    port->disconnect();
    // The QPointer turns null when the engine is destroyed, so later signals neither queue the
    // slot nor call portLost.
    QPointer<QObject> self(engine);
    const QByteArray slot(comReadSlot);
    QObject::connect(port, &QSerialPort::readyRead, port, [self, slot] {
        if (self)
            QTimer::singleShot(10, self.data(), slot.constData());
    });
    // A device that vanishes: the port keeps failing until it is closed.
    QObject::connect(port, &QSerialPort::errorOccurred, port,
                     [self, portLost](QSerialPort::SerialPortError error) {
                         if (self && isPortLoss(error))
                             portLost();
                     });
}

void closeLostPort(const BootInterface *engine, const ReportSink &reports,
                   const std::function<void()> &readPending, const std::function<bool()> &succeeded)
{
    COMPORT *com = COMPORT::instance();
    if (!com->serialPort->isOpen())
        return;
    // The pending read runs only while the run is on. isBusy is asked again afterwards because
    // that read may finish the run.
    if (engine->isBusy()) {
        readPending();
        if (engine->isBusy() && !succeeded())
            reports.log(portLostLine());
    }
    com->close();
}

void endRunFailed(QTimer *timer, const ReportSink &reports, const QStringList &lines)
{
    // The timer stops first, so no tick can act on the run while the failure is reported and the
    // port is closed.
    timer->stop();
    reports.countFailure();
    for (const QString &line : lines)
        reports.log(line);
    const QString unsaved = logHelper::saveLog();
    if (!unsaved.isEmpty())
        reports.log(unsaved);
    COMPORT::instance()->close();
}

QString elapsedLine(qint64 ms) { return QStringLiteral("用时 : %1ms").arg(ms); }

bool isPortLoss(QSerialPort::SerialPortError error)
{
    return error == QSerialPort::ResourceError || error == QSerialPort::ReadError ||
           error == QSerialPort::WriteError;
}

QString portLostLine() { return QStringLiteral("串口连接已断开 (设备已移除?)"); }
