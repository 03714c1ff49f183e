#include "logHelper.h"

#include "LogClock.h"

#include <QDir>
#include <QFile>

QString logHelper::logText;

void logHelper::clearLog() { logText.clear(); }

void logHelper::appendLog(const QString &line)
{
    logText += line;
    logText += QLatin1Char('\n');
}

void logHelper::appendTraffic(const char *prefix, const QByteArray &bytes)
{
    appendLog(QString::fromLatin1(prefix) + QString::fromLatin1(bytes.toHex(' ')));
}

void logHelper::saveLog()
{
    const QString stamp = logClockNow().toString(QStringLiteral("yy-MM-dd hh-mm-ss"));
    const QString folder = QDir::current().filePath(QStringLiteral("Log"));
    if (!QDir().mkpath(folder))
        return;
    // Two saves within one second share a name: the later one replaces the
    // file, so it never keeps the tail of an older, longer log.
    QFile file(folder + QLatin1Char('/') + stamp + QStringLiteral("log.txt"));
    if (!file.open(QIODevice::ReadWrite | QIODevice::Truncate))
        return;
    file.write(logText.toLocal8Bit());
    file.close();
}
