/*
 * Checks GuardedFolder, ReplacingFile and readRegularFile in a folder named work, which is made
 * afresh and empty inside one QTemporaryDir before every test. Helpers from PlantedEntries put
 * symlinks, FIFOs and directories where files are to be written or read. A Victim file outside the
 * folder must stay untouched, and the entries written in their place must be regular files.
 * ReplacingFile writes a fresh file named after its target with a ".new-" suffix, which commit
 * renames over the target and which is removed when never committed. Checks that need a second
 * user run only when the test runs as root.
 */
#include "GuardedFolder.h"
#include "OtherUser.h"
#include "PlantedEntries.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

// Writers and readers in a folder where another user planted entries: nothing is written
// through them, nothing blocks on them.
class TestGuardedFolder : public QObject
{
    Q_OBJECT

private:
    // Lives as long as the test object; init empties only the work folder inside it.
    QTemporaryDir scratch;

    QString folderPath() const { return scratch.filePath(QStringLiteral("work")); }
    QString entry(const QString &name) const { return folderPath() + QLatin1Char('/') + name; }
    // Returns empty bytes when the file cannot be opened, so a missing file compares as empty
    // content.
    static QByteArray contentOf(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private slots:
    void init()
    {
        QVERIFY(scratch.isValid());
        // Removing and then remaking the folder gives each test an empty folder, even after an
        // earlier test failed halfway.
        QDir(folderPath()).removeRecursively();
        QVERIFY(QDir().mkpath(folderPath()));
    }

    // One row for each kind of entry that addPlantedRows knows how to plant.
    void replaceNeverWritesThroughAPlantedEntry_data() { addPlantedRows(); }
    // replaceFile must put a regular file where the planted entry was, rather than write through
    // it. The victim stays untouched, the new file holds the written bytes, and no fresh file
    // remains beside it.
    void replaceNeverWritesThroughAPlantedEntry()
    {
        QFETCH(Planted, kind);
        const Victim victim(scratch.path());
        QVERIFY(plant(kind, entry(QStringLiteral("test.bin")), victim));

        const GuardedFolder folder(folderPath());
        QVERIFY(folder.replaceFile(QStringLiteral("test.bin"), "device bytes"));

        QVERIFY(victim.untouched());
        const QFileInfo written(entry(QStringLiteral("test.bin")));
        QVERIFY(!written.isSymLink());
        QVERIFY(written.isFile());
        QCOMPARE(contentOf(written.filePath()), QByteArray("device bytes"));
        // Only the file itself: no fresh file is left behind.
        QCOMPARE(QDir(folderPath()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("test.bin")});
    }

    // A folder path that is a symlink is NotDirectory even when the second argument asks for the
    // folder to be made, and nothing may land in the link's target.
    void folderThatIsALinkIsRefused()
    {
        const Victim victim(scratch.path());
        const QString elsewhere = scratch.filePath(QStringLiteral("elsewhere"));
        QVERIFY(QDir().mkpath(elsewhere));
        const QString linked = scratch.filePath(QStringLiteral("linked"));
        QVERIFY(plantSymlink(linked, elsewhere));

        // The second argument true has a missing folder made, as missingFolderIsMadeOnlyWhenAsked
        // shows.
        const GuardedFolder folder(linked, true);
        QCOMPARE(folder.status(), GuardedFolder::Status::NotDirectory);
        // A trailing slash would have the system follow the link.
        QCOMPARE(GuardedFolder(linked + QStringLiteral("/")).status(),
                 GuardedFolder::Status::NotDirectory);
        QVERIFY(!folder.replaceFile(QStringLiteral("info.ini"), "x"));
        QVERIFY(QDir(elsewhere).isEmpty());

        // A path naming a regular file is NotDirectory as well, and opening it that way must leave
        // the file as it was.
        QCOMPARE(GuardedFolder(victim.path(), true).status(), GuardedFolder::Status::NotDirectory);
        QVERIFY(victim.untouched());
    }

    // Without the second argument a missing folder reports Missing and is not created. With it the
    // folder is made, and files can be written there.
    void missingFolderIsMadeOnlyWhenAsked()
    {
        const QString path = scratch.filePath(QStringLiteral("fresh"));
        QCOMPARE(GuardedFolder(path).status(), GuardedFolder::Status::Missing);
        QVERIFY(!QFileInfo::exists(path));
        const GuardedFolder made(path, true);
        QVERIFY(made.isOpen());
        QVERIFY(made.replaceFile(QStringLiteral("a"), "1"));
        QCOMPARE(contentOf(path + QStringLiteral("/a")), QByteArray("1"));
    }

    // The size limit is 64 in every row, so the 12-byte file fits and the 65-byte one is one byte
    // too many. A FIFO with no writer must give NotRegular rather than block when it is opened.
    void readTakesOnlyARegularFileInTheFolder_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("status");
        QTest::newRow("regular file") << "file" << int(FileReadStatus::Ok);
        QTest::newRow("missing") << "none" << int(FileReadStatus::Missing);
        QTest::newRow("link to a file") << "link" << int(FileReadStatus::NotRegular);
        QTest::newRow("FIFO without a writer") << "fifo" << int(FileReadStatus::NotRegular);
        QTest::newRow("directory") << "dir" << int(FileReadStatus::NotRegular);
        QTest::newRow("larger than taken") << "large" << int(FileReadStatus::TooLarge);
    }
    void readTakesOnlyARegularFileInTheFolder()
    {
        QFETCH(QString, kind);
        QFETCH(int, status);
        const Victim victim(scratch.path());
        const QString at = entry(QStringLiteral("info.ini"));
        if (kind == QLatin1String("file") || kind == QLatin1String("large")) {
            QFile file(at);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(kind == QLatin1String("file") ? QByteArray("[ZQ_CONFIG]\n")
                                                     : QByteArray(65, 'x'));
        } else if (kind == QLatin1String("link")) {
            QVERIFY(plantSymlink(at, victim.path()));
        } else if (kind == QLatin1String("fifo")) {
            QVERIFY(plantFifo(at));
        } else if (kind == QLatin1String("dir")) {
            QVERIFY(QDir().mkdir(at));
        }

        // The bytes are filled only on Ok; every other status leaves them empty.
        const FileRead read = GuardedFolder(folderPath()).read(QStringLiteral("info.ini"), 64);
        QCOMPARE(int(read.status), status);
        if (read.status == FileReadStatus::Ok)
            QCOMPARE(read.bytes, QByteArray("[ZQ_CONFIG]\n"));
        else
            QVERIFY(read.bytes.isEmpty());
    }

    // A path given directly to readRegularFile may be a link and is followed. A FIFO, a device
    // such as /dev/zero and a directory are all refused as NotRegular, and a missing path is
    // Missing even with a limit of 1.
    void readOfAChosenFileFollowsALinkButNeverBlocks()
    {
        const Victim victim(scratch.path());
        const QString link = entry(QStringLiteral("image.bin"));
        QVERIFY(plantSymlink(link, victim.path()));
        const FileRead followed = readRegularFile(link, 1 << 20);
        QCOMPARE(followed.status, FileReadStatus::Ok);
        QCOMPARE(followed.bytes, contentOf(victim.path()));

        const QString fifo = entry(QStringLiteral("fifo.bin"));
        QVERIFY(plantFifo(fifo));
        QCOMPARE(readRegularFile(fifo, 1 << 20).status, FileReadStatus::NotRegular);
        QCOMPARE(readRegularFile(QStringLiteral("/dev/zero"), 1 << 20).status,
                 FileReadStatus::NotRegular);
        QCOMPARE(readRegularFile(folderPath(), 1 << 20).status, FileReadStatus::NotRegular);
        QCOMPARE(readRegularFile(entry(QStringLiteral("none")), 1).status,
                 FileReadStatus::Missing);
    }

    // A folder at 0755 with a file at 0644 counts as private. Group write on the file (0664) makes
    // the read non-private, and a folder at 0777 makes the folder non-private. The inner block
    // ends the first GuardedFolder before any mode changes.
    void privateMeansOwnedAndWritableByNoOneElse()
    {
        const QString path = entry(QStringLiteral("private"));
        QVERIFY(QDir().mkdir(path));
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0755) == 0);
        QFile file(path + QStringLiteral("/info.ini"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QVERIFY(::chmod(QFile::encodeName(file.fileName()).constData(), 0644) == 0);
        {
            const GuardedFolder folder(path);
            QVERIFY(folder.isPrivate());
            QVERIFY(folder.read(QStringLiteral("info.ini"), 10).isPrivate);
        }
        QVERIFY(::chmod(QFile::encodeName(file.fileName()).constData(), 0664) == 0);
        QVERIFY(!GuardedFolder(path).read(QStringLiteral("info.ini"), 10).isPrivate);
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0777) == 0);
        QVERIFY(!GuardedFolder(path).isPrivate());
    }

    // After commit, the committed file keeps the mode given to setPermissions. value_or(0) turns a
    // missing or non-regular file into a failed comparison.
    void replacingFileKeepsPermissionsAndCanBeDiscarded()
    {
        const GuardedFolder folder(folderPath());
        {
            ReplacingFile file(folder, QStringLiteral("tool"));
            QVERIFY(file.open());
            QVERIFY(file.write("new program"));
            QVERIFY(file.setPermissions(0750));
            QVERIFY(file.commit());
        }
        // regularFileMode yields the mode of a regular file in the folder, compared here with the
        // 0750 set before commit.
        QCOMPARE(folder.regularFileMode(QStringLiteral("tool")).value_or(0), mode_t(0750));
        {
            ReplacingFile file(folder, QStringLiteral("tool"));
            QVERIFY(file.open());
            QVERIFY(file.write("cut"));
        } // never committed: removed, the old file stays
        // The second ReplacingFile went out of scope without commit: the old bytes must remain and
        // its fresh file must be gone.
        QCOMPARE(contentOf(entry(QStringLiteral("tool"))), QByteArray("new program"));
        QCOMPARE(QDir(folderPath()).entryList(QDir::Files), QStringList{QStringLiteral("tool")});
    }

    // Until its last byte a fresh file is its user's alone, whatever the umask or a default ACL
    // of the folder would give: nobody else can open it for writing and keep that descriptor
    // for after the rename. Only then does it get its final bits: those of the file it
    // replaces, or the new-file rule less the umask.
    void freshFileIsItsUsersAloneUntilItsLastByte_data()
    {
        // umask is the mask in force while the file is opened and committed. The final mode is
        // either the replaced program's 0755 or the new-file rule less the mask: 0666 with 000,
        // 0644 with 022.
        QTest::addColumn<int>("umask");
        QTest::addColumn<bool>("defaultAcl");
        QTest::addColumn<bool>("replacesAProgram");
        QTest::addColumn<int>("finalMode");
        QTest::newRow("umask 000, a new file") << 0 << false << false << 0666;
        QTest::newRow("umask 000, replacing a program") << 0 << false << true << 0755;
        QTest::newRow("default ACL for another user, a new file") << 022 << true << false << 0644;
        QTest::newRow("default ACL for another user, replacing a program")
            << 022 << true << true << 0755;
    }
    void freshFileIsItsUsersAloneUntilItsLastByte()
    {
        QFETCH(int, umask);
        QFETCH(bool, defaultAcl);
        QFETCH(bool, replacesAProgram);
        QFETCH(int, finalMode);
        // Only root can act as another user, so each check made through otherUserCanOpenForWriting
        // is made only then.
        const bool asRoot = ::geteuid() == 0;
        // The folder comes wrapped, and the test fails at once when none could be made; the
        // reference keeps the folder for the whole test.
        const auto reachable = folderOtherUsersCanReach(QStringLiteral("guarded"));
        QVERIFY(reachable);
        const QTemporaryDir &place = *reachable;
        // Rows that need a default ACL are skipped where the file system keeps none.
        if (defaultAcl && !grantToOtherUserByDefaultAcl(place.path()))
            QSKIP("the file system keeps no ACLs");
        const QString program = place.filePath(QStringLiteral("tool"));
        if (replacesAProgram) {
            QFile old(program);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("old program");
            old.close();
            QVERIFY(::chmod(QFile::encodeName(program).constData(), 0755) == 0);
        }
        // The other user reaches the folder: a file open to all is one it can write.
        const QString openToAll = place.filePath(QStringLiteral("open-to-all"));
        {
            QFile file(openToAll);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        // A control file open to all shows that the other user really can reach and write in this
        // folder, so the later denials carry weight.
        QVERIFY(::chmod(QFile::encodeName(openToAll).constData(), 0666) == 0);
        if (asRoot)
            QVERIFY(otherUserCanOpenForWriting(openToAll));

        // The mask is restored before QVERIFY, so a failed open cannot leave the process with the
        // test's umask.
        const mode_t previousUmask = ::umask(mode_t(umask));
        const GuardedFolder folder(place.path());
        ReplacingFile file(folder, QStringLiteral("tool"));
        const bool opened = file.open();
        ::umask(previousUmask);
        QVERIFY(opened);
        QVERIFY(file.write("first half, "));
        // While writing, exactly one fresh file matching tool.new-* must stand in the folder.
        const QStringList fresh =
            QDir(place.path()).entryList({QStringLiteral("tool.new-*")}, QDir::Files);
        QCOMPARE(fresh.size(), 1);
        const QString freshPath = place.filePath(fresh.first());
        struct stat st;
        QVERIFY(::stat(QFile::encodeName(freshPath).constData(), &st) == 0);
        // After the first half, the fresh file must be 0600 and owned by the effective user,
        // whatever the umask or the default ACL would give.
        QCOMPARE(int(st.st_mode & 07777), 0600);
        QCOMPARE(st.st_uid, ::geteuid());
        if (asRoot)
            QVERIFY(!otherUserCanOpenForWriting(freshPath));

        QVERIFY(file.write("second half"));
        if (replacesAProgram) {
            QVERIFY(::stat(QFile::encodeName(program).constData(), &st) == 0);
            // The old program's owner, group and mode are handed over before commit, yet the fresh
            // file must stay closed to the other user until then.
            file.takeAttributesOf(st.st_uid, st.st_gid, st.st_mode);
        }
        if (asRoot)
            QVERIFY(!otherUserCanOpenForWriting(freshPath));
        {
            // The mask is set again around commit, because the final mode of a new file is worked
            // out there.
            const mode_t committing = ::umask(mode_t(umask));
            const bool committed = file.commit();
            ::umask(committing);
            QVERIFY(committed);
        }
        QCOMPARE(contentOf(program), QByteArray("first half, second half"));
        QVERIFY(::stat(QFile::encodeName(program).constData(), &st) == 0);
        // The final mode is compared on all twelve permission bits, so any stray special bit would
        // also fail.
        QCOMPARE(int(st.st_mode & 07777), finalMode);
        // A final 0666 lets the other user write by design, so only the other modes are checked.
        if (asRoot && finalMode != 0666)
            QVERIFY(!otherUserCanOpenForWriting(program));
    }
};

QTEST_GUILESS_MAIN(TestGuardedFolder)
#include "tst_guardedfolder.moc"
