#include "Startup.h"

#include "GuardedFolder.h"
#include "ScratchFolder.h"
#include "Settings.h"

#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QHostInfo>
#include <QIcon>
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

void writeHostNote(const GuardedFolder &folder)
{
    const QString text = QHostInfo::localHostName() + QLatin1Char('\n') +
                         QDateTime::currentDateTime().toString(Qt::TextDate);
    folder.replaceFile(QStringLiteral("driver.txt"), text.toLatin1());
}

void forceStartKeys()
{
    writeIniValues({{QString::fromLatin1(IniKey::Marker), QStringLiteral("pae")},
                    {QString::fromLatin1(IniKey::Filter), 1u},
                    {QString::fromLatin1(IniKey::CompareChip), 1u}});
}

// Copies one bundle entry into the support folder unless an entry of that name is there. A
// dangling symbolic link counts as missing and is replaced by the file, never written through.
void unpackSupportFile(const GuardedFolder &folder, const SupportFile &file)
{
    const QString target = QString::fromLatin1(file.target);
    if (folder.exists(target))
        return;
    QFile source(QString::fromLatin1(file.resource));
    if (!source.open(QIODevice::ReadOnly))
        return;
    folder.replaceFile(target, source.readAll());
}

QStringList notices;
QString updateUrlAsFound;

// The update address decides what may replace the program: it is taken only from a settings
// file that nobody but the user the tool runs as could have written, judged on the file as
// start-up finds it, before anything of the start's own is written there.
void noteConfiguredUpdateUrl()
{
    bool othersCouldWrite = false;
    updateUrlAsFound =
        getOwnIniString(QString::fromLatin1(IniKey::UpdateUrl), &othersCouldWrite).trimmed();
    if (othersCouldWrite)
        addStartupNotice(QString::fromUtf8(StartupText::updateUrlIgnored));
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
    // The scratch folder is taken first (asking whether there is a safe place for it takes it),
    // so that the folders killed runs left go even at a start that ends up using none.
    if (noSafeTemporaryFolder())
        addStartupNotice(QString::fromUtf8(StartupText::temporaryFolderRefused));

    initResourceBundle();

    resourceDir = QStringLiteral("./zqRES/");
    iniFilePath = resourceDir + QStringLiteral("info.ini");
    updateUrlAsFound.clear();

    // Every file goes into the folder that was checked here, even if the name is taken over
    // meanwhile; a link in the folder's place (made by anyone able to write the current
    // directory) is never followed. What the tool makes there only its user may change,
    // whatever the umask: the settings file's keys count only from such a file.
    const GuardedFolder folder(resourceDir, true, GuardedFolder::NewEntries::OwnerWritesOnly);
    if (folder.status() == GuardedFolder::Status::NotDirectory) {
        addStartupNotice(QString::fromUtf8(StartupText::supportFolderRefused));
        return;
    }
    noteConfiguredUpdateUrl();
    writeHostNote(folder);
    forceStartKeys();
    for (const SupportFile &file : kSupportFiles)
        unpackSupportFile(folder, file);
}

QString configuredUpdateUrl() { return updateUrlAsFound; }

void addStartupNotice(const QString &line) { notices.append(line); }

QStringList takeStartupNotices()
{
    QStringList taken;
    taken.swap(notices);
    return taken;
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
