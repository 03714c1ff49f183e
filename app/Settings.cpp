#include "Settings.h"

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
    QSettings settings(iniFilePath, QSettings::IniFormat);
    settings.beginGroup(configGroup);
    settings.setValue(key, value);
    settings.endGroup();
}

} // namespace

uint getIniUInt(const QString &key)
{
    bool ok = false;
    const uint value = readValue(key).toUInt(&ok);
    return ok ? value : 0;
}

QString getIniString(const QString &key) { return readValue(key).toString(); }

bool getIniBool(const QString &key) { return readValue(key).toBool(); }

void setIniUInt(const QString &key, uint value) { writeValue(key, value); }

void setIniString(const QString &key, const QString &value) { writeValue(key, value); }

void setIniBool(const QString &key, bool value) { writeValue(key, value); }
