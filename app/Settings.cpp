#include "Settings.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QVariant>

QString resourceDir;
QString iniFilePath;
QString configGroup = QStringLiteral("ZQ_CONFIG");

namespace {

QVariant readValue(const QString &key)
{
    QSettings settings(iniFilePath, QSettings::IniFormat);
    settings.beginGroup(configGroup);
    const QVariant value = settings.value(key);
    settings.endGroup();
    return value;
}

void writeValue(const QString &key, const QVariant &value)
{
    removeSettingsFileLink();
    QSettings settings(iniFilePath, QSettings::IniFormat);
    settings.beginGroup(configGroup);
    settings.setValue(key, value);
    settings.endGroup();
}

} // namespace

void removeSettingsFileLink()
{
    // QFile::remove takes away the link itself, never its target.
    if (QFileInfo(iniFilePath).isSymLink())
        QFile::remove(iniFilePath);
}

uint getIniUInt(const QString &key)
{
    bool ok = false;
    const uint value = readValue(key).toUInt(&ok);
    return ok ? value : 0;
}

QString getIniString(const QString &key) { return readValue(key).toString(); }

bool getIniBool(const QString &key)
{
    // Only what setIniBool writes (or a number) counts: any other text is a value of the wrong
    // kind and reads as false, where QVariant would call every non-empty text true.
    const QString text = readValue(key).toString().trimmed();
    if (text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
        return true;
    bool ok = false;
    const qlonglong number = text.toLongLong(&ok);
    return ok && number != 0;
}

void setIniUInt(const QString &key, uint value) { writeValue(key, value); }

void setIniString(const QString &key, const QString &value) { writeValue(key, value); }

void setIniBool(const QString &key, bool value) { writeValue(key, value); }
