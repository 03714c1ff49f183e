// The hidden-device cleanup from the main window: it runs beside the window
// (a stand-in for the elevation program that takes its time), its result line
// follows when it ends, it is refused while an engine runs, and a window that
// closes first stops it. A burn on the virtual chip while it runs succeeds.

#include "MainWindow.h"
#include "MainWindowTexts.h"
#include "PtyRunner.h"
#include "VirtualSerialCatalogue.h"
#include "VirtualZQ360XChip.h"
#include "WindowTestSupport.h"
#include "Zq360xImages.h"

#include <QAction>
#include <QFile>
#include <QSpinBox>
#include <QtTest>

#include <cerrno>
#include <memory>
#include <signal.h>

namespace {

QString text(const char *utf8) { return QString::fromUtf8(utf8); }

} // namespace

class WindowCleanupTest : public WindowTestCase
{
    Q_OBJECT

private:
    RecordingFactory engines;

    // A stand-in for the elevation program: runs `body` (a shell script)
    // whatever it is given to run.
    ElevationOptions standIn(const QByteArray &body)
    {
        const QString program = scratch->writeFile("elevate", "#!/bin/sh\n" + body);
        QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        ElevationOptions options;
        options.elevationProgram = program;
        options.runDirectlyWhenRoot = false;
        options.loadScript = [](const QString &) { return QByteArray("exit 0\n"); };
        return options;
    }
    // A stand-in that ends with `status` once the file `release` exists.
    ElevationOptions heldStandIn(const QString &release, int status = 0)
    {
        return standIn("while [ ! -e '" + release.toLocal8Bit() +
                       "' ]; do sleep 0.05; done\nexit " + QByteArray::number(status) + "\n");
    }
    static QAction *cleanupAction(MainWindow &w)
    {
        return w.findChild<QAction *>("action_devcon_all");
    }

private slots:
    void resultLineWhenItEnds_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("line");
        QTest::newRow("accepted") << 0 << text(WindowText::cleanupStarted);
        QTest::newRow("declined") << 126 << text(WindowText::cleanupFailed) + "126";
        QTest::newRow("not authorised") << 127 << text(WindowText::cleanupFailed) + "127";
        QTest::newRow("cleanup failed") << 1 << text(WindowText::cleanupFailed) + "1";
    }

    void resultLineWhenItEnds()
    {
        QFETCH(int, status);
        QFETCH(QString, line);
        MainWindow w(nullptr, engines.factory());
        const QString release = scratch->path() + "/release";
        w.seams.cleanupElevation = heldStandIn(release, status);

        cleanupAction(w)->trigger();
        // The window goes on while the consent dialog and the cleanup run.
        QVERIFY(!cleanupAction(w)->isEnabled());
        QTest::qWait(200);
        QVERIFY(log(w).isEmpty());
        cleanupAction(w)->trigger(); // one at a time: nothing happens
        QVERIFY(log(w).isEmpty());

        QFile(release).open(QIODevice::WriteOnly);
        QTRY_COMPARE_WITH_TIMEOUT(log(w), QStringList({line}), 20000);
        QVERIFY(cleanupAction(w)->isEnabled());
        QTest::qWait(100);
        QCOMPARE(log(w), QStringList({line}));
    }

    void missingElevationProgramFails()
    {
        MainWindow w(nullptr, engines.factory());
        ElevationOptions options;
        options.elevationProgram = "/nonexistent/elevate";
        options.runDirectlyWhenRoot = false;
        options.loadScript = [](const QString &) { return QByteArray("exit 0\n"); };
        w.seams.cleanupElevation = options;
        cleanupAction(w)->trigger();
        QCOMPARE(log(w), QStringList({text(WindowText::cleanupFailed) + "2"})); // ENOENT
        QVERIFY(cleanupAction(w)->isEnabled());
    }

    void refusedWhileAnEngineRuns()
    {
        MainWindow w(nullptr, engines.factory());
        const QString ran = scratch->path() + "/ran";
        w.seams.cleanupElevation = standIn("touch '" + ran.toLocal8Bit() + "'\n");
        engines.engine(EngineKind::ZQ360X)->busy = true;
        cleanupAction(w)->trigger();
        QCOMPARE(log(w), QStringList({text(WindowText::busy)}));
        QVERIFY(cleanupAction(w)->isEnabled());
        QTest::qWait(300);
        QVERIFY(!QFile::exists(ran));
        QCOMPARE(log(w).size(), 1);
    }

    // Closing the window stops the cleanup: its process is gone with the
    // window, and nothing reports into the window that has gone.
    void closingTheWindowStopsIt()
    {
        const QByteArray started = scratch->path().toLocal8Bit() + "/started";
        const QByteArray finished = scratch->path().toLocal8Bit() + "/finished";
        auto w = std::make_unique<MainWindow>(nullptr, engines.factory());
        // The stand-in leaves its process ID (whole, through a rename) once it runs.
        w->seams.cleanupElevation =
            standIn("echo $$ >'" + started + ".new'\nmv '" + started + ".new' '" + started +
                    "'\nsleep 2\ntouch '" + finished + "'\n");
        cleanupAction(*w)->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(started), 20000);
        QFile pidFile(QString::fromLocal8Bit(started));
        QVERIFY(pidFile.open(QIODevice::ReadOnly));
        const pid_t standIn = pidFile.readAll().trimmed().toInt();
        QVERIFY(standIn > 0);
        w.reset();
        // Ended and reaped, not left running (or as a zombie) behind the window.
        QVERIFY(::kill(standIn, 0) != 0 && errno == ESRCH);
        QTest::qWait(3000);
        QVERIFY(!QFile::exists(finished));
    }

    // The cleanup takes seconds; a burn meanwhile keeps its timers running
    // and ends well.
    void burnWhileItRuns()
    {
        auto chip = std::make_shared<VirtualZQ360XChip>();
        PtyRunner runner(chip);
        QVERIFY2(runner.start(), qPrintable(runner.errorString()));
        VirtualSerialCatalogue::addPlainPort(runner.portName());
        const QByteArray image = zq360xImage(6000, true);
        MainWindow w; // the product's engines
        const QString release = scratch->path() + "/release";
        w.seams.cleanupElevation = heldStandIn(release);
        const QString file = scratch->writeFile("zq3601l.bin", image);
        chooseBurn(w, "ZQ360X", "ZQ3601L", "串口", runner.portName(), file);

        cleanupAction(w)->trigger();
        click(w, "pushButton_burn");
        QVERIFY(w.selectedEngine()->isBusy());
        QTRY_VERIFY_WITH_TIMEOUT(!w.selectedEngine()->isBusy(), 20000);
        QCOMPARE(widget<QSpinBox>(&w, "spinBox_sucess")->value(), 1);
        QCOMPARE(widget<QSpinBox>(&w, "spinBox_Fail")->value(), 0);
        {
            const auto lock = runner.lockChip();
            QCOMPARE(chip->flashAt(0x8000, image.size()), image);
        }
        // The cleanup was still going all along; its line follows its end.
        QVERIFY(!log(w).contains(text(WindowText::cleanupStarted)));
        QFile(release).open(QIODevice::WriteOnly);
        QTRY_VERIFY_WITH_TIMEOUT(log(w).contains(text(WindowText::cleanupStarted)), 20000);
    }
};

QTEST_MAIN(WindowCleanupTest)
#include "tst_window_cleanup.moc"
