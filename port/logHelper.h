#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

// The process-wide traffic log: "TX : " / "RX : " hex lines of an update run,
// saved to the folder Log in the current directory when the run fails.
class logHelper : public QObject
{
    Q_OBJECT
public:
    static void clearLog();
    static void appendLog(const QString &line);
    // Appends `prefix` ("TX : " or "RX : ") and every byte as two lower-case
    // hex digits, separated by one blank: "RX : 1e ff".
    static void appendTraffic(const char *prefix, const QByteArray &bytes);
    // Writes the buffer to "Log/<yy-MM-dd hh-mm-ss>log.txt"; the buffer stays.
    // Returns the line that tells why nothing was saved (Log is not a real
    // folder, or it or the file could not be written); empty when saved.
    static QString saveLog();

    static QString logText;
};
