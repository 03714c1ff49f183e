#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

// Reader of the update descriptor, an XML document whose text elements VER, ISUPDATE, PATH,
// APPNAME, DATA and LOG describe the published version of the tool. Never instantiated.
class Xml : public QObject
{
    Q_OBJECT
public:
    // Walks every element of `text`, whatever its root and nesting. An element is taken by the
    // first of "VER", "ISUPDATE", "PATH", "APPNAME", "DATA", "LOG" that its name contains (case
    // sensitive, in this order), so VERSION counts as VER and LOGPATH as PATH. A later element
    // replaces an earlier one of its kind; LOG elements are appended to `logLines` in document
    // order. Outputs for which no element is met keep their values. A malformed document (or a
    // value element holding elements) ends the reading; what was taken before it stays.
    static void readXml(const QString &text, bool &isUpdate, QString &version, QString &downloadUrl,
                        QString &appName, QString &dataText, QStringList &logLines);

    // ISUPDATE's text as a flag: empty, "0" and "false" (any letter case, not trimmed) are
    // false, every other text is true.
    static bool isUpdateFlag(const QString &text);
};
