// The tool's private scratch folder, through real runs of a program that takes it as the tool
// does (scratch_user), each with its temporary folder (TMPDIR) in a folder of the test's own: the
// folder is private from its first instant and goes at a normal exit; the folders that killed
// runs left are removed by the next run, and nothing else in the temporary folder is touched. A
// temporary folder where another user could replace the run's folder is passed over for /tmp, or,
// where tests cannot spoil /tmp, for a fallback folder the run is given.

#include "PlantedEntries.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray encoded(const QString &path) { return QFile::encodeName(path); }

bool makeFolder(const QString &path, mode_t mode)
{
    // chmod after mkdir: the test's umask must not decide the mode.
    return ::mkdir(encoded(path).constData(), 0700) == 0 &&
           ::chmod(encoded(path).constData(), mode) == 0;
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::NewOnly) &&
           file.write(content) == content.size();
}

// Every entry at and below `path`, links not followed: name, type, mode, owner, and a file's
// content or a link's target. Two equal snapshots mean nothing there was changed.
QStringList snapshot(const QString &path, const QString &name = QStringLiteral("."))
{
    struct stat st;
    if (::lstat(encoded(path).constData(), &st) != 0)
        return {name + QStringLiteral(" missing")};
    QString line =
        QStringLiteral("%1 %2 %3 %4").arg(name).arg(st.st_mode, 0, 8).arg(st.st_uid).arg(st.st_gid);
    QStringList lines;
    if (S_ISLNK(st.st_mode)) {
        lines << line + QStringLiteral(" -> ") + QFile::symLinkTarget(path);
    } else if (S_ISREG(st.st_mode)) {
        QFile file(path);
        lines << line + QStringLiteral(" ") +
                     QString::fromLatin1(file.open(QIODevice::ReadOnly) ? file.readAll().toHex()
                                                                        : "unreadable");
    } else {
        lines << line;
        if (S_ISDIR(st.st_mode)) {
            const QStringList entries = QDir(path).entryList(
                QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
            for (const QString &entry : entries)
                lines << snapshot(path + QLatin1Char('/') + entry, name + QLatin1Char('/') + entry);
        }
    }
    return lines;
}

bool exists(const QString &path)
{
    struct stat st;
    return ::lstat(encoded(path).constData(), &st) == 0;
}

// /tmp as the tool may use it: a real directory of root's or the user's, sticky when others may
// write it.
bool systemTempQualifies()
{
    struct stat st;
    return ::lstat("/tmp", &st) == 0 && S_ISDIR(st.st_mode) &&
           (st.st_uid == 0 || st.st_uid == geteuid()) &&
           ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (st.st_mode & S_ISVTX) != 0);
}

// One run of scratch_user with TMPDIR at `tempFolder` and, when one is given, `fallback` in place
// of /tmp. A run still going when the object goes is killed.
class Run
{
public:
    Run(const QString &tempFolder, const char *mode, bool pauseBeforeLock = false,
        const QString &fallback = QString())
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TMPDIR"), tempFolder);
        if (pauseBeforeLock)
            env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(PAUSE_BEFORE_LOCK));
        process.setProcessEnvironment(env);
        QStringList arguments{QString::fromLatin1(mode)};
        if (!fallback.isEmpty())
            arguments << fallback;
        process.start(QStringLiteral(SCRATCH_USER), arguments);
    }
    ~Run()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(10000);
        }
    }

    // The next line the run writes on `channel`; empty when it ends first.
    QString line(QProcess::ProcessChannel channel = QProcess::StandardOutput)
    {
        process.setReadChannel(channel);
        while (!process.canReadLine()) {
            if (!process.waitForReadyRead(30000))
                return QString();
        }
        return QFile::decodeName(process.readLine().trimmed());
    }
    // Lets a run that holds its folder end normally.
    bool finish()
    {
        process.closeWriteChannel();
        return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit &&
               process.exitCode() == 0;
    }
    // Ends the run the way a crash or `kill -9` does: nothing of its own runs any more.
    bool killHard()
    {
        process.kill();
        return process.waitForFinished(30000) && process.exitStatus() == QProcess::CrashExit;
    }

    QProcess process;
};

} // namespace

class TestScratchFolder : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> base;
    QString temp; // the runs' temporary folder
    QString madeInSystemTemp; // a run's folder in /tmp, removed after the test if a run left it

    QStringList tempEntries() const
    {
        return QDir(temp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden |
                                    QDir::System);
    }
    // Gives `folder` exactly the mode; false when it could not (a user outside the folder's group
    // does not get the setgid bit, for one).
    static bool setMode(const QString &folder, mode_t mode)
    {
        struct stat st;
        return ::chmod(encoded(folder).constData(), mode) == 0 &&
               ::lstat(encoded(folder).constData(), &st) == 0 && (st.st_mode & 07777) == mode;
    }
    // The folder a killed run left behind.
    bool leaveStaleFolder(QString &folder)
    {
        Run killed(temp, "hold");
        folder = killed.line();
        return !folder.isEmpty() && killed.killHard() && exists(folder + "/info-1.ini");
    }

private slots:
    void init()
    {
        base = std::make_unique<QTemporaryDir>();
        QVERIFY(base->isValid());
        temp = base->filePath(QStringLiteral("tmp"));
        QVERIFY(makeFolder(temp, 0700));
    }
    void cleanup()
    {
        base.reset();
        if (!madeInSystemTemp.isEmpty() && exists(madeInSystemTemp))
            QDir(madeInSystemTemp).removeRecursively();
        madeInSystemTemp.clear();
    }

    void folderIsPrivateFromItsFirstInstantAndGoesAtExit()
    {
        const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        QVERIFY(watch >= 0);
        const auto closeWatch = qScopeGuard([watch] { ::close(watch); });
        QVERIFY(inotify_add_watch(watch, encoded(temp).constData(), IN_CREATE | IN_ATTRIB) >= 0);

        // A umask that would let everyone in: the run inherits it.
        const mode_t previous = ::umask(0);
        Run run(temp, "hold");
        ::umask(previous);
        const QString folder = run.line();
        QVERIFY(!folder.isEmpty());
        QCOMPARE(QFileInfo(folder).path(), temp);
        QVERIFY2(QRegularExpression(QStringLiteral("^zqflash-[A-Za-z0-9]{6}$"))
                     .match(QFileInfo(folder).fileName())
                     .hasMatch(),
                 qPrintable(folder));
        struct stat st;
        QVERIFY(::lstat(encoded(folder).constData(), &st) == 0);
        QVERIFY(S_ISDIR(st.st_mode));
        QCOMPARE(st.st_uid, geteuid());
        QCOMPARE(st.st_mode & 07777, mode_t(0700));

        // Made with its mode, never narrowed afterwards: a change of mode would show as an
        // attribute change of the entry.
        QStringList seen;
        alignas(struct inotify_event) char events[8192];
        const ssize_t length = ::read(watch, events, sizeof events);
        for (ssize_t at = 0; at < length;) {
            const auto *event = reinterpret_cast<const struct inotify_event *>(events + at);
            const QString name = QFile::decodeName(event->len ? event->name : "");
            if (event->mask & IN_CREATE)
                seen << QStringLiteral("created ") + name;
            if (event->mask & IN_ATTRIB)
                seen << QStringLiteral("changed ") + name;
            at += ssize_t(sizeof(struct inotify_event) + event->len);
        }
        QCOMPARE(seen, QStringList{QStringLiteral("created ") + QFileInfo(folder).fileName()});

        // A normal exit takes the folder and what it holds.
        QVERIFY(run.finish());
        QCOMPARE(tempEntries(), QStringList());
    }

    // Whoever may rename what the temporary folder holds could swap the run's folder for one of
    // theirs, or a link: the folder goes only where nobody else can, the temporary folder, else
    // the fallback, else nowhere. It is the user's own and 0700 wherever it goes, and the folders
    // passed over are left as they were.
    void folderGoesOnlyWhereNoOtherUserCanReplaceIt_data()
    {
        QTest::addColumn<QString>("owner");    // of the temporary folder: "own", "other" or "link"
        QTest::addColumn<int>("mode");         // the folder's, or the one the link leads to
        QTest::addColumn<int>("fallbackMode"); // 0: /tmp itself
        QTest::addColumn<QString>("lands");    // "temporary", "fallback" or "none"
        QTest::newRow("own, private") << "own" << 0700 << 0 << "temporary";
        QTest::newRow("sticky, everyone writes it") << "own" << 01777 << 0 << "temporary";
        QTest::newRow("setgid") << "own" << 02755 << 0 << "temporary";
        QTest::newRow("another user's") << "other" << 0755 << 0 << "fallback";
        QTest::newRow("another user's, sticky") << "other" << 01777 << 0 << "fallback";
        QTest::newRow("everyone writes it, not sticky") << "own" << 0777 << 0 << "fallback";
        QTest::newRow("its group writes it, not sticky") << "own" << 0770 << 0 << "fallback";
        QTest::newRow("link to a private folder") << "link" << 0700 << 0 << "fallback";
        QTest::newRow("neither it nor the fallback") << "own" << 0777 << 0777 << "none";
    }
    void folderGoesOnlyWhereNoOtherUserCanReplaceIt()
    {
        QFETCH(QString, owner);
        QFETCH(int, mode);
        QFETCH(int, fallbackMode);
        QFETCH(QString, lands);
        if (owner == QLatin1String("other") && geteuid() != 0)
            QSKIP("only root can give a folder to another user");
        if (fallbackMode == 0 && !systemTempQualifies())
            QSKIP("/tmp itself is not a temporary folder the tool may use here");

        if (!setMode(temp, mode_t(mode))) {
            QVERIFY(mode & S_ISGID);
            QSKIP("a setgid folder cannot be made here");
        }
        if (owner == QLatin1String("other"))
            QVERIFY(::lchown(encoded(temp).constData(), 65534, 65534) == 0);
        QString tempFolder = temp;
        if (owner == QLatin1String("link")) {
            tempFolder = base->filePath(QStringLiteral("link"));
            QVERIFY(plantSymlink(tempFolder, temp));
        }
        QString fallback;
        if (fallbackMode != 0) {
            fallback = base->filePath(QStringLiteral("fallback"));
            QVERIFY(makeFolder(fallback, mode_t(fallbackMode)));
        }
        const QStringList tempBefore = snapshot(temp);
        const QStringList fallbackBefore = snapshot(fallback);

        Run run(tempFolder, "hold", false, fallback);
        const QString folder = run.line();
        if (lands == QLatin1String("none")) {
            QCOMPARE(folder, QString());
            run.process.waitForFinished(30000); // false when it has ended already
            QCOMPARE(run.process.state(), QProcess::NotRunning);
            QCOMPARE(run.process.exitCode(), 3);
            QCOMPARE(snapshot(temp), tempBefore);
            QCOMPARE(snapshot(fallback), fallbackBefore);
            return;
        }
        QVERIFY(!folder.isEmpty());
        if (lands == QLatin1String("fallback")) {
            madeInSystemTemp = folder;
            QCOMPARE(QFileInfo(folder).path(), QStringLiteral("/tmp"));
            QCOMPARE(snapshot(temp), tempBefore);
        } else {
            QCOMPARE(QFileInfo(folder).path(), tempFolder);
        }
        struct stat st;
        QVERIFY(::lstat(encoded(folder).constData(), &st) == 0);
        QVERIFY(S_ISDIR(st.st_mode));
        QCOMPARE(st.st_uid, geteuid());
        QCOMPARE(st.st_mode & 07777, mode_t(0700));
        QVERIFY(exists(folder + QStringLiteral("/info-1.ini")));

        QVERIFY(run.finish());
        QVERIFY2(!exists(folder), qPrintable(folder));
    }

    void staleFolderIsRemovedAndLiveOneKept_data()
    {
        QTest::addColumn<QString>("left");
        QTest::newRow("killed run") << "killed";
        QTest::newRow("killed run, a link to a file elsewhere inside") << "killed, link";
        QTest::newRow("earlier run that took no lock") << "unlocked";
        QTest::newRow("earlier run under a setgid temporary folder") << "unlocked, setgid";
    }
    void staleFolderIsRemovedAndLiveOneKept()
    {
        QFETCH(QString, left);
        const Victim victim(base->path());
        QString stale;
        if (left.startsWith(QLatin1String("killed"))) {
            QVERIFY(leaveStaleFolder(stale));
        } else if (left.endsWith(QLatin1String("setgid"))) {
            // Such a folder comes out setgid, and earlier versions kept it so.
            if (!setMode(temp, 02700))
                QSKIP("a setgid folder cannot be made here");
            stale = temp + QStringLiteral("/zqflash-AbCdEf");
            QVERIFY(makeFolder(stale, 02700));
            QVERIFY(writeFile(stale + QStringLiteral("/info-3.ini"), "[ZQ_CONFIG]\n"));
        } else {
            stale = temp + QStringLiteral("/zqflash-AbCdEf");
            QVERIFY(makeFolder(stale, 0700));
            QVERIFY(writeFile(stale + QStringLiteral("/info-3.ini"), "[ZQ_CONFIG]\n"));
        }
        if (left.endsWith(QLatin1String("link")))
            QVERIFY(plantSymlink(stale + QStringLiteral("/readme.pdf"), victim.path()));

        Run live(temp, "hold");
        const QString liveFolder = live.line();
        QVERIFY(!liveFolder.isEmpty());
        const QStringList liveBefore = snapshot(liveFolder);

        Run next(temp, "once");
        const QString nextFolder = next.line();
        QVERIFY(!nextFolder.isEmpty());
        QVERIFY(next.finish());

        QVERIFY2(!exists(stale), qPrintable(stale));
        QCOMPARE(snapshot(liveFolder), liveBefore);
        QVERIFY(victim.untouched());
        QCOMPARE(tempEntries(), QStringList{QFileInfo(liveFolder).fileName()});

        QVERIFY(live.finish());
        QCOMPARE(tempEntries(), QStringList());
    }

    void otherEntriesAreLeftAlone_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("name");
        QTest::newRow("folder of another user") << "other user"
                                                << "zqflash-Others";
        QTest::newRow("link to a folder") << "link"
                                          << "zqflash-Linked";
        QTest::newRow("regular file") << "file"
                                      << "zqflash-AFile0";
        QTest::newRow("folder of mode 0755") << "0755"
                                             << "zqflash-Opened";
        QTest::newRow("folder holding a folder") << "nested"
                                                 << "zqflash-Nested";
        QTest::newRow("name too short") << "folder"
                                        << "zqflash-Short";
        QTest::newRow("name too long") << "folder"
                                       << "zqflash-TooLong";
        QTest::newRow("other name") << "folder"
                                    << "zqflash_Others";
    }
    void otherEntriesAreLeftAlone()
    {
        QFETCH(QString, kind);
        QFETCH(QString, name);
        if (kind == QLatin1String("other user") && geteuid() != 0)
            QSKIP("only root can give a folder to another user");

        // Each would be removed if it were taken for a stale folder: it is not locked and
        // holds a file.
        const QString at = temp + QLatin1Char('/') + name;
        const QString victim = base->filePath(QStringLiteral("victim"));
        if (kind == QLatin1String("link")) {
            QVERIFY(makeFolder(victim, 0700));
            QVERIFY(writeFile(victim + QStringLiteral("/info-1.ini"), "[ZQ_CONFIG]\n"));
            QVERIFY(plantSymlink(at, victim));
        } else if (kind == QLatin1String("file")) {
            QVERIFY(writeFile(at, "[ZQ_CONFIG]\n"));
            QVERIFY(::chmod(encoded(at).constData(), 0700) == 0);
        } else {
            QVERIFY(makeFolder(at, kind == QLatin1String("0755") ? 0755 : 0700));
            QVERIFY(writeFile(at + QStringLiteral("/info-1.ini"), "[ZQ_CONFIG]\n"));
            if (kind == QLatin1String("nested")) {
                QVERIFY(makeFolder(at + QStringLiteral("/inner"), 0700));
                QVERIFY(writeFile(at + QStringLiteral("/inner/info-2.ini"), "[ZQ_CONFIG]\n"));
            }
            if (kind == QLatin1String("other user")) {
                QVERIFY(::lchown(encoded(at + QStringLiteral("/info-1.ini")).constData(), 65534,
                                 65534) == 0);
                QVERIFY(::lchown(encoded(at).constData(), 65534, 65534) == 0);
            }
        }
        const QStringList before = snapshot(at);
        const QStringList victimBefore = snapshot(victim);
        // Beside it, a folder that the sweep does take.
        QString stale;
        QVERIFY(leaveStaleFolder(stale));

        Run next(temp, "once");
        QVERIFY(!next.line().isEmpty());
        QVERIFY(next.finish());

        QVERIFY2(!exists(stale), qPrintable(stale));
        QCOMPARE(snapshot(at), before);
        QCOMPARE(snapshot(victim), victimBefore);
        QCOMPARE(tempEntries(), QStringList{name});
    }

    // A run that starts while another one sweeps: its folder stands unlocked for a moment after
    // it is made, and the sweep may take it then. The run notices and makes another.
    void sweepBeforeTheLockNeverLeavesARunWithoutItsFolder()
    {
        Run starting(temp, "hold", true);
        const QString first = starting.line(QProcess::StandardError);
        QVERIFY(!first.isEmpty());
        QVERIFY(exists(first));

        Run sweeper(temp, "once");
        QVERIFY(!sweeper.line().isEmpty());
        QVERIFY(sweeper.finish());
        QVERIFY2(!exists(first), qPrintable(first));

        // Let the lock go ahead: the run ends up with a folder that is there and its own.
        QCOMPARE(starting.process.write("\n"), qint64(1));
        const QString folder = starting.line();
        QVERIFY(!folder.isEmpty());
        QVERIFY(folder != first);
        QVERIFY(exists(folder + QStringLiteral("/info-1.ini")));
        Run another(temp, "once");
        QVERIFY(!another.line().isEmpty());
        QVERIFY(another.finish());
        QCOMPARE(tempEntries(), QStringList{QFileInfo(folder).fileName()});

        QVERIFY(starting.finish());
        QCOMPARE(tempEntries(), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestScratchFolder)
#include "tst_scratchfolder.moc"
