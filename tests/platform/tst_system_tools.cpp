// The hidden-device cleanup (its elevated start with a fake elevation program,
// and the cleanup scripts against a temporary /dev and udev database) and the
// driver installer against a temporary rules folder.

#include "ScriptFixture.h"
#include "SupportTools.h"

#include <QElapsedTimer>
#include <QtTest>

#include <cerrno>

using namespace scriptfixture;

class SystemToolsTest : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void elevationOutcome_data();
    void elevationOutcome();
    void elevationProgramMissingOrUnusable();
    void elevatedCommandIsAbsoluteArgumentList();
    void missingScriptsStartNothing();
    void hangingElevationTimesOut();

    void cleanupRemovesOnlyStaleBootModeLinks();
    void cleanupFailureIsReported();
    void cleanupRefusesBadCalls_data();
    void cleanupRefusesBadCalls();

    void installerWritesRulesAndReloadsUdev();
    void installerStart();

private:
    QString fake(const QByteArray &body);
    ElevatedStart runWith(const QString &elevation, int timeoutMs = 20000);

    std::unique_ptr<QTemporaryDir> work;
    QString supportDir;
    QString devRoot;
    QString udevLog;
};

void SystemToolsTest::init()
{
    work = std::make_unique<QTemporaryDir>();
    QVERIFY(work->isValid());
    supportDir = work->path() + "/zqRES/";
    QVERIFY(QDir().mkpath(supportDir));
    QVERIFY(copyScripts(supportDir));
    devRoot = work->path() + "/dev";
    QVERIFY(QDir().mkpath(devRoot + "/serial/by-id"));
    QVERIFY(QDir().mkpath(work->path() + "/udev-data"));
    udevLog = work->path() + "/udevadm.log";
    // Whatever runs the cleanup here sees only the temporary trees.
    qputenv("ZQ_DEV_ROOT", devRoot.toLocal8Bit());
    qputenv("ZQ_UDEV_DATA", (work->path() + "/udev-data").toLocal8Bit());
    qputenv("ZQ_UDEVADM",
            fake("printf '%s\\n' \"$*\" >>'" + udevLog.toLocal8Bit() + "'\n").toLocal8Bit());
    qputenv("ZQ_UDEV_RULES_DIR", (work->path() + "/rules.d").toLocal8Bit());
}

// Writes an executable shell script into the work folder and returns its path.
QString SystemToolsTest::fake(const QByteArray &body)
{
    static int count = 0;
    const QString path = work->path() + QStringLiteral("/fake%1").arg(++count);
    writeExecutable(path, "#!/bin/sh\n" + body);
    return path;
}

ElevatedStart SystemToolsTest::runWith(const QString &elevation, int timeoutMs)
{
    ElevationOptions options;
    options.elevationProgram = elevation;
    options.runDirectlyWhenRoot = false;
    options.timeoutMs = timeoutMs;
    return startHiddenDeviceCleanup(supportDir, options);
}

void SystemToolsTest::elevationOutcome_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<int>("error");
    QTest::newRow("accepted") << QByteArray("exit 0\n") << true << 0;
    QTest::newRow("dismissed") << QByteArray("exit 126\n") << false << 126;
    QTest::newRow("not authorised") << QByteArray("exit 127\n") << false << 127;
    QTest::newRow("cleanup failed") << QByteArray("exit 1\n") << false << 1;
    QTest::newRow("crashed") << QByteArray("kill -9 $$\n") << false << EINTR;
}

void SystemToolsTest::elevationOutcome()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, accepted);
    QFETCH(int, error);
    const ElevatedStart start = runWith(fake(body));
    QCOMPARE(start.accepted, accepted);
    QCOMPARE(start.error, error);
}

void SystemToolsTest::elevationProgramMissingOrUnusable()
{
    QElapsedTimer clock;
    clock.start();
    ElevatedStart start = runWith(work->path() + "/no-such-pkexec");
    QVERIFY(!start.accepted);
    QCOMPARE(start.error, ENOENT);
    start = runWith("zq-no-such-elevation-program");
    QCOMPARE(start.error, ENOENT);

    const QString notExecutable = work->path() + "/not-executable";
    QVERIFY(writeFile(notExecutable, "#!/bin/sh\nexit 0\n"));
    QFile::setPermissions(notExecutable, QFile::ReadOwner | QFile::WriteOwner);
    start = runWith(notExecutable);
    QVERIFY(!start.accepted);
    QCOMPARE(start.error, EACCES);
    QVERIFY(clock.elapsed() < 5000);
}

// pkexec takes an absolute program path and a plain argument list: the support
// folder given relative to the current directory is passed absolute.
void SystemToolsTest::elevatedCommandIsAbsoluteArgumentList()
{
    const QString argsFile = work->path() + "/args";
    const QString elevation = fake("printf '%s\\n' \"$@\" >'" + argsFile.toLocal8Bit() + "'\n");
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(work->path()));
    ElevationOptions options;
    options.elevationProgram = elevation;
    options.runDirectlyWhenRoot = false;
    const ElevatedStart start = startHiddenDeviceCleanup("./zqRES/", options);
    QDir::setCurrent(previous);
    QVERIFY(start.accepted);

    const QString absolute = QDir(work->path()).absolutePath() + "/zqRES/";
    const QByteArray expected = "/bin/sh\n" + absolute.toLocal8Bit() + "rundll.sh\n" +
                                absolute.toLocal8Bit() + "pnpclean.sh\n" +
                                "RunDLL_PnpClean\n/Devices\n/Maxclean\n";
    QCOMPARE(readFile(argsFile), expected);
}

void SystemToolsTest::missingScriptsStartNothing()
{
    const QString marker = work->path() + "/ran";
    const QString elevation = fake("touch '" + marker.toLocal8Bit() + "'\n");
    for (const char *name : {"rundll.sh", "pnpclean.sh"}) {
        QVERIFY(copyScripts(supportDir));
        QVERIFY(QFile::remove(supportDir + name));
        const ElevatedStart start = runWith(elevation);
        QVERIFY(!start.accepted);
        QCOMPARE(start.error, ENOENT);
        QVERIFY(!QFile::exists(marker));
    }
    // The real elevation is never reached either.
    QCOMPARE(startHiddenDeviceCleanup(supportDir).error, ENOENT);
}

void SystemToolsTest::hangingElevationTimesOut()
{
    QElapsedTimer clock;
    clock.start();
    const ElevatedStart start = runWith(fake("exec sleep 30\n"), 300);
    QVERIFY(!start.accepted);
    QCOMPARE(start.error, ETIMEDOUT);
    QVERIFY(clock.elapsed() < 10000);
}

void SystemToolsTest::cleanupRemovesOnlyStaleBootModeLinks()
{
    const QString byId = devRoot + "/serial/by-id/";
    QVERIFY(writeFile(devRoot + "/ttyACM0", ""));
    struct Link
    {
        const char *name;
        const char *target;
        bool kept;
    };
    const Link links[] = {
        {"usb-8888_cdc0_0001-if00", "../../ttyACM9", false},    // stale, IDs in the name
        {"usb-ZQ_Boot_5AD7_FFF8-if00", "../../ttyACM8", false}, // stale, IDs in the name
        {"usb-Vendor_Thing_ABC-if00", "../../ttyACM7", false},  // stale, named by udev's data
        {"usb-Other_Modem_123-if00", "../../ttyUSB0", true},    // stale, another device
        {"usb-8888_cdc0_0002-if00", "../../ttyACM0", true},     // device present
        {"usb-5ad7_1234_0001-if00", "../../ttyACM6", true},     // other product
    };
    for (const Link &link : links)
        QVERIFY(QFile::link(link.target, byId + link.name));
    QVERIFY(writeFile(byId + "usb-8888_cdc0_plain-file", "not a link"));
    QVERIFY(writeFile(work->path() + "/udev-data/c166:7",
                      "S:serial/by-id/usb-Vendor_Thing_ABC-if00\nE:ID_VENDOR_ID=8888\n"
                      "E:ID_MODEL_ID=CDC0\n"));
    QVERIFY(writeFile(work->path() + "/udev-data/c188:0",
                      "S:serial/by-id/usb-Other_Modem_123-if00\nE:ID_VENDOR_ID=0403\n"
                      "E:ID_MODEL_ID=6001\n"));

    // The fake elevation runs the command as given, as pkexec would.
    const ElevatedStart start = runWith(fake("exec \"$@\"\n"));
    QVERIFY(start.accepted);
    QCOMPARE(start.error, 0);

    for (const Link &link : links)
        QVERIFY2(QFileInfo(byId + link.name).isSymLink() == link.kept, link.name);
    QVERIFY(QFile::exists(byId + "usb-8888_cdc0_plain-file"));
    QVERIFY(QFile::exists(devRoot + "/ttyACM0"));
    QVERIFY(QFile::exists(work->path() + "/udev-data/c166:7"));
    QCOMPARE(readFile(udevLog),
             QByteArray("trigger --action=change --subsystem-match=tty --subsystem-match=hidraw "
                        "--subsystem-match=usb\nsettle --timeout=10\n"));
}

void SystemToolsTest::cleanupFailureIsReported()
{
    qputenv("ZQ_UDEVADM", fake("exit 1\n").toLocal8Bit());
    ElevatedStart start = runWith(fake("exec \"$@\"\n"));
    QVERIFY(!start.accepted);
    QCOMPARE(start.error, 1);

    qputenv("ZQ_UDEVADM", (work->path() + "/no-such-udevadm").toLocal8Bit());
    start = runWith(fake("exec \"$@\"\n"));
    QVERIFY(!start.accepted);
    QVERIFY(start.error != 0);
}

void SystemToolsTest::cleanupRefusesBadCalls_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("no entry") << QStringList{"pnpclean.sh"};
    QTest::newRow("unknown entry") << QStringList{"pnpclean.sh", "Other", "/Devices"};
    QTest::newRow("entry with shell text") << QStringList{"pnpclean.sh", "x;touch y", "/Devices"};
    QTest::newRow("no option") << QStringList{"pnpclean.sh", "RunDLL_PnpClean"};
    QTest::newRow("unknown option") << QStringList{"pnpclean.sh", "RunDLL_PnpClean", "/All"};
    QTest::newRow("missing library") << QStringList{"nothing.sh", "RunDLL_PnpClean", "/Devices"};
}

void SystemToolsTest::cleanupRefusesBadCalls()
{
    QFETCH(QStringList, args);
    QVERIFY(QFile::link("../../ttyACM9", devRoot + "/serial/by-id/usb-8888_cdc0_0001-if00"));
    args[0] = supportDir + args[0];
    const ScriptRun run = runScript(supportDir + "rundll.sh", args);
    QVERIFY(run.exitCode != 0);
    QVERIFY(QFileInfo(devRoot + "/serial/by-id/usb-8888_cdc0_0001-if00").isSymLink());
    QVERIFY(!QFile::exists(udevLog));
}

void SystemToolsTest::installerWritesRulesAndReloadsUdev()
{
    const ScriptRun run = runScript(supportDir + "driver-install.sh", {});
    QCOMPARE(run.exitCode, 0);
    const QByteArray rules = readFile(work->path() + "/rules.d/60-zqflash.rules");
    for (const QByteArray &line : {
             QByteArray(R"(SUBSYSTEM=="tty", ATTRS{idVendor}=="8888", ATTRS{idProduct}=="cdc0", )"
                        R"(MODE="0660", TAG+="uaccess")"),
             QByteArray(R"(SUBSYSTEM=="tty", ATTRS{idVendor}=="5ad7", ATTRS{idProduct}=="fff8", )"
                        R"(MODE="0660", TAG+="uaccess")"),
             QByteArray(R"(SUBSYSTEM=="hidraw", ATTRS{idVendor}=="8888", MODE="0660", )"
                        R"(TAG+="uaccess")"),
             QByteArray(R"(SUBSYSTEM=="hidraw", ATTRS{idVendor}=="5ad7", MODE="0660", )"
                        R"(TAG+="uaccess")"),
         })
        QVERIFY2(rules.contains(line + '\n'), line);
    QCOMPARE(readFile(udevLog), QByteArray("control --reload-rules\ntrigger\n"));
    // Nothing but the rules file is left in the folder.
    QCOMPARE(QDir(work->path() + "/rules.d").entryList(QDir::Files),
             QStringList{"60-zqflash.rules"});
}

void SystemToolsTest::installerStart()
{
    QTemporaryDir empty;
    QVERIFY(!startDriverInstaller(empty.path() + '/'));
    QVERIFY(startDriverInstaller(supportDir));
    QTRY_VERIFY_WITH_TIMEOUT(readFile(udevLog).contains("trigger"), 10000);
    QVERIFY(QFile::exists(work->path() + "/rules.d/60-zqflash.rules"));
}

QTEST_GUILESS_MAIN(SystemToolsTest)
#include "tst_system_tools.moc"
