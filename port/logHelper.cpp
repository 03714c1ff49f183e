#include "logHelper.h"

#include "GuardedFolder.h"
#include "LogClock.h"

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

QString logHelper::saveLog()
{
    const QString stamp = logClockNow().toString(QStringLiteral("yy-MM-dd hh-mm-ss"));
    const QString name = stamp + QStringLiteral("log.txt");
    // Others may be able to write the current directory: the folder is used
    // only when it is a real directory, never through a link planted there.
    // It is looked up from the folder the process is in, not by that folder's
    // path, which its parent's owner could point elsewhere meanwhile.
    const GuardedFolder folder(QStringLiteral("Log"), true);
    if (folder.status() == GuardedFolder::Status::NotDirectory)
        return QStringLiteral("错误记录未保存: Log 不是文件夹(可能是链接)");
    if (!folder.isOpen())
        return QStringLiteral("错误记录未保存: 无法创建文件夹 Log");
    // A fresh file renamed onto the name: two saves within one second share
    // the name and the later one replaces the file whole, and an entry someone
    // else put at that name is replaced, never written through.
    if (!folder.replaceFile(name, logText.toLocal8Bit()))
        return QStringLiteral("错误记录未保存: 无法写入文件 Log/") + name;
    return QString();
}
