#pragma once

#include <QByteArray>
#include <QObject>
#include <QStringList>

class QSerialPort;

// The process-wide serial transport: one QSerialPort that the engines open,
// configure, write through and read directly. The main window creates exactly
// one; the constructor registers it as instance().
class COMPORT : public QObject
{
    Q_OBJECT
public:
    explicit COMPORT(QObject *parent = nullptr);
    ~COMPORT() override;

    static COMPORT *instance();

    // Names of all serial ports the system lists now, in its order.
    QStringList portNames();
    // Name of the chip's boot-mode port (USB IDs 8888:CDC0 or 5AD7:FFF8), after
    // a 200 ms wait that processes events; "NULL" at once when there is none.
    QString findBootPort();
    // Closes the port if open (flush, clear, close), then opens `name` read/write.
    bool open(const QString &name);
    bool close();
    // Closes the port once what was written has left: waits until the port
    // has handed every byte to the system and the system has sent it, at
    // most the time those bytes take at the port's rate and a little slack,
    // and keeps the line at that rate on this close (a plain close puts back
    // the settings the port found when it opened, while the last byte may
    // still be on its way out of the adapter).
    bool closeWhenSent();
    bool setBaudRate(qint32 baud);
    // Appends a "TX : " traffic-log line, then writes the whole array.
    // False (and nothing logged) when the port is closed.
    bool write(const QByteArray &data);
    // Writes, then collects the reply until no byte arrives for 20 ms.
    bool writeRead(const QByteArray &data, QByteArray &reply);

    QSerialPort *serialPort;
};
