// The hidden-device cleanup (its elevated run beside the caller with a fake
// elevation program, and the cleanup scripts against a temporary /dev and udev
// database) and the
// driver installer against a temporary rules folder. What runs elevated is the
// scripts' text handed over by the program (here: the script sources standing
// in for the bundle), never the copies in the support folder.

#include "HiddenDeviceCleanup.h"
#include "ScriptFixture.h"
#include "SupportTools.h"

#include <QElapsedTimer>
#include <QtTest>

#include <cerrno>
#include <signal.h>

using namespace scriptfixture;

class SystemToolsTest : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void elevationOutcome_data();
    void elevationOutcome();
    void elevationProgramMissingOrUnusable();
    void elevatedCommandCarriesTheScriptsAsText();
    void elevationProgramIsNeverTakenFromTheCurrentFolder_data();
    void elevationProgramIsNeverTakenFromTheCurrentFolder();
    void missingScriptsStartNothing_data();
    void missingScriptsStartNothing();
    void tamperedSupportFilesDoNotRunElevated_data();
    void tamperedSupportFilesDoNotRunElevated();
    void hangingElevationTimesOut();
    void runsBesideTheCaller();
    void stopEndsARunSilently();

    void cleanupRemovesOnlyStaleBootModeLinks();
    void cleanupFailureIsReported();
    void cleanupRefusesBadCalls_data();
    void cleanupRefusesBadCalls();

    void installerWritesRulesAndReloadsUdev();
    void installerStart();
    void installerDoesNotElevateItself();

private:
    QString fake(const QByteArray &body);
    QString recordingFake(const QString &argsFile, const QByteArray &then);
    ElevationOptions optionsWith(const QString &elevation, int timeoutMs = 20000);
    ElevatedStart runWith(const QString &elevation, int timeoutMs = 20000);
    ElevatedStart runCleanup(const ElevationOptions &options);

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

// A fake elevation program that writes its arguments, each ended by a NUL
// byte, to `argsFile` and then runs `then`.
QString SystemToolsTest::recordingFake(const QString &argsFile, const QByteArray &then)
{
    return fake("printf '%s\\0' \"$@\" >'" + argsFile.toLocal8Bit() + "'\n" + then);
}

ElevationOptions SystemToolsTest::optionsWith(const QString &elevation, int timeoutMs)
{
    ElevationOptions options;
    options.elevationProgram = elevation;
    options.runDirectlyWhenRoot = false;
    options.timeoutMs = timeoutMs;
    options.loadScript = sourceScript;
    return options;
}

ElevatedStart SystemToolsTest::runWith(const QString &elevation, int timeoutMs)
{
    return runCleanup(optionsWith(elevation, timeoutMs));
}

// One whole run: started, then its outcome awaited in the event loop.
ElevatedStart SystemToolsTest::runCleanup(const ElevationOptions &options)
{
    HiddenDeviceCleanup cleanup(options);
    QList<ElevatedStart> results;
    connect(&cleanup, &HiddenDeviceCleanup::finished,
            [&](ElevatedStart result) { results << result; });
    cleanup.start();
    if (!QTest::qWaitFor([&] { return !results.isEmpty(); }, 30000))
        return ElevatedStart{false, -1};
    // Exactly one report per run.
    QTest::qWait(50);
    if (results.size() != 1 || cleanup.isRunning())
        return ElevatedStart{false, -2};
    return results.first();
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

void SystemToolsTest::elevationProgramIsNeverTakenFromTheCurrentFolder_data()
{
    QTest::addColumn<QString>("entry"); // the PATH entry in front of the usual ones
    QTest::addColumn<QString>("folder"); // where it leads, below the current directory
    QTest::newRow("dot") << "." << "";
    QTest::newRow("empty entry") << "" << "";
    QTest::newRow("relative folder") << "bin" << "bin";
}

// A PATH entry that is not absolute names a folder below the current directory, which others
// may be able to write: what they plant there is never run as the elevation program.
void SystemToolsTest::elevationProgramIsNeverTakenFromTheCurrentFolder()
{
    QFETCH(QString, entry);
    QFETCH(QString, folder);
    const QString marker = work->path() + "/planted-ran";
    QVERIFY(writeExecutable(work->path() + '/' + folder + "/zq-elevate",
                            "#!/bin/sh\ntouch '" + marker.toLocal8Bit() + "'\n"));
    const QByteArray path = qgetenv("PATH");
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(work->path()));
    qputenv("PATH", entry.toLocal8Bit() + ':' + path);
    const ElevatedStart start = runWith("zq-elevate");
    qputenv("PATH", path);
    QDir::setCurrent(previous);
    QVERIFY(!start.accepted);
    QCOMPARE(start.error, ENOENT);
    QVERIFY(!QFile::exists(marker));
}

// pkexec takes an absolute program path and a plain argument list, and the
// scripts come along as text: both the runner and the library it runs.
void SystemToolsTest::elevatedCommandCarriesTheScriptsAsText()
{
    const QString argsFile = work->path() + "/args";
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(work->path()));
    const ElevatedStart start = runCleanup(optionsWith(recordingFake(argsFile, "exit 0\n")));
    QDir::setCurrent(previous);
    QVERIFY(start.accepted);

    const QList<QByteArray> expected{"/bin/sh",
                                     "-c",
                                     sourceScript("rundll.sh"),
                                     "rundll.sh",
                                     "-c",
                                     sourceScript("pnpclean.sh"),
                                     "RunDLL_PnpClean",
                                     "/Devices",
                                     "/Maxclean",
                                     ""};
    QCOMPARE(readFile(argsFile).split('\0'), expected);
}

void SystemToolsTest::missingScriptsStartNothing_data()
{
    QTest::addColumn<QString>("missing");
    QTest::newRow("runner") << "rundll.sh";
    QTest::newRow("library") << "pnpclean.sh";
}

void SystemToolsTest::missingScriptsStartNothing()
{
    QFETCH(QString, missing);
    const QString marker = work->path() + "/ran";
    ElevationOptions options = optionsWith(fake("touch '" + marker.toLocal8Bit() + "'\n"));
    options.loadScript = [&](const QString &name) {
        return name == missing ? QByteArray() : sourceScript(name);
    };
    const ElevatedStart start = runCleanup(options);
    QVERIFY(!start.accepted);
    QCOMPARE(start.error, ENOENT);
    QVERIFY(!QFile::exists(marker));
    // Without the program's bundle (not part of this test) the real elevation
    // is never reached either, whatever the support folder holds.
    QCOMPARE(runCleanup(ElevationOptions()).error, ENOENT);
}

void SystemToolsTest::tamperedSupportFilesDoNotRunElevated_data()
{
    QTest::addColumn<QString>("tampered");
    QTest::newRow("runner") << "rundll.sh";
    QTest::newRow("library") << "pnpclean.sh";
}

// Someone replaced a script in ./zqRES/: the elevated run still does the real
// cleanup, and the replacement is not run.
void SystemToolsTest::tamperedSupportFilesDoNotRunElevated()
{
    QFETCH(QString, tampered);
    const QString marker = work->path() + "/tampered-ran";
    QVERIFY(writeFile(supportDir + tampered,
                      "#!/bin/sh\ntouch '" + marker.toLocal8Bit() + "'\nexit 0\n"));
    const QString stale = devRoot + "/serial/by-id/usb-8888_cdc0_0001-if00";
    QVERIFY(QFile::link("../../ttyACM9", stale));

    const QString argsFile = work->path() + "/args";
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(work->path()));
    const ElevatedStart start = runCleanup(optionsWith(recordingFake(argsFile, "exec \"$@\"\n")));
    QDir::setCurrent(previous);

    QVERIFY(start.accepted);
    QVERIFY(!QFile::exists(marker));
    QVERIFY(!QFileInfo(stale).isSymLink());
    QVERIFY(readFile(udevLog).contains("settle --timeout=10\n"));
    const QByteArray args = readFile(argsFile);
    QVERIFY(!args.contains(marker.toLocal8Bit()));
    QVERIFY(!args.contains("zqRES"));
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

// Starting returns while the consent dialog and the cleanup still run; the
// outcome comes through the event loop when they end.
void SystemToolsTest::runsBesideTheCaller()
{
    const QString release = work->path() + "/release";
    HiddenDeviceCleanup cleanup(optionsWith(
        fake("while [ ! -e '" + release.toLocal8Bit() + "' ]; do sleep 0.05; done\nexit 0\n")));
    QList<ElevatedStart> results;
    connect(&cleanup, &HiddenDeviceCleanup::finished,
            [&](ElevatedStart result) { results << result; });
    cleanup.start();
    QVERIFY(cleanup.isRunning());
    QTest::qWait(200);
    QVERIFY(results.isEmpty());
    cleanup.start(); // one run at a time: ignored
    QVERIFY(writeFile(release, ""));
    QTRY_COMPARE_WITH_TIMEOUT(results.size(), 1, 20000);
    QVERIFY(results.first().accepted);
    QVERIFY(!cleanup.isRunning());
    QTest::qWait(100);
    QCOMPARE(results.size(), 1);
}

// A run stopped (or its object destroyed) before it ends is killed and reports
// nothing: when stop() returns, its process is gone.
void SystemToolsTest::stopEndsARunSilently()
{
    for (const bool byDestruction : {false, true}) {
        const QByteArray marker = work->path().toLocal8Bit() + "/finished-anyway";
        const QByteArray started = work->path().toLocal8Bit() + "/started";
        QFile::remove(started);
        // The stand-in leaves its process ID (whole, through a rename) once it runs.
        auto cleanup = std::make_unique<HiddenDeviceCleanup>(
            optionsWith(fake("echo $$ >'" + started + ".new'\nmv '" + started + ".new' '" +
                             started + "'\nsleep 2\ntouch '" + marker + "'\n")));
        int reports = 0;
        connect(cleanup.get(), &HiddenDeviceCleanup::finished, [&] { ++reports; });
        cleanup->start();
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(started), 20000);
        const pid_t standIn = readFile(started).trimmed().toInt();
        QVERIFY(standIn > 0);
        if (byDestruction) {
            cleanup.reset();
        } else {
            cleanup->stop();
            QVERIFY(!cleanup->isRunning());
        }
        // Ended and reaped, not left running (or as a zombie) behind the caller.
        QVERIFY(::kill(standIn, 0) != 0 && errno == ESRCH);
        QTest::qWait(3000);
        QCOMPARE(reports, 0);
        QVERIFY(!QFile::exists(marker));
    }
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
    // The library given as text ("<library>" stands for pnpclean.sh's text).
    QTest::newRow("text, no entry") << QStringList{"-c", "<library>"};
    QTest::newRow("text, empty") << QStringList{"-c", "", "RunDLL_PnpClean", "/Devices"};
    QTest::newRow("text, unknown entry") << QStringList{"-c", "<library>", "Other", "/Devices"};
    QTest::newRow("text, entry with shell text")
        << QStringList{"-c", "<library>", "x;touch y", "/Devices"};
    QTest::newRow("text, unknown option")
        << QStringList{"-c", "<library>", "RunDLL_PnpClean", "/All"};
}

void SystemToolsTest::cleanupRefusesBadCalls()
{
    QFETCH(QStringList, args);
    QVERIFY(QFile::link("../../ttyACM9", devRoot + "/serial/by-id/usb-8888_cdc0_0001-if00"));
    if (args[0].endsWith(".sh"))
        args[0] = supportDir + args[0];
    args.replaceInStrings("<library>", QString::fromLocal8Bit(sourceScript("pnpclean.sh")));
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
    // Only the devices the rules are about are re-evaluated.
    QCOMPARE(readFile(udevLog),
             QByteArray("control --reload-rules\ntrigger --action=change --subsystem-match=tty "
                        "--subsystem-match=hidraw --subsystem-match=usb\n"));
    // Nothing but the rules file is left in the folder.
    QCOMPARE(QDir(work->path() + "/rules.d").entryList(QDir::Files),
             QStringList{"60-zqflash.rules"});
}

// The installer runs elevated with the program's own text of the script; a
// replaced ./zqRES/driver-install.sh plays no part.
void SystemToolsTest::installerStart()
{
    const QString marker = work->path() + "/tampered-ran";
    QVERIFY(writeFile(supportDir + "driver-install.sh",
                      "#!/bin/sh\ntouch '" + marker.toLocal8Bit() + "'\n"));
    const QString argsFile = work->path() + "/args";
    const QString elevation = recordingFake(argsFile, "exec \"$@\"\n");

    ElevationOptions options = optionsWith(elevation);
    options.loadScript = [](const QString &) { return QByteArray(); };
    QVERIFY(!startDriverInstaller(supportDir, options));
    QVERIFY(!startDriverInstaller(supportDir, optionsWith(work->path() + "/no-such-pkexec")));
    // Without the program's bundle (not part of this test) nothing is started.
    QVERIFY(!startDriverInstaller(supportDir));
    QVERIFY(!QFile::exists(argsFile));

    // pkexec serves only a parent that is still there: the tool, not init.
    const QString parentFile = work->path() + "/parent";
    const QString parentRecording =
        recordingFake(argsFile, "echo $PPID > '" + parentFile.toLocal8Bit() + "'\nexec \"$@\"\n");
    QVERIFY(startDriverInstaller(supportDir, optionsWith(parentRecording)));
    QTRY_VERIFY_WITH_TIMEOUT(readFile(udevLog).contains("trigger"), 10000);
    QCOMPARE(readFile(parentFile).trimmed(),
             QByteArray::number(QCoreApplication::applicationPid()));
    QVERIFY(QFile::exists(work->path() + "/rules.d/60-zqflash.rules"));
    QVERIFY(!QFile::exists(marker));
    QCOMPARE(readFile(argsFile).split('\0'),
             QList<QByteArray>(
                 {"/bin/sh", "-c", sourceScript("driver-install.sh"), "driver-install.sh", ""}));
}

// Without rights to the rules folder the script stops; it does not ask for
// rights again by running some file through pkexec.
void SystemToolsTest::installerDoesNotElevateItself()
{
    const QString bin = work->path() + "/bin";
    const QString asked = work->path() + "/pkexec-ran";
    QVERIFY(writeExecutable(bin + "/id", "#!/bin/sh\necho 1000\n"));
    QVERIFY(writeExecutable(bin + "/pkexec", "#!/bin/sh\ntouch '" + asked.toLocal8Bit() + "'\n"));
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", bin.toLocal8Bit() + ':' + path);
    // Neither the folder nor its parent exists, so nothing there is writable.
    qputenv("ZQ_UDEV_RULES_DIR", (work->path() + "/missing/rules.d").toLocal8Bit());
    const ScriptRun run = runScript(supportDir + "driver-install.sh", {});
    qputenv("PATH", path);
    QCOMPARE(run.exitCode, 1);
    QVERIFY(!QFile::exists(asked));
    QVERIFY(!QFile::exists(work->path() + "/missing"));
    QVERIFY(!QFile::exists(udevLog));
}

QTEST_GUILESS_MAIN(SystemToolsTest)
#include "tst_system_tools.moc"
