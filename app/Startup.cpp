#include "Startup.h"

#include "Settings.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHostInfo>
#include <QIcon>
#include <QSaveFile>
#include <QSettings>
#include <QWidget>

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

void writeHostNote()
{
    QFile note(resourceDir + QStringLiteral("driver.txt"));
    if (!note.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    const QString text = QHostInfo::localHostName() + QLatin1Char('\n') +
                         QDateTime::currentDateTime().toString(Qt::TextDate);
    note.write(text.toLatin1());
    note.close();
}

void forceStartKeys()
{
    QSettings settings(iniFilePath, QSettings::IniFormat);
    settings.beginGroup(configGroup);
    settings.setValue(QString::fromLatin1(IniKey::Marker), QStringLiteral("pae"));
    setIniUInt(QString::fromLatin1(IniKey::Filter), 1);
    setIniUInt(QString::fromLatin1(IniKey::CompareChip), 1);
    settings.endGroup();
}

// Copies one bundle entry into the support folder. The copy lands whole or not at all, so an
// interrupted or short write leaves no truncated file behind that later starts would keep.
void unpackSupportFile(const SupportFile &file)
{
    const QString targetPath = resourceDir + QString::fromLatin1(file.target);
    if (QFile::exists(targetPath))
        return;
    QFile source(QString::fromLatin1(file.resource));
    if (!source.open(QIODevice::ReadOnly))
        return;
    const QByteArray content = source.readAll();
    source.close();
    QSaveFile target(targetPath);
    if (!target.open(QIODevice::WriteOnly))
        return;
    if (target.write(content) != content.size()) {
        target.cancelWriting();
        return;
    }
    target.commit();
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
