#include "Startup.h"

#include "Settings.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHostInfo>
#include <QIcon>
#include <QRandomGenerator>
#include <QSettings>
#include <QWidget>

#include <cstdio>

// The bundle is compiled into a static library; referencing it here keeps the linker from
// dropping its registration.
static void initResourceBundle() { Q_INIT_RESOURCE(res); }

namespace {

struct SupportFile
{
    const char *target;   // name in the support folder
    const char *resource; // entry in the bundle
};

// Unpacked in this order; an existing target is never replaced.
constexpr SupportFile kSupportFiles[] = {
    {"driver-install.sh", ":/res/driver-install.sh"},
    {"readme.pdf", ":/res/doc.pdf"},
    {"devcon", ":/res/devcon"},
    {"devcon.sh", ":/res/devcon.sh"},
    {"uinstall_hidden_devices.sh", ":/res/uinstall_hidden_devices.sh"},
    {"pnpclean.sh", ":/res/pnpclean.sh"},
    {"rundll.sh", ":/res/rundll.sh"},
};

// Puts `content` into the support folder under `path` without ever writing through what stands
// there: the bytes go into a file created afresh under a new name in the same folder, which then
// takes the place of `path` in one rename. An entry at `path`, a symbolic link or a hard link
// included, is replaced, its target untouched (the tool may run as root, and others may be able
// to write the folder). The copy lands whole or not at all. False, with nothing changed, when a
// step fails.
bool replaceSupportFile(const QString &path, const QByteArray &content)
{
    for (int attempt = 0; attempt < 4; ++attempt) {
        const QString fresh =
            path + QStringLiteral(".new-%1").arg(QRandomGenerator::global()->generate(), 8, 16,
                                                 QLatin1Char('0'));
        QFile file(fresh);
        // Created here or not at all: never opened through an entry someone else made.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            continue;
        const bool written = file.write(content) == content.size() && file.flush();
        file.close();
        if (written && std::rename(QFile::encodeName(fresh).constData(),
                                   QFile::encodeName(path).constData()) == 0)
            return true;
        QFile::remove(fresh);
        return false;
    }
    return false;
}

void writeHostNote()
{
    const QString text = QHostInfo::localHostName() + QLatin1Char('\n') +
                         QDateTime::currentDateTime().toString(Qt::TextDate);
    replaceSupportFile(resourceDir + QStringLiteral("driver.txt"), text.toLatin1());
}

void forceStartKeys()
{
    removeSettingsFileLink();
    QSettings settings(iniFilePath, QSettings::IniFormat);
    settings.beginGroup(configGroup);
    settings.setValue(QString::fromLatin1(IniKey::Marker), QStringLiteral("pae"));
    setIniUInt(QString::fromLatin1(IniKey::Filter), 1);
    setIniUInt(QString::fromLatin1(IniKey::CompareChip), 1);
    settings.endGroup();
}

// Copies one bundle entry into the support folder unless an entry of that name is there. A
// dangling symbolic link counts as missing and is replaced by the file, never written through.
void unpackSupportFile(const SupportFile &file)
{
    const QString targetPath = resourceDir + QString::fromLatin1(file.target);
    if (QFile::exists(targetPath))
        return;
    QFile source(QString::fromLatin1(file.resource));
    if (!source.open(QIODevice::ReadOnly))
        return;
    replaceSupportFile(targetPath, source.readAll());
}

} // namespace

void setStartupAttributes()
{
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps, true);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts, true);
    QCoreApplication::setAttribute(Qt::AA_UseSoftwareOpenGL, true);
}

void unpackResources()
{
    initResourceBundle();

    resourceDir = QStringLiteral("./zqRES/");
    iniFilePath = resourceDir + QStringLiteral("info.ini");

    QDir current;
    if (!current.exists(resourceDir))
        current.mkdir(resourceDir);

    writeHostNote();
    forceStartKeys();
    for (const SupportFile &file : kSupportFiles)
        unpackSupportFile(file);
}

void setUpApplication(QApplication &app)
{
    app.setApplicationName(QString::fromLatin1(kProductName));
    app.setApplicationVersion(QString::fromLatin1(kApplicationVersion));
    app.setWindowIcon(QIcon(QStringLiteral(":/res/tubiao.png")));
}

void showMainWindow(QWidget &window)
{
    window.setWindowTitle(QString::fromLatin1(kProductName));
    window.show();
}
