/*
 * Tests logHelper's log buffer and saveLog, which writes the buffer to a file in a Log folder
 * under the current directory, named from a clock the tests freeze through setLogClock. init gives
 * each test an emptied scratch folder as its current directory, a cleared buffer and the frozen
 * clock, and cleanup undoes the clock and the directory. saveLog returns an empty string on
 * success and a message otherwise. The tests check the saved bytes, check that the buffer survives
 * a save, and check that links, plain files or planted entries at Log or at the file name never
 * send the write elsewhere.
 */
#include "LogClock.h"
#include "PlantedEntries.h"
#include "logHelper.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <cstdio>
#include <thread>
#include <unistd.h>

namespace {

// saveLog returns this exact text when Log exists but is not a real folder, and the tests compare
// it verbatim.
const QString kNotAFolder = QStringLiteral("错误记录未保存: Log 不是文件夹(可能是链接)");

} // namespace

class TestLogHelper : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir scratch;
    QString previousDir;

    // Every save in a test sees this one instant, so every save targets the single name that
    // expectedFile spells out.
    static QDateTime frozen() { return QDateTime(QDate(2024, 5, 1), QTime(13, 45, 10)); }
    QString expectedFile() const
    {
        // This is resolved against the current directory at call time, which init has made the
        // scratch folder.
        return QDir::current().filePath(QStringLiteral("Log/24-05-01 13-45-10log.txt"));
    }

private slots:
    void init()
    {
        QVERIFY(scratch.isValid());
        previousDir = QDir::currentPath();
        // The QTemporaryDir lives for the whole test object, so it is emptied and remade here to
        // keep an earlier test's Log out of the next test.
        QDir(scratch.path()).removeRecursively();
        QDir().mkpath(scratch.path());
        QDir::setCurrent(scratch.path());
        logHelper::clearLog();
        setLogClock([] { return frozen(); });
    }

    void cleanup()
    {
        // The clock is cleared before leaving the scratch folder, so no later code keeps the
        // frozen instant.
        setLogClock({});
        QDir::setCurrent(previousDir);
    }

    void appendEndsEveryLineWithLineFeed()
    {
        logHelper::clearLog(); // harmless on an empty buffer
        logHelper::appendLog(QStringLiteral("a"));
        logHelper::appendLog(QStringLiteral("b"));
        QCOMPARE(logHelper::logText, QStringLiteral("a\nb\n"));
        logHelper::clearLog();
        QVERIFY(logHelper::logText.isEmpty());
    }

    void saveWritesNamedFileInLogFolderOfCurrentDirectory()
    {
        logHelper::appendLog(QStringLiteral("TX : 1e ff 00"));
        logHelper::appendLog(QStringLiteral("RX : 79"));
        QVERIFY(!QDir(QStringLiteral("Log")).exists());
        // Log does not exist yet, so this success also shows that saveLog creates the folder.
        QCOMPARE(logHelper::saveLog(), QString());

        QFile file(expectedFile());
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(expectedFile()));
        const QByteArray content = file.readAll();
        QCOMPARE(content, QByteArray("TX : 1e ff 00\nRX : 79\n"));
        // Lines are separated by a line feed alone, with no carriage return added on write.
        QVERIFY(!content.contains('\r'));
        // Saving keeps the buffer for the next save.
        QCOMPARE(logHelper::logText, QStringLiteral("TX : 1e ff 00\nRX : 79\n"));
    }

    void emptyBufferWritesEmptyFile()
    {
        QCOMPARE(logHelper::saveLog(), QString());
        QFile file(expectedFile());
        QVERIFY(file.exists());
        QCOMPARE(file.size(), qint64(0));
    }

    // Both saves share the frozen name. The second writes 8 bytes over the first's 23, so any
    // leftover tail of the older content would show in the comparison.
    void secondSaveInSameSecondReplacesLongerFile()
    {
        logHelper::appendLog(QStringLiteral("TX : 00 01 02 03 04 05"));
        QCOMPARE(logHelper::saveLog(), QString());
        logHelper::clearLog();
        logHelper::appendLog(QStringLiteral("RX : 79"));
        QCOMPARE(logHelper::saveLog(), QString());
        QFile file(expectedFile());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("RX : 79\n"));
    }

    void unwritableFolderWritesNothingAndKeepsBuffer()
    {
        // A plain file named Log stands where the folder should be.
        QFile blocker(QStringLiteral("Log"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        logHelper::appendLog(QStringLiteral("TX : 01"));
        // A plain file standing at Log is refused, and the next checks show it is neither removed
        // nor replaced by a folder.
        QCOMPARE(logHelper::saveLog(), kNotAFolder);
        QVERIFY(QFileInfo(QStringLiteral("Log")).isFile());
        QVERIFY(!QFile::exists(expectedFile()));
        QCOMPARE(logHelper::logText, QStringLiteral("TX : 01\n"));
    }

    void saveReplacesAPlantedEntry_data() { addPlantedRows(); }
    // Each row of addPlantedRows puts one kind of entry at the target name, aimed at the victim
    // outside. The save must replace that entry rather than write through it.
    void saveReplacesAPlantedEntry()
    {
        // Another user left an entry at the name of the next log file.
        QFETCH(Planted, kind);
        QTemporaryDir outside;
        QVERIFY(outside.isValid());
        const Victim victim(outside.path());
        QVERIFY(QDir().mkpath(QStringLiteral("Log")));
        QVERIFY(plant(kind, expectedFile(), victim));
        logHelper::appendLog(QStringLiteral("TX : 1e ff 00"));

        QCOMPARE(logHelper::saveLog(), QString());

        QVERIFY(victim.untouched());
        const QFileInfo saved(expectedFile());
        QVERIFY(!saved.isSymLink());
        QVERIFY(saved.isFile());
        QFile file(expectedFile());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("TX : 1e ff 00\n"));
        // Only the log file itself: no fresh file is left behind.
        QCOMPARE(QDir(QStringLiteral("Log"))
                     .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
                 QStringList{saved.fileName()});
    }

    void logFolderThatIsALinkGetsNothing_data()
    {
        QTest::addColumn<bool>("dangling");
        QTest::newRow("link to a folder") << false;
        QTest::newRow("link to a missing folder") << true;
    }
    void logFolderThatIsALinkGetsNothing()
    {
        QFETCH(bool, dangling);
        QTemporaryDir outside;
        QVERIFY(outside.isValid());
        const QString elsewhere = outside.filePath(QStringLiteral("elsewhere"));
        // In the dangling row elsewhere is never made, so a save that followed the link and
        // created folders would show up as elsewhere existing.
        if (!dangling)
            QVERIFY(QDir().mkpath(elsewhere));
        QVERIFY(plantSymlink(QStringLiteral("Log"), elsewhere));
        logHelper::appendLog(QStringLiteral("TX : 01"));

        QCOMPARE(logHelper::saveLog(), kNotAFolder);

        QVERIFY(QFileInfo(QStringLiteral("Log")).isSymLink());
        if (dangling)
            QVERIFY(!QFileInfo::exists(elsewhere));
        else
            QVERIFY(QDir(elsewhere).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System |
                                            QDir::Hidden));
        QCOMPARE(logHelper::logText, QStringLiteral("TX : 01\n"));
    }

    // The log goes into the folder the process is in, not to a path naming it: whoever may
    // write that folder's parent can point the path elsewhere at any moment. Here another
    // thread does so over and over while logs are saved: every save lands in the folder.
    void saveGoesIntoTheFolderTheProcessIsInWhileItsPathIsSwapped()
    {
        const QString parent = scratch.filePath(QStringLiteral("parent"));
        const QByteArray work = QFile::encodeName(parent + QStringLiteral("/work"));
        const QByteArray held = QFile::encodeName(parent + QStringLiteral("/work.held"));
        const QString elsewhere = parent + QStringLiteral("/elsewhere");
        QVERIFY(QDir().mkpath(QString::fromLocal8Bit(work)));
        QVERIFY(QDir().mkpath(elsewhere));
        const QByteArray elsewhereName = QFile::encodeName(elsewhere);
        QVERIFY(QDir::setCurrent(QString::fromLocal8Bit(work)));
        logHelper::appendLog(QStringLiteral("TX : 01"));

        std::atomic<bool> stop{false};
        // Each pass moves work aside, puts a link to elsewhere at its path for a moment, and moves
        // work back. A save that resolved work by its path during that window would create Log
        // inside elsewhere.
        std::thread swapper([&] {
            while (!stop) {
                if (::rename(work.constData(), held.constData()) != 0)
                    continue;
                if (::symlink(elsewhereName.constData(), work.constData()) == 0)
                    ::unlink(work.constData());
                ::rename(held.constData(), work.constData());
            }
        });
        QStringList failures;
        // The loop stops at the first failure, so the report names the save that went wrong.
        for (int save = 0; save < 2000 && failures.isEmpty(); ++save) {
            const QString failure = logHelper::saveLog();
            if (!failure.isEmpty())
                failures << QStringLiteral("save %1: %2").arg(save).arg(failure);
            // This is checked after every save rather than once at the end, so that a save landing
            // elsewhere is caught at that save.
            if (QFileInfo::exists(elsewhere + QStringLiteral("/Log")))
                failures << QStringLiteral("save %1 went elsewhere").arg(save);
        }
        stop = true;
        swapper.join();

        QCOMPARE(failures, QStringList());
        // This is checked after the swapper has stopped, which leaves work back at its own path.
        QVERIFY(QFile::exists(expectedFile()));
        QVERIFY(QDir(elsewhere).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestLogHelper)
#include "tst_loghelper.moc"
