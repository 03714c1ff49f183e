#include "EngineSupport.h"

#include "COMPORT.h"
#include "logHelper.h"

#include <QStringList>
#include <QTimer>

void logReceived(const QByteArray &bytes) { logHelper::appendTraffic("RX : ", bytes); }

QString utf8UpToZero(const QByteArray &bytes, int offset, int maxLen)
{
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
    ++searchCount;
    if (searchCount > maxSearches) {
        reports.log(QStringLiteral("未找到串口  超时"));
        return BootPortSearch::NotFound;
    }
    COMPORT *com = COMPORT::instance();
    const QString name = com->findBootPort();
    if (name == QLatin1String("NULL"))
        return BootPortSearch::Waiting;
    if (com->open(name))
        return BootPortSearch::Opened;
    reports.log(QStringLiteral("找到串口 打开失败"));
    return BootPortSearch::OpenFailed;
}

void endRunFailed(QTimer *timer, const ReportSink &reports, const QStringList &lines)
{
    timer->stop();
    reports.countFailure();
    for (const QString &line : lines)
        reports.log(line);
    logHelper::saveLog();
    COMPORT::instance()->close();
}

QString elapsedLine(qint64 ms) { return QStringLiteral("用时 : %1ms").arg(ms); }

bool isPortLoss(QSerialPort::SerialPortError error)
{
    return error == QSerialPort::ResourceError || error == QSerialPort::ReadError ||
           error == QSerialPort::WriteError;
}

QString portLostLine() { return QStringLiteral("串口连接已断开 (设备已移除?)"); }
