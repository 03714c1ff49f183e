#include "Settings.h"

#include "GuardedFolder.h"
#include "ScratchFolder.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QVariant>

#include <unistd.h>

QString resourceDir;
QString iniFilePath;
QString configGroup = QStringLiteral("ZQ_CONFIG");
void (*settingsRewriteHook)() = nullptr;

namespace {

// A settings file is a few hundred bytes; anything far larger is not one of ours.
constexpr qint64 kMaxSettingsFileSize = 256 * 1024;

// QSettings reads and writes the INI format, but on its own it would follow a link standing in
// the settings file's place, write through it, and wait without end for a lock file that anyone
// able to write the support folder could plant. So it only ever works on a copy in the tool's
// private scratch folder; the support folder sees whole files only, read and written through
// GuardedFolder.
class PrivateCopy
{
public:
    explicit PrivateCopy(const QByteArray &content)
    {
        const QString folder = privateScratchFolder();
        if (folder.isEmpty())
            return;
        // A new name each time: QSettings caches what it parsed by file name and time stamp.
        static quint64 serial = 0;
        const QString candidate = folder + QStringLiteral("/info-%1.ini").arg(++serial);
        QFile file(candidate);
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly) &&
            file.write(content) == content.size() && file.flush())
            filePath = candidate;
    }
    ~PrivateCopy()
    {
        if (!filePath.isEmpty())
            QFile::remove(filePath);
    }
    PrivateCopy(const PrivateCopy &) = delete;
    PrivateCopy &operator=(const PrivateCopy &) = delete;

    bool isValid() const { return !filePath.isEmpty(); }
    const QString &path() const { return filePath; }
    QByteArray content() const
    {
        QFile file(filePath);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private:
    QString filePath;
};

QString settingsFileName() { return QFileInfo(iniFilePath).fileName(); }

// The support folder of the settings file, when it is a real directory.
struct SettingsFile
{
    SettingsFile()
        : folder(QFileInfo(iniFilePath).path(), false, GuardedFolder::NewEntries::OwnerWritesOnly)
        , read(folder.read(settingsFileName(), kMaxSettingsFileSize))
    {}
    GuardedFolder folder;
    FileRead read;
};

// The value of `key` in the settings file that was read; none when it could not be read.
QVariant valueIn(const SettingsFile &file, const QString &key)
{
    if (file.read.status != FileReadStatus::Ok || file.read.bytes.isEmpty())
        return QVariant();
    const PrivateCopy copy(file.read.bytes);
    if (!copy.isValid())
        return QVariant();
    QSettings settings(copy.path(), QSettings::IniFormat);
    settings.beginGroup(configGroup);
    return settings.value(key);
}

QVariant readValue(const QString &key) { return valueIn(SettingsFile(), key); }

// A rewrite carries the keys of the file it read over into the new one, which takes that file's
// owner and permissions (see GuardedFolder::replaceFileCarrying): a file that others could write
// stays one, and the keys it carries are never taken as the user's own. Only root can give a
// file back to another user, though: rewritten by anyone else, another user's keys would land in
// a file of the tool's user, which would pass for one the user wrote once the user (or the
// folder) made it private. Such a file is left as it is.
bool rewriteWouldRaiseTrust(const SettingsFile &file)
{
    return file.read.status == FileReadStatus::Ok && file.read.owner != geteuid() && geteuid() != 0;
}

} // namespace

bool writeIniValues(const QList<QPair<QString, QVariant>> &values)
{
    SettingsFile file;
    if (!file.folder.isOpen())
        return false;
    // A link, a FIFO or a directory in the file's place holds nothing of ours: the new file
    // takes its place. A file that could not be read, or is far too large to be ours, is left
    // as it is rather than replaced by one that lost its keys.
    const FileReadStatus status = file.read.status;
    if (status == FileReadStatus::TooLarge || status == FileReadStatus::OpenFailed ||
        status == FileReadStatus::ReadFailed)
        return false;
    if (rewriteWouldRaiseTrust(file))
        return false;
    const PrivateCopy copy(status == FileReadStatus::Ok ? file.read.bytes : QByteArray());
    if (!copy.isValid())
        return false;
    {
        QSettings settings(copy.path(), QSettings::IniFormat);
        settings.beginGroup(configGroup);
        for (const auto &value : values)
            settings.setValue(value.first, value.second);
        settings.endGroup();
        settings.sync();
        // A file that was not all INI (a FormatError) still gets the new values.
        if (settings.status() == QSettings::AccessError)
            return false;
    }
    if (settingsRewriteHook)
        settingsRewriteHook();
    return file.folder.replaceFileCarrying(settingsFileName(), copy.content(), file.read);
}

QString getOwnIniString(const QString &key, bool *othersCouldWrite)
{
    const SettingsFile file;
    const QString value = valueIn(file, key).toString();
    const bool trusted = file.folder.isPrivate() && file.read.isPrivate;
    if (othersCouldWrite)
        *othersCouldWrite = !value.isEmpty() && !trusted;
    return trusted ? value : QString();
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

void setIniUInt(const QString &key, uint value) { writeIniValues({{key, value}}); }

void setIniString(const QString &key, const QString &value) { writeIniValues({{key, value}}); }

void setIniBool(const QString &key, bool value) { writeIniValues({{key, value}}); }
