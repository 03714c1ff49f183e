#include "COMPORT.h"

#include "BootModeIds.h"
#include "SerialCatalogue.h"
#include "WaitProcessingEvents.h"
#include "logHelper.h"

#include <QSerialPort>

namespace {

COMPORT *registered = nullptr;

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
