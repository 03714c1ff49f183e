// The real program starts offscreen from a scratch directory, prepares its support folder
// there, asks the update server named in its settings file (one of the test's own on
// 127.0.0.1, never a real host) and stays up.

#include "LocalHttpServer.h"
#include "UpdateTestCase.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

class SmokeTest : public QObject
{
    Q_OBJECT

private slots:
    void startsAndStaysUp();
};

void SmokeTest::startsAndStaysUp()
{
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    // The program's temporary folder: the kill below leaves its scratch folder there, and this
    // goes with it at the end.
    QTemporaryDir temp;
    QVERIFY(temp.isValid());

    // The update check goes to this server, which publishes the tool's own version.
    const QString descriptorPath = kDescriptorPath;
    LocalHttpServer server;
    QVERIFY(server.listen());
    server.answerBody(descriptorPath,
                      descriptorXml(QStringLiteral("1.0.73"), QStringLiteral("true"),
                                    server.url(QStringLiteral("/new")).toString(),
                                    QStringLiteral("new.bin")));
    // The address counts only from a settings file that nobody but the user could have written,
    // whatever the umask the test runs under.
    const QString support = scratch.filePath(QStringLiteral("zqRES"));
    const QString ini = support + QStringLiteral("/info.ini");
    QVERIFY(QDir().mkdir(support));
    {
        QSettings settings(ini, QSettings::IniFormat);
        settings.setValue(QStringLiteral("ZQ_CONFIG/UpdateUrl"),
                          server.url(descriptorPath).toString());
    }
    QVERIFY(QFile::setPermissions(support, QFileDevice::Permissions(0x7755)));
    QVERIFY(QFile::setPermissions(ini, QFileDevice::Permissions(0x6644)));

    QProcess program;
    program.setWorkingDirectory(scratch.path());
    program.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("TMPDIR"), temp.path());
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(ZQFLASH_PATH),
                  {QStringLiteral("-platform"), QStringLiteral("offscreen")});
    QVERIFY2(program.waitForStarted(5000), qPrintable(program.errorString()));

    // The support folder is ready before the window is built; rundll.sh is unpacked last. On a
    // busy machine the start may take a while, so this waits for it rather than for a fixed time.
    const QDir supportDir(support);
    QTRY_VERIFY_WITH_TIMEOUT(supportDir.exists(QStringLiteral("rundll.sh")) ||
                                 program.state() == QProcess::NotRunning,
                             30000);
    QVERIFY2(program.state() == QProcess::Running, program.readAll().constData());
    QVERIFY(supportDir.exists(QStringLiteral("info.ini")));
    QVERIFY(supportDir.exists(QStringLiteral("driver.txt")));
    QVERIFY(supportDir.exists(QStringLiteral("readme.pdf")));
    // The settings went through the scratch folder, which is in the temporary folder it was given.
    QCOMPARE(QDir(temp.path()).entryList({QStringLiteral("zqflash-*")}, QDir::Dirs).size(), 1);

    // The main window is built next, then the update check asks the test's server.
    QTRY_COMPARE_WITH_TIMEOUT(server.requests, QStringList({descriptorPath}), 30000);

    // Still running a second later.
    const bool ended = program.waitForFinished(1000);
    const QByteArray output = program.readAll();
    QVERIFY2(!ended, output.constData());
    QCOMPARE(program.state(), QProcess::Running);

    program.kill();
    QVERIFY(program.waitForFinished(5000));
}

QTEST_GUILESS_MAIN(SmokeTest)
#include "tst_smoke.moc"
