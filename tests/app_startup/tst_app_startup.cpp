// Start-up in a scratch current directory: the support folder, the host note, the keys forced
// at every start, the support files, and the settings routines.

#include "OtherUser.h"
#include "PlantedEntries.h"
#include "Settings.h"
#include "Startup.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostInfo>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

QByteArray readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

bool writeAll(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(content) == content.size();
}

struct stat statOf(const char *path)
{
    struct stat st = {};
    if (::lstat(path, &st) != 0)
        qFatal("cannot stat %s", path);
    return st;
}

// The umask in force for one scope.
class UmaskScope
{
public:
    explicit UmaskScope(mode_t mask)
        : previous(::umask(mask))
    {}
    ~UmaskScope() { ::umask(previous); }
    UmaskScope(const UmaskScope &) = delete;
    UmaskScope &operator=(const UmaskScope &) = delete;

private:
    mode_t previous;
};

QVariant rawIniValue(const QString &key)
{
    QSettings settings(QStringLiteral("zqRES/info.ini"), QSettings::IniFormat);
    return settings.value(QStringLiteral("ZQ_CONFIG/") + key);
}

} // namespace

class StartupTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void firstStartCreatesFolderNoteAndSettings();
    void firstStartUnpacksSupportFiles_data();
    void firstStartUnpacksSupportFiles();
    void everyStartForcesFilterAndCompareChip();
    void existingSupportFileIsLeftAlone();
    void deletedSupportFileComesBack();
    void hostNoteIsRewritten();
    void hostNoteReplacesALinkNotItsTarget_data();
    void hostNoteReplacesALinkNotItsTarget();
    void danglingLinkOfASupportFileIsReplaced();
    void supportFileLinkToAFileIsLeftAlone();
    void settingsFileLinkIsReplaced();
    void settingsNeverGoThroughAPlantedEntry_data();
    void settingsNeverGoThroughAPlantedEntry();
    void linkPlantedWhileSettingsAreWrittenIsNeverFollowed();
    void plantedFifoNeverStopsTheStart_data();
    void plantedFifoNeverStopsTheStart();
    void supportFolderThatIsALinkIsNotUsed();
    void whatTheStartMakesOnlyItsUserMayWrite_data();
    void whatTheStartMakesOnlyItsUserMayWrite();
    void rewriteKeepsWhoMayWriteTheFile_data();
    void rewriteKeepsWhoMayWriteTheFile();
    void anotherUsersFileNeverBecomesTheUsersOwn();
    void rewriteTakesAttributesOfTheFileItRead_data();
    void rewriteTakesAttributesOfTheFileItRead();
    void folderThatCannotBeCreated();
    void readOnlyDirectory();

    void getIniUIntReadsNumbersOnly_data();
    void getIniUIntReadsNumbersOnly();
    void getIniBoolReadsBooleansOnly_data();
    void getIniBoolReadsBooleansOnly();
    void settingsRoundTrip();
    void missingKeysReadEmpty();

    // The start and the scratch folder's temporary folder.
    void startRemovesLeftScratchFoldersWhenTheSupportFolderIsALink();
    void startSaysWhenNoTemporaryFolderIsSafe_data();
    void startSaysWhenNoTemporaryFolderIsSafe();

private:
    QTemporaryDir *scratch = nullptr;
    QString previousDir;
};

void StartupTest::init()
{
    previousDir = QDir::currentPath();
    scratch = new QTemporaryDir;
    QVERIFY(scratch->isValid());
    QVERIFY(QDir::setCurrent(scratch->path()));
}

void StartupTest::cleanup()
{
    QFile::setPermissions(scratch->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QDir::setCurrent(previousDir);
    delete scratch;
    scratch = nullptr;
}

void StartupTest::firstStartCreatesFolderNoteAndSettings()
{
    QVERIFY(!QDir(QStringLiteral("zqRES")).exists());
    unpackResources();

    QCOMPARE(resourceDir, QStringLiteral("./zqRES/"));
    QCOMPARE(iniFilePath, QStringLiteral("./zqRES/info.ini"));
    QCOMPARE(configGroup, QStringLiteral("ZQ_CONFIG"));
    QVERIFY(QDir(QStringLiteral("zqRES")).exists());

    // Host name, one line feed, the local date and time; Latin-1; no final line feed.
    const QByteArray note = readAll(QStringLiteral("zqRES/driver.txt"));
    QCOMPARE(note.count('\n'), 1);
    const QList<QByteArray> lines = note.split('\n');
    QCOMPARE(lines.at(0), QHostInfo::localHostName().toLatin1());
    const QDateTime written = QDateTime::fromString(QString::fromLatin1(lines.at(1)), Qt::TextDate);
    QVERIFY2(written.isValid(), lines.at(1).constData());
    QVERIFY(qAbs(written.secsTo(QDateTime::currentDateTime())) < 120);

    const QByteArray ini = readAll(QStringLiteral("zqRES/info.ini"));
    QVERIFY(ini.contains("[ZQ_CONFIG]"));
    QCOMPARE(rawIniValue(QStringLiteral("zq")).toString(), QStringLiteral("pae"));
    QCOMPARE(rawIniValue(QStringLiteral("Filter")).toString(), QStringLiteral("1"));
    QCOMPARE(rawIniValue(QStringLiteral("CompareChip")).toString(), QStringLiteral("1"));
    QCOMPARE(getIniUInt(QStringLiteral("ChipType")), 0u);
}

void StartupTest::firstStartUnpacksSupportFiles_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("resource");
    QTest::newRow("driver installer") << "driver-install.sh"
                                      << ":/res/driver-install.sh";
    QTest::newRow("manual") << "readme.pdf"
                            << ":/res/doc.pdf";
    QTest::newRow("device console") << "devcon"
                                    << ":/res/devcon";
    QTest::newRow("driver removal") << "devcon.sh"
                                    << ":/res/devcon.sh";
    QTest::newRow("hidden devices") << "uinstall_hidden_devices.sh"
                                    << ":/res/uinstall_hidden_devices.sh";
    QTest::newRow("cleanup library") << "pnpclean.sh"
                                     << ":/res/pnpclean.sh";
    QTest::newRow("library runner") << "rundll.sh"
                                    << ":/res/rundll.sh";
}

void StartupTest::firstStartUnpacksSupportFiles()
{
    QFETCH(QString, target);
    QFETCH(QString, resource);
    unpackResources();
    const QByteArray bundled = readAll(resource);
    QVERIFY(!bundled.isEmpty());
    QCOMPARE(readAll(QStringLiteral("zqRES/") + target), bundled);
}

void StartupTest::everyStartForcesFilterAndCompareChip()
{
    unpackResources();
    setIniUInt(QString::fromLatin1(IniKey::Filter), 0);
    setIniUInt(QString::fromLatin1(IniKey::CompareChip), 0);
    setIniUInt(QString::fromLatin1(IniKey::Erase), 1);
    setIniUInt(QString::fromLatin1(IniKey::ChipType), 5);

    unpackResources();
    QCOMPARE(getIniUInt(QString::fromLatin1(IniKey::Filter)), 1u);
    QCOMPARE(getIniUInt(QString::fromLatin1(IniKey::CompareChip)), 1u);
    QCOMPARE(getIniUInt(QString::fromLatin1(IniKey::Erase)), 1u);
    QCOMPARE(getIniUInt(QString::fromLatin1(IniKey::ChipType)), 5u);
    QCOMPARE(getIniString(QString::fromLatin1(IniKey::Marker)), QStringLiteral("pae"));
}

void StartupTest::existingSupportFileIsLeftAlone()
{
    QVERIFY(QDir().mkdir(QStringLiteral("zqRES")));
    QVERIFY(writeAll(QStringLiteral("zqRES/devcon.sh"), "echo older version\n"));
    unpackResources();
    QCOMPARE(readAll(QStringLiteral("zqRES/devcon.sh")), QByteArray("echo older version\n"));
    // The others are still unpacked.
    QCOMPARE(readAll(QStringLiteral("zqRES/rundll.sh")),
             readAll(QStringLiteral(":/res/rundll.sh")));
}

void StartupTest::deletedSupportFileComesBack()
{
    unpackResources();
    QVERIFY(QFile::remove(QStringLiteral("zqRES/readme.pdf")));
    unpackResources();
    QCOMPARE(readAll(QStringLiteral("zqRES/readme.pdf")), readAll(QStringLiteral(":/res/doc.pdf")));
}

void StartupTest::hostNoteIsRewritten()
{
    QVERIFY(QDir().mkdir(QStringLiteral("zqRES")));
    QVERIFY(writeAll(QStringLiteral("zqRES/driver.txt"), QByteArray(4096, 'x')));
    unpackResources();
    const QByteArray note = readAll(QStringLiteral("zqRES/driver.txt"));
    QVERIFY(note.startsWith(QHostInfo::localHostName().toLatin1() + '\n'));
    QCOMPARE(note.count('\n'), 1);
    QVERIFY(note.size() < 4096);
}

void StartupTest::hostNoteReplacesALinkNotItsTarget_data()
{
    QTest::addColumn<bool>("targetExists");
    QTest::newRow("link to a file") << true;
    QTest::newRow("dangling link") << false;
}

// The tool may run as root and others may write the support folder: a link
// there must never lead a write to another file.
void StartupTest::hostNoteReplacesALinkNotItsTarget()
{
    QFETCH(bool, targetExists);
    QVERIFY(QDir().mkdir(QStringLiteral("zqRES")));
    const QString target = scratch->path() + QStringLiteral("/precious");
    if (targetExists)
        QVERIFY(writeAll(target, "keep me\n"));
    QVERIFY(QFile::link(target, QStringLiteral("zqRES/driver.txt")));
    unpackResources();
    QVERIFY(!QFileInfo(QStringLiteral("zqRES/driver.txt")).isSymLink());
    QVERIFY(readAll(QStringLiteral("zqRES/driver.txt"))
                .startsWith(QHostInfo::localHostName().toLatin1() + '\n'));
    QCOMPARE(QFile::exists(target), targetExists);
    if (targetExists)
        QCOMPARE(readAll(target), QByteArray("keep me\n"));
    // Nothing is left behind of the way the note was put in place.
    QCOMPARE(QDir(QStringLiteral("zqRES")).entryList({QStringLiteral("*.new-*")}, QDir::AllEntries),
             QStringList());
}

void StartupTest::danglingLinkOfASupportFileIsReplaced()
{
    QVERIFY(QDir().mkdir(QStringLiteral("zqRES")));
    const QString target = scratch->path() + QStringLiteral("/made-through-link");
    QVERIFY(QFile::link(target, QStringLiteral("zqRES/devcon.sh")));
    unpackResources();
    QVERIFY(!QFile::exists(target));
    QVERIFY(!QFileInfo(QStringLiteral("zqRES/devcon.sh")).isSymLink());
    QCOMPARE(readAll(QStringLiteral("zqRES/devcon.sh")),
             readAll(QStringLiteral(":/res/devcon.sh")));
}

// A link to an existing file is an existing entry: left as it is, and nothing
// is written to its target.
void StartupTest::supportFileLinkToAFileIsLeftAlone()
{
    QVERIFY(QDir().mkdir(QStringLiteral("zqRES")));
    const QString target = scratch->path() + QStringLiteral("/own-copy");
    QVERIFY(writeAll(target, "echo mine\n"));
    QVERIFY(QFile::link(target, QStringLiteral("zqRES/rundll.sh")));
    unpackResources();
    QVERIFY(QFileInfo(QStringLiteral("zqRES/rundll.sh")).isSymLink());
    QCOMPARE(readAll(target), QByteArray("echo mine\n"));
}

// The settings file is rewritten whole on every change: a link in its place is
// replaced by a file of its own, at start and at any later change.
void StartupTest::settingsFileLinkIsReplaced()
{
    QVERIFY(QDir().mkdir(QStringLiteral("zqRES")));
    const QString target = scratch->path() + QStringLiteral("/other.conf");
    const QByteArray other = "[section]\nkey=value\n";
    QVERIFY(writeAll(target, other));
    QVERIFY(QFile::link(target, QStringLiteral("zqRES/info.ini")));
    unpackResources();
    QCOMPARE(readAll(target), other);
    QVERIFY(!QFileInfo(QStringLiteral("zqRES/info.ini")).isSymLink());
    QCOMPARE(getIniUInt(QString::fromLatin1(IniKey::Filter)), 1u);
    QCOMPARE(getIniString(QString::fromLatin1(IniKey::Marker)), QStringLiteral("pae"));

    QVERIFY(QFile::remove(QStringLiteral("zqRES/info.ini")));
    QVERIFY(QFile::link(target, QStringLiteral("zqRES/info.ini")));
    setIniUInt(QString::fromLatin1(IniKey::ChipType), 3);
    QCOMPARE(readAll(target), other);
    QVERIFY(!QFileInfo(QStringLiteral("zqRES/info.ini")).isSymLink());
    QCOMPARE(getIniUInt(QString::fromLatin1(IniKey::ChipType)), 3u);
}

void StartupTest::settingsNeverGoThroughAPlantedEntry_data() { addPlantedRows(); }

// At the start and at any later change, whatever another user left in the settings file's
// place: their file stays as it was, the settings land in a file of their own.
void StartupTest::settingsNeverGoThroughAPlantedEntry()
{
    QFETCH(Planted, kind);
    QVERIFY(QDir().mkdir(QStringLiteral("zqRES")));
    const Victim victim(scratch->path());
    QVERIFY(plant(kind, QStringLiteral("zqRES/info.ini"), victim));
    unpackResources();
    QVERIFY(victim.untouched());
    QVERIFY(QFileInfo(QStringLiteral("zqRES/info.ini")).isFile());
    QVERIFY(!QFileInfo(QStringLiteral("zqRES/info.ini")).isSymLink());
    QCOMPARE(getIniString(QString::fromLatin1(IniKey::Marker)), QStringLiteral("pae"));

    QVERIFY(QFile::remove(QStringLiteral("zqRES/info.ini")));
    QVERIFY(plant(kind, QStringLiteral("zqRES/info.ini"), victim));
    setIniUInt(QString::fromLatin1(IniKey::ChipType), 4);
    QVERIFY(victim.untouched());
    QCOMPARE(getIniUInt(QString::fromLatin1(IniKey::ChipType)), 4u);
}

// Another user swaps the settings file for a link to their target again and again while the
// tool writes its settings: no write ever lands in the target, however the two interleave.
void StartupTest::linkPlantedWhileSettingsAreWrittenIsNeverFollowed()
{
    unpackResources();
    const Victim victim(scratch->path());
    const QByteArray ini = QFile::encodeName(scratch->path() + QStringLiteral("/zqRES/info.ini"));
    const QByteArray target = QFile::encodeName(victim.path());
    std::atomic<bool> stop{false};
    std::thread planter([&] {
        while (!stop) {
            ::unlink(ini.constData());
            ::symlink(target.constData(), ini.constData());
        }
    });
    for (uint i = 0; i < 300; ++i)
        setIniUInt(QString::fromLatin1(IniKey::ChipNum), i);
    stop = true;
    planter.join();
    QVERIFY(victim.untouched());
}

void StartupTest::plantedFifoNeverStopsTheStart_data()
{
    QTest::addColumn<QString>("entry");
    QTest::newRow("FIFO as the settings file") << "info.ini";
    QTest::newRow("FIFO as the lock file") << "info.ini.lock";
}

// Nothing another user can put into the support folder keeps the tool from starting: the
// start goes on, and the settings are still written.
void StartupTest::plantedFifoNeverStopsTheStart()
{
    QFETCH(QString, entry);
    QVERIFY(QDir().mkdir(QStringLiteral("zqRES")));
    QVERIFY(plantFifo(QStringLiteral("zqRES/") + entry));
    unpackResources();
    QCOMPARE(getIniUInt(QString::fromLatin1(IniKey::Filter)), 1u);
    setIniUInt(QString::fromLatin1(IniKey::Baund), 2);
    QCOMPARE(getIniUInt(QString::fromLatin1(IniKey::Baund)), 2u);
}

// A link in the support folder's place would take every file the tool writes there (the
// settings, the host note, the support scripts) into a folder of another user's choosing.
void StartupTest::supportFolderThatIsALinkIsNotUsed()
{
    const QString elsewhere = scratch->path() + QStringLiteral("/elsewhere");
    QVERIFY(QDir().mkdir(elsewhere));
    QVERIFY(writeAll(elsewhere + QStringLiteral("/info.ini"), "[ZQ_CONFIG]\nChipType=6\n"));
    QVERIFY(plantSymlink(QStringLiteral("zqRES"), elsewhere));
    takeStartupNotices();

    unpackResources();
    setIniUInt(QString::fromLatin1(IniKey::ChipType), 2);

    QCOMPARE(QDir(elsewhere).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("info.ini")});
    QCOMPARE(readAll(elsewhere + QStringLiteral("/info.ini")),
             QByteArray("[ZQ_CONFIG]\nChipType=6\n"));
    QCOMPARE(getIniUInt(QString::fromLatin1(IniKey::ChipType)), 0u);
    QCOMPARE(takeStartupNotices(),
             QStringList{QString::fromUtf8(StartupText::supportFolderRefused)});
}

// The settings file's keys count only from a file nobody but the tool's user could have written,
// so what the start makes in the support folder is never writable by group or others, whatever
// the umask says (002 is usual where every user has a group of their own). Less is fine.
void StartupTest::whatTheStartMakesOnlyItsUserMayWrite_data()
{
    QTest::addColumn<int>("mask");
    QTest::addColumn<int>("folderMode");
    QTest::addColumn<int>("fileMode");
    QTest::newRow("umask 022") << 022 << 0755 << 0644;
    QTest::newRow("umask 002") << 002 << 0755 << 0644;
    QTest::newRow("umask 000") << 000 << 0755 << 0644;
    QTest::newRow("umask 077") << 077 << 0700 << 0600;
}

void StartupTest::whatTheStartMakesOnlyItsUserMayWrite()
{
    QFETCH(int, mask);
    QFETCH(int, folderMode);
    QFETCH(int, fileMode);
    {
        const UmaskScope umask(mode_t(mask & 0777));
        unpackResources();
    }
    QCOMPARE(int(statOf("zqRES").st_mode & 07777), folderMode);
    const QStringList made = QDir(QStringLiteral("zqRES")).entryList(QDir::Files);
    QVERIFY(made.contains(QStringLiteral("info.ini")));
    QVERIFY(made.contains(QStringLiteral("readme.pdf")));
    for (const QString &name : made) {
        const QByteArray path = QFile::encodeName(QStringLiteral("zqRES/") + name);
        QVERIFY2(int(statOf(path.constData()).st_mode & 07777) == fileMode, path.constData());
    }
}

// Every start rewrites info.ini (the forced keys) as a new file: it keeps the permissions of
// the file it replaces and, as root, its owner and group, so that who may write the file, and
// with it whether its keys count, is what it was before the start.
void StartupTest::rewriteKeepsWhoMayWriteTheFile_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("otherOwner");
    QTest::addColumn<bool>("otherGroup");
    QTest::newRow("only its user reads it") << 0600 << false << false;
    QTest::newRow("all read it") << 0644 << false << false;
    QTest::newRow("its group writes it") << 0664 << false << false;
    QTest::newRow("all write it") << 0666 << false << false;
    QTest::newRow("another group writes it") << 0664 << false << true;
    QTest::newRow("another user's") << 0644 << true << true;
}

void StartupTest::rewriteKeepsWhoMayWriteTheFile()
{
    QFETCH(int, mode);
    QFETCH(bool, otherOwner);
    QFETCH(bool, otherGroup);
    if ((otherOwner || otherGroup) && ::geteuid() != 0)
        QSKIP("only root can give a file to another user or group");
    QVERIFY(::mkdir("zqRES", 0755) == 0);
    QVERIFY(writeAll(QStringLiteral("zqRES/info.ini"), "[ZQ_CONFIG]\nChipType=3\n"));
    const char *ini = "zqRES/info.ini";
    QVERIFY(::chown(ini, otherOwner ? kOtherUserId : ::geteuid(),
                    otherGroup ? kOtherGroupId : ::getegid()) == 0);
    QVERIFY(::chmod(ini, mode_t(mode)) == 0);

    for (const mode_t mask : {mode_t(022), mode_t(002)}) {
        const UmaskScope umask(mask);
        // Each start is held against the file that stood just before it: once the first
        // rewrite has freed the original's inode, the file system may give that number to
        // the second rewrite.
        const struct stat before = statOf(ini);
        unpackResources();
        const struct stat after = statOf(ini);
        QVERIFY(after.st_ino != before.st_ino); // rewritten, not written through
        QCOMPARE(int(after.st_mode & 07777), mode);
        QCOMPARE(after.st_uid, before.st_uid);
        QCOMPARE(after.st_gid, before.st_gid);
    }
    QCOMPARE(rawIniValue(QStringLiteral("ChipType")).toString(), QStringLiteral("3"));
    QCOMPARE(rawIniValue(QStringLiteral("Filter")).toString(), QStringLiteral("1"));
}

// A user other than root cannot give a rewritten file back to its owner: it would become the
// user's own, and in a support folder nobody else can write, its keys (an update address
// someone else put there) would count from the next start on. Such a file is left as it is,
// whoever else may write it.
void StartupTest::anotherUsersFileNeverBecomesTheUsersOwn()
{
    if (::geteuid() != 0)
        QSKIP("needs root, to make a file of another user and to start as that user");
    // The start runs as the other user in a support folder of that user's, in a folder that
    // user can reach; its temporary folder is one of that user's too.
    const auto reachable = folderOtherUsersCanReach(QStringLiteral("start-as-user"));
    QVERIFY(reachable);
    const QTemporaryDir &place = *reachable;
    QVERIFY(QDir::setCurrent(place.path()));
    QVERIFY(::mkdir("zqRES", 0755) == 0);
    QVERIFY(::mkdir("tmp", 0700) == 0);
    const QByteArray planted = "[ZQ_CONFIG]\nUpdateUrl=http://127.0.0.1:9/planted.xml\n";
    QVERIFY(writeAll(QStringLiteral("zqRES/info.ini"), planted));
    QVERIFY(::chmod("zqRES/info.ini", 0644) == 0);
    QVERIFY(::chown("zqRES", kOtherUserId, kOtherGroupId) == 0);
    QVERIFY(::chown("tmp", kOtherUserId, kOtherGroupId) == 0);
    const struct stat before = statOf("zqRES/info.ini");

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TMPDIR"), place.filePath(QStringLiteral("tmp")));
    const auto startAsOtherUser = [&] {
        QProcess start;
        start.setProcessEnvironment(env);
        start.start(QStringLiteral(START_AS_USER),
                    {QString::number(kOtherUserId), QString::number(kOtherGroupId)});
        if (!start.waitForFinished(30000) || start.exitStatus() != QProcess::NormalExit ||
            start.exitCode() != 0)
            return QStringLiteral("<start failed>");
        return QString::fromUtf8(start.readAllStandardOutput()).trimmed();
    };
    for (int start = 1; start <= 2; ++start)
        QCOMPARE(startAsOtherUser(), QString());
    const struct stat after = statOf("zqRES/info.ini");
    QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(after.st_uid, before.st_uid);
    QCOMPARE(readAll(QStringLiteral("zqRES/info.ini")), planted);
    // Nor when others may write the file too: its keys would still land in a file of the user's,
    // which counts as soon as the user takes the others' rights away.
    QVERIFY(::chmod("zqRES/info.ini", 0666) == 0);
    QCOMPARE(startAsOtherUser(), QString());
    QCOMPARE(statOf("zqRES/info.ini").st_ino, before.st_ino);
    QCOMPARE(statOf("zqRES/info.ini").st_uid, before.st_uid);
    QVERIFY(::chmod("zqRES/info.ini", 0644) == 0);

    // The same file as that user's own counts: the start as that user did work.
    QVERIFY(::chown("zqRES/info.ini", kOtherUserId, kOtherGroupId) == 0);
    QCOMPARE(startAsOtherUser(), QStringLiteral("http://127.0.0.1:9/planted.xml"));
}

// What someone else does to info.ini between the start's read of it and its rewrite.
QString changeBeforeRewrite;

void changeSettingsFileBeforeRewrite()
{
    const char *ini = "zqRES/info.ini";
    if (changeBeforeRewrite == QLatin1String("remove")) {
        ::unlink(ini);
    } else if (changeBeforeRewrite == QLatin1String("swap for a root-owned private file")) {
        writeAll(QStringLiteral("zqRES/swapped"), "[ZQ_CONFIG]\nChipType=9\n");
        ::chmod("zqRES/swapped", 0600);
        ::rename("zqRES/swapped", ini);
    } else if (changeBeforeRewrite == QLatin1String("swap for a file open to all")) {
        writeAll(QStringLiteral("zqRES/swapped"), "[ZQ_CONFIG]\nChipType=9\n");
        ::chmod("zqRES/swapped", 0666);
        ::rename("zqRES/swapped", ini);
    }
}

// The start's rewrite of info.ini carries the keys of the file it read over into the new one,
// which therefore takes that file's owner and permissions, never those of whatever stands at the
// name by the time it is written: otherwise another user's address, read from a file others
// can write in a folder open to all, could end in a file of the tool's user that counts once
// the folder is closed (the natural answer to the log's notice).
void StartupTest::rewriteTakesAttributesOfTheFileItRead_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("otherOwner");
    QTest::addColumn<int>("mode");
    QTest::newRow("another user's file, removed") << "remove" << true << 0644;
    QTest::newRow("another user's file, swapped for a root-owned private file")
        << "swap for a root-owned private file" << true << 0644;
    QTest::newRow("own private file, swapped for a file open to all")
        << "swap for a file open to all" << false << 0600;
}

void StartupTest::rewriteTakesAttributesOfTheFileItRead()
{
    QFETCH(QString, change);
    QFETCH(bool, otherOwner);
    QFETCH(int, mode);
    if (otherOwner && ::geteuid() != 0)
        QSKIP("needs root, to make a file of another user");
    const char *ini = "zqRES/info.ini";
    const QByteArray read =
        otherOwner ? QByteArray("[ZQ_CONFIG]\nUpdateUrl=http://127.0.0.1:9/planted.xml\n")
                   : QByteArray("[ZQ_CONFIG]\nChipType=3\n");
    // A folder anyone may add files to, as root's shared folders are, for another user's file.
    QVERIFY(::mkdir("zqRES", 0755) == 0);
    if (otherOwner)
        QVERIFY(::chmod("zqRES", 01777) == 0);
    QVERIFY(writeAll(QStringLiteral("zqRES/info.ini"), read));
    QVERIFY(::chown(ini, otherOwner ? kOtherUserId : ::geteuid(),
                    otherOwner ? kOtherGroupId : ::getegid()) == 0);
    QVERIFY(::chmod(ini, mode_t(mode)) == 0);
    const struct stat before = statOf(ini);

    changeBeforeRewrite = change;
    settingsRewriteHook = changeSettingsFileBeforeRewrite;
    const auto noHook = qScopeGuard([] { settingsRewriteHook = nullptr; });
    unpackResources();
    settingsRewriteHook = nullptr;

    const struct stat after = statOf(ini);
    QCOMPARE(after.st_uid, before.st_uid);
    QCOMPARE(after.st_gid, before.st_gid);
    QCOMPARE(int(after.st_mode & 07777), mode);
    const QByteArray rewritten = readAll(QStringLiteral("zqRES/info.ini"));
    QVERIFY2(rewritten.contains(read.mid(read.indexOf('\n') + 1)), rewritten.constData());
    QVERIFY(rewritten.contains("Filter=1"));

    if (otherOwner) {
        // The folder closed to others: the other user's address still does not count.
        QVERIFY(::chmod("zqRES", 0755) == 0);
        unpackResources();
        QCOMPARE(configuredUpdateUrl(), QString());
        QCOMPARE(statOf(ini).st_uid, before.st_uid);
    }
}

void StartupTest::folderThatCannotBeCreated()
{
    // A plain file where the folder belongs: nothing can be written, even by root.
    QVERIFY(writeAll(QStringLiteral("zqRES"), "not a folder"));
    unpackResources();
    QCOMPARE(readAll(QStringLiteral("zqRES")), QByteArray("not a folder"));
    QCOMPARE(QDir(scratch->path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
             QStringList{QStringLiteral("zqRES")});
}

void StartupTest::readOnlyDirectory()
{
    if (::geteuid() == 0)
        QSKIP("root ignores directory permissions");
    QVERIFY(QFile::setPermissions(scratch->path(), QFile::ReadOwner | QFile::ExeOwner));
    unpackResources();
    QVERIFY(!QDir(QStringLiteral("zqRES")).exists());
    QVERIFY(QDir(scratch->path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

void StartupTest::getIniUIntReadsNumbersOnly_data()
{
    QTest::addColumn<QString>("stored"); // empty: the key is missing
    QTest::addColumn<uint>("expected");
    QTest::newRow("missing") << QString() << 0u;
    QTest::newRow("number") << "12" << 12u;
    QTest::newRow("largest") << "4294967295" << 4294967295u;
    QTest::newRow("text") << "abc" << 0u;
    QTest::newRow("negative") << "-3" << 0u;
    QTest::newRow("number and text") << "7x" << 0u;
}

void StartupTest::getIniUIntReadsNumbersOnly()
{
    QFETCH(QString, stored);
    QFETCH(uint, expected);
    unpackResources();
    if (!stored.isEmpty())
        setIniString(QStringLiteral("Baund"), stored);
    QCOMPARE(getIniUInt(QStringLiteral("Baund")), expected);
}

void StartupTest::getIniBoolReadsBooleansOnly_data()
{
    QTest::addColumn<QString>("stored"); // empty: the key is missing
    QTest::addColumn<bool>("expected");
    QTest::newRow("missing") << QString() << false;
    QTest::newRow("true") << "true" << true;
    QTest::newRow("false") << "false" << false;
    QTest::newRow("one") << "1" << true;
    QTest::newRow("zero") << "0" << false;
    QTest::newRow("text") << "abc" << false;
    QTest::newRow("path") << "/固件/app.bin" << false;
}

void StartupTest::getIniBoolReadsBooleansOnly()
{
    QFETCH(QString, stored);
    QFETCH(bool, expected);
    unpackResources();
    if (!stored.isEmpty())
        setIniString(QStringLiteral("Flag"), stored);
    QCOMPARE(getIniBool(QStringLiteral("Flag")), expected);
}

void StartupTest::settingsRoundTrip()
{
    unpackResources();
    const QString path = QStringLiteral("/固件/新建 文件夹/app.bin");
    setIniString(QString::fromLatin1(IniKey::BinPath), path);
    setIniUInt(QString::fromLatin1(IniKey::ChipNum), 4294967295u); // index -1 of an empty box
    setIniBool(QStringLiteral("Flag"), true);

    // Every set call is on disk when it returns.
    QCOMPARE(rawIniValue(QStringLiteral("BinPath")).toString(), path);
    QCOMPARE(rawIniValue(QStringLiteral("ChipNum")).toString(), QStringLiteral("4294967295"));

    QCOMPARE(getIniString(QString::fromLatin1(IniKey::BinPath)), path);
    QCOMPARE(getIniUInt(QString::fromLatin1(IniKey::ChipNum)), 4294967295u);
    QCOMPARE(getIniBool(QStringLiteral("Flag")), true);
}

void StartupTest::missingKeysReadEmpty()
{
    unpackResources();
    QCOMPARE(getIniString(QString::fromLatin1(IniKey::DevconVID)), QString());
    QCOMPARE(getIniBool(QString::fromLatin1(IniKey::DevconEn)), false);
    QCOMPARE(getIniUInt(QString::fromLatin1(IniKey::DevconEn)), 0u);
}

// ---- The start and the scratch folder's temporary folder ----------------------------------
// A run takes its scratch folder once, so each start here runs in a process of its own.

namespace {

// One start in the current directory with TMPDIR at `temp` and, when given, `fallback` in place
// of /tmp: the notices it left, or "<start failed>".
QStringList startOnce(const QString &temp, const QString &fallback = QString())
{
    QProcess start;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TMPDIR"), temp);
    start.setProcessEnvironment(env);
    start.start(QStringLiteral(START_ONCE),
                fallback.isEmpty() ? QStringList() : QStringList{fallback});
    if (!start.waitForFinished(30000) || start.exitStatus() != QProcess::NormalExit ||
        start.exitCode() != 0)
        return {QStringLiteral("<start failed>")};
    return QString::fromUtf8(start.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

bool makeFolder(const QString &path, mode_t mode)
{
    return ::mkdir(QFile::encodeName(path).constData(), 0700) == 0 &&
           ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

} // namespace

// A start that can use no support folder still removes what killed runs left.
void StartupTest::startRemovesLeftScratchFoldersWhenTheSupportFolderIsALink()
{
    const QString temp = scratch->filePath(QStringLiteral("tmp"));
    QVERIFY(makeFolder(temp, 0700));
    const QString left = temp + QStringLiteral("/zqflash-AbCdEf");
    QVERIFY(makeFolder(left, 0700));
    QVERIFY(writeAll(left + QStringLiteral("/info-1.ini"), "[ZQ_CONFIG]\n"));
    const QString elsewhere = scratch->filePath(QStringLiteral("elsewhere"));
    QVERIFY(QDir().mkdir(elsewhere));
    QVERIFY(plantSymlink(QStringLiteral("zqRES"), elsewhere));

    QCOMPARE(startOnce(temp), QStringList{QString::fromUtf8(StartupText::supportFolderRefused)});
    QCOMPARE(QDir(temp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList());
    QVERIFY(QDir(elsewhere).isEmpty());
}

// Without a temporary folder that no other user controls, no settings are read or saved and the
// manual cannot be opened: the log says so. A safe fallback goes unremarked.
void StartupTest::startSaysWhenNoTemporaryFolderIsSafe_data()
{
    QTest::addColumn<int>("fallbackMode");
    QTest::addColumn<bool>("noticed");
    QTest::newRow("the fallback neither") << 0777 << true;
    QTest::newRow("the fallback is") << 0700 << false;
}

void StartupTest::startSaysWhenNoTemporaryFolderIsSafe()
{
    QFETCH(int, fallbackMode);
    QFETCH(bool, noticed);
    const QString temp = scratch->filePath(QStringLiteral("tmp"));
    QVERIFY(makeFolder(temp, 0777));
    const QString fallback = scratch->filePath(QStringLiteral("fallback"));
    QVERIFY(makeFolder(fallback, mode_t(fallbackMode)));

    const QStringList notices = startOnce(temp, fallback);
    QCOMPARE(notices, noticed ? QStringList{QString::fromUtf8(StartupText::temporaryFolderRefused)}
                              : QStringList());
    // The settings file is written at every start, when the settings can be.
    QCOMPARE(QFileInfo(QStringLiteral("zqRES/info.ini")).isFile(), !noticed);
}

QTEST_GUILESS_MAIN(StartupTest)
#include "tst_app_startup.moc"
