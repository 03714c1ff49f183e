#include "COMPORT.h"

#include "BootModeIds.h"
#include "SerialCatalogue.h"
#include "WaitProcessingEvents.h"
#include "logHelper.h"

#include <QDeadlineTimer>
#include <QSerialPort>
#include <QThread>

#include <sys/ioctl.h>

namespace {

COMPORT *registered = nullptr;

// On top of the line time of the bytes still to send: an adapter's USB
// round trips.
constexpr qint64 kSendSlackMs = 100;

// Bytes the system still holds to send on the terminal `fd`; 0 when it
// cannot tell.
int unsentBytes(int fd)
{
    int count = 0;
    return ::ioctl(fd, TIOCOUTQ, &count) == 0 ? count : 0;
}

// The time `bytes` take on a line at `baud`, ten bit times each.
qint64 lineTimeMs(qint64 bytes, qint32 baud)
{
    return baud > 0 ? (bytes * 10 * 1000 + baud - 1) / baud : 0;
}

bool isBootModePort(const SerialPortEntry &port)
{
    return port.hasIds(kBootCdcVid, kBootCdcPid) || port.hasIds(kBootAltVid, kBootAltPid);
}

} // namespace

COMPORT::COMPORT(QObject *parent)
    : QObject(parent)
    , serialPort(new QSerialPort(this))
{
    serialPort->setBaudRate(115200, QSerialPort::AllDirections);
    serialPort->setDataBits(QSerialPort::Data8);
    serialPort->setParity(QSerialPort::NoParity);
    serialPort->setStopBits(QSerialPort::OneStop);
    serialPort->setFlowControl(QSerialPort::NoFlowControl);
    registered = this;
}

COMPORT::~COMPORT()
{
    if (registered == this)
        registered = nullptr;
}

COMPORT *COMPORT::instance() { return registered; }

QStringList COMPORT::portNames()
{
    QStringList names;
    const auto ports = listSerialPorts();
    for (const SerialPortEntry &port : ports)
        names.append(port.name);
    return names;
}

QString COMPORT::findBootPort()
{
    const auto ports = listSerialPorts();
    for (const SerialPortEntry &port : ports) {
        if (isBootModePort(port)) {
            // The port has just appeared: give its driver a moment.
            waitProcessingEvents(200);
            return port.name;
        }
    }
    return QStringLiteral("NULL");
}

bool COMPORT::open(const QString &name)
{
    if (serialPort->isOpen()) {
        serialPort->flush();
        serialPort->clear(QSerialPort::AllDirections);
        serialPort->close();
    }
    serialPort->setPortName(name);
    return serialPort->open(QIODevice::ReadWrite);
}

bool COMPORT::close()
{
    serialPort->close();
    return true;
}

bool COMPORT::closeWhenSent()
{
    if (!serialPort->isOpen())
        return true;
    const qint64 pending = serialPort->bytesToWrite() + unsentBytes(serialPort->handle());
    const QDeadlineTimer deadline(lineTimeMs(pending, serialPort->baudRate()) + kSendSlackMs);
    // A port that fails (the device went) ends the wait; its error handler
    // may have closed it already.
    while (serialPort->isOpen() && serialPort->bytesToWrite() > 0 && !deadline.hasExpired()) {
        if (!serialPort->waitForBytesWritten(int(deadline.remainingTime())))
            break;
    }
    // tcdrain() has no bound: the output queue is watched instead.
    while (serialPort->isOpen() && unsentBytes(serialPort->handle()) > 0 && !deadline.hasExpired())
        QThread::msleep(1);
    if (!serialPort->isOpen())
        return true;
    // With the rate kept, the system's own close lets the adapter finish at
    // it. Qt 5 marks the switch obsolete, yet nothing else keeps the line as
    // it is on a close.
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    serialPort->setSettingsRestoredOnClose(false);
    serialPort->close();
    serialPort->setSettingsRestoredOnClose(true);
    QT_WARNING_POP
    return true;
}

bool COMPORT::setBaudRate(qint32 baud)
{
    return serialPort->setBaudRate(baud, QSerialPort::AllDirections);
}

bool COMPORT::write(const QByteArray &data)
{
    if (!serialPort->isOpen())
        return false;
    logHelper::appendTraffic("TX : ", data);
    serialPort->write(data);
    return true;
}

bool COMPORT::writeRead(const QByteArray &data, QByteArray &reply)
{
    if (!write(data))
        return false;
    serialPort->waitForBytesWritten(100);
    reply.clear();
    while (serialPort->waitForReadyRead(20))
        reply += serialPort->readAll();
    reply += serialPort->readAll();
    return true;
}
