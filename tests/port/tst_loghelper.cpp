#include "LogClock.h"
#include "logHelper.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

class TestLogHelper : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir scratch;
    QString previousDir;

    static QDateTime frozen() { return QDateTime(QDate(2024, 5, 1), QTime(13, 45, 10)); }
    QString expectedFile() const
    {
        return QDir::current().filePath(QStringLiteral("Log/24-05-01 13-45-10log.txt"));
    }

private slots:
    void init()
    {
        QVERIFY(scratch.isValid());
        previousDir = QDir::currentPath();
        QDir(scratch.path()).removeRecursively();
        QDir().mkpath(scratch.path());
        QDir::setCurrent(scratch.path());
        logHelper::clearLog();
        setLogClock([] { return frozen(); });
    }

    void cleanup()
    {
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
        logHelper::saveLog();

        QFile file(expectedFile());
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(expectedFile()));
        const QByteArray content = file.readAll();
        QCOMPARE(content, QByteArray("TX : 1e ff 00\nRX : 79\n"));
        QVERIFY(!content.contains('\r'));
        // Saving keeps the buffer for the next save.
        QCOMPARE(logHelper::logText, QStringLiteral("TX : 1e ff 00\nRX : 79\n"));
    }

    void emptyBufferWritesEmptyFile()
    {
        logHelper::saveLog();
        QFile file(expectedFile());
        QVERIFY(file.exists());
        QCOMPARE(file.size(), qint64(0));
    }

    void secondSaveInSameSecondReplacesLongerFile()
    {
        logHelper::appendLog(QStringLiteral("TX : 00 01 02 03 04 05"));
        logHelper::saveLog();
        logHelper::clearLog();
        logHelper::appendLog(QStringLiteral("RX : 79"));
        logHelper::saveLog();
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
        logHelper::saveLog();
        QVERIFY(QFileInfo(QStringLiteral("Log")).isFile());
        QVERIFY(!QFile::exists(expectedFile()));
        QCOMPARE(logHelper::logText, QStringLiteral("TX : 01\n"));
    }
};

QTEST_GUILESS_MAIN(TestLogHelper)
#include "tst_loghelper.moc"
