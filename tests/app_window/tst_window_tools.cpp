// The driver and system tools: the removal run after a successful USB update
// and by typed vendor ID (against a stub removal script handed over as the
// program's own, and once the program's own against a temporary sysfs tree),
// the installer, the manual and the log folder.

#include "HidFake.h"
#include "MainWindow.h"
#include "MainWindowTexts.h"
#include "PlantedEntries.h"
#include "Settings.h"
#include "SupportTools.h"
#include "VirtualSerialCatalogue.h"
#include "WindowTestSupport.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTimer>
#include <QtTest>

#include <memory>
#include <optional>

namespace {

// Registers a fake HID device at the given path with the given vendor and a fixed product ID
// 0x0001, so the window has a USB device whose vendor the removal steps read. The product name
// uses the vendor as four lower-case hex digits, so 0x1A2B gives "Device 1a2b".
void plugHid(const QString &path, quint16 vid)
{
    hidfake::HidIdentity id;
    id.path = path;
    id.vid = vid;
    id.pid = 0x0001;
    id.product = QStringLiteral("Device %1").arg(vid, 4, 16, QLatin1Char('0'));
    id.manufacturer = QStringLiteral("Maker");
    id.serial = QStringLiteral("SN01");
    hidfake::plug(hidfake::makeDevice(id));
}

// Turns the UTF-8 message constants from WindowText into QStrings, so they compare equal to the
// lines the window logs.
QString text(const char *utf8) { return QString::fromUtf8(utf8); }

} // namespace

// Each test builds its own window from the recording engine factory, and init clears the removal
// stub so no script carries over from one test to the next.
class WindowToolsTest : public WindowTestCase
{
    Q_OBJECT

private:
    // Supplies the engines each window is built with; tests reach into it to mark an engine busy.
    RecordingFactory engines;

    // The removal script the next window runs (none: the script is missing).
    std::optional<QByteArray> removalStub;

    // Builds a window with a 20 ms removal delay and a script loader that serves removalStub for
    // "devcon.sh". The stub is captured by value when the window is made, so writeStubScript must
    // run before makeWindow to have any effect.
    std::unique_ptr<MainWindow> makeWindow()
    {
        auto w = std::make_unique<MainWindow>(nullptr, engines.factory());
        w->devconDelayMs = 20;
        // Any other name yields an empty array, and so does "devcon.sh" with no stub; the "script
        // missing" row expects that case to end in the failure message.
        w->seams.loadRemovalScript = [stub = removalStub](const QString &name) {
            if (name == "devcon")
                return QByteArray("exit 0\n"); // the stub does not call it
            return name == "devcon.sh" && stub ? *stub : QByteArray();
        };
        return w;
    }
    static void enableRemoval(MainWindow &w)
    {
        widget<QCheckBox>(&w, "checkBox_devcon")->setChecked(true);
    }
    // A removal script that records its last argument (the vendor ID) and
    // prints `output`.
    void writeStubScript(const QByteArray &output)
    {
        // The script writes its last argument to zqRES/arg.txt, which scriptArgument reads back.
        // `output` is spliced into a single-quoted printf format, so backslashes in it must be
        // doubled, as the "removed" data row does.
        removalStub = "for a; do last=$a; done\n"
                      "printf '%s\\n' \"$last\" > zqRES/arg.txt\n"
                      "printf '" +
                      output + "'\n";
    }
    // Returns the vendor ID the stub last received, trimmed of its newline, or an empty string if
    // the stub never ran and so never wrote the file.
    QString scriptArgument() const
    {
        QFile f(scratch->supportDir() + "arg.txt");
        if (!f.open(QIODevice::ReadOnly))
            return QString();
        return QString::fromUtf8(f.readAll()).trimmed();
    }

private slots:
    // Registers the compiled-in "res" resources so the bundled manual at :/res/doc.pdf can be read
    // in the manual test.
    void initTestCase() { Q_INIT_RESOURCE(res); }
    void init()
    {
        WindowTestCase::init();
        // Clears the stub so a test that writes none gets the missing-script case.
        removalStub.reset();
    }

    // Checks two gates: with the box unchecked, and with the serial interface chosen while a plain
    // serial port exists. In both cases isRunDevcon must log nothing and never run the script.
    void noRemovalWhenOffOrOnASerialLink()
    {
        plugHid("/dev/hidraw1", 0x1A2B);
        writeStubScript("Removed 1 device(s).");
        VirtualSerialCatalogue::addPlainPort("ttyS0");
        auto w = makeWindow();
        w->isRunDevcon(); // box unchecked
        enableRemoval(*w);
        widget<QComboBox>(w.get(), "comboBox_Interface")->setCurrentText("串口");
        w->isRunDevcon();
        // Waits well past the 20 ms delay, so a wrongly scheduled run would have had time to log
        // or write arg.txt.
        QTest::qWait(100);
        QVERIFY(log(*w).isEmpty());
        QVERIFY(scriptArgument().isEmpty());
    }

    // Each row pairs the script's printed output with the expected third log line. When both the
    // not-found and failure phrases appear, failure wins, and no output or no script at all also
    // counts as failure.
    void removalAfterASuccessfulUsbUpdate_data()
    {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<bool>("scriptPresent");
        QTest::addColumn<QString>("outcome");
        // The C++ literal yields doubled backslashes, which printf turns into single ones, so the
        // script prints USB\VID_1A2B\1: Removed, a newline, then the count sentence.
        QTest::newRow("removed") << QByteArray(
                                        "USB\\\\VID_1A2B\\\\1: Removed\\n1 device(s) were removed.")
                                 << true << text(WindowText::removedReplug);
        QTest::newRow("nothing found")
            << QByteArray("No devices were removed.") << true << text(WindowText::nothingFound);
        QTest::newRow("failed") << QByteArray("Remove failed") << true
                                << text(WindowText::removalFailed);
        QTest::newRow("both phrases") << QByteArray("No devices were removed. Remove failed")
                                      << true << text(WindowText::removalFailed);
        QTest::newRow("silent") << QByteArray() << true << text(WindowText::removalFailed);
        QTest::newRow("script missing") << QByteArray() << false << text(WindowText::removalFailed);
    }

    void removalAfterASuccessfulUsbUpdate()
    {
        QFETCH(QByteArray, output);
        QFETCH(bool, scriptPresent);
        QFETCH(QString, outcome);
        plugHid("/dev/hidraw1", 0x1A2B);
        if (scriptPresent)
            writeStubScript(output);
        auto w = makeWindow();
        enableRemoval(*w);

        QElapsedTimer clock;
        clock.start();
        // isRunDevcon logs only the preparation line and returns; the script runs after
        // devconDelayMs.
        w->isRunDevcon();
        // Scheduled, not run: the engine's success handling goes on at once.
        QCOMPARE(log(*w), QStringList({text(WindowText::prepareRemoval)}));
        // Three lines are expected in order: the preparation line, the vendor as 0x plus four
        // upper-case hex digits, and then the outcome.
        QTRY_COMPARE_WITH_TIMEOUT(log(*w).size(), 3, 10000);
        // At least 20 ms must have passed, which shows the delay was actually waited rather than
        // skipped.
        QVERIFY(clock.elapsed() >= 20);
        QCOMPARE(log(*w), QStringList({text(WindowText::prepareRemoval), "VID : 0x1A2B", outcome}));
        // The script receives the vendor as bare upper-case hex, "1A2B", without the 0x prefix.
        if (scriptPresent)
            QCOMPARE(scriptArgument(), QString("1A2B"));
    }

    // Two calls in a row must give two independent delayed runs rather than one merged run, so the
    // replug message is logged twice.
    void eachSuccessSchedulesItsOwnRun()
    {
        plugHid("/dev/hidraw1", 0x1A2B);
        writeStubScript("Removed");
        auto w = makeWindow();
        enableRemoval(*w);
        w->isRunDevcon();
        w->isRunDevcon();
        QTRY_COMPARE_WITH_TIMEOUT(log(*w).count(text(WindowText::removedReplug)), 2, 10000);
    }

    void productDelayIsThreeSeconds()
    {
        // Built directly rather than through makeWindow, so the untouched default delay of 3000 ms
        // is what gets checked.
        MainWindow w(nullptr, engines.factory());
        QCOMPARE(w.devconDelayMs, 3000);
    }

    // Vendor 0x0ABC is logged as "0xABC", three digits without the leading zero. That short form
    // is refused with the format error, and the script never runs.
    void shortVendorIdIsRefused()
    {
        plugHid("/dev/hidraw1", 0x0ABC);
        writeStubScript("Removed");
        auto w = makeWindow();
        enableRemoval(*w);
        w->isRunDevcon();
        QTRY_COMPARE(log(*w).size(), 3);
        QCOMPARE(log(*w), QStringList({text(WindowText::prepareRemoval), "VID : 0xABC",
                                       text(WindowText::vidFormatError)}));
        QVERIFY(scriptArgument().isEmpty());
    }

    void noRemovalForABootModePortEntry()
    {
        plugHid("/dev/hidraw1", 0x1A2B);
        VirtualSerialCatalogue::addUsbPort("ttyACM0", 0x8888, 0xCDC0);
        writeStubScript("Removed");
        auto w = makeWindow();
        enableRemoval(*w);
        // Selects the second list entry, the USB port added above, instead of the HID device;
        // removal then stops after the preparation line without logging a vendor.
        widget<QComboBox>(w.get(), "comboBox_List")->setCurrentIndex(1);
        w->isRunDevcon();
        // 150 ms is far beyond the 20 ms delay, so any run would have logged more lines by now.
        QTest::qWait(150);
        QCOMPARE(log(*w), QStringList({text(WindowText::prepareRemoval)}));
        QVERIFY(scriptArgument().isEmpty());
    }

    void noRemovalWhileAnEngineRuns()
    {
        plugHid("/dev/hidraw1", 0x1A2B);
        writeStubScript("Removed");
        auto w = makeWindow();
        enableRemoval(*w);
        // With the ZQ570X engine busy, the delayed run logs the skip message as its third line
        // instead of calling the script.
        engines.engine(EngineKind::ZQ570X)->busy = true;
        w->isRunDevcon();
        QTRY_COMPARE(log(*w).size(), 3);
        QCOMPARE(log(*w).last(), text(WindowText::removalSkippedWhileBusy));
        QVERIFY(scriptArgument().isEmpty());
    }

    // Input is accepted when it is one to four hex digits in either case. Empty, longer, spaced,
    // prefixed or non-hex input is refused.
    void typedVendorId_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("lower case") << "1a2b" << true;
        QTest::newRow("one digit") << "7" << true;
        QTest::newRow("upper case") << "ABCD" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("five digits") << "1A2B3" << false;
        QTest::newRow("blank") << "1A 2" << false;
        QTest::newRow("no hex digit") << "12&3" << false;
        QTest::newRow("shell text") << ";rm" << false;
        QTest::newRow("prefix") << "0x12" << false;
    }

    void typedVendorId()
    {
        QFETCH(QString, typed);
        QFETCH(bool, accepted);
        writeStubScript("Removed");
        // "beef" is stored first, so the test can see it offered as the dialog's default and left
        // unchanged when the input is refused.
        setIniString(IniKey::DevconVID, "beef");
        auto w = makeWindow();
        QString shownDefault, title, label;
        // Stands in for the input dialog: it records the title, label and offered default, then
        // answers with the row's text as if OK were pressed.
        w->seams.getText = [&](QWidget *, const QString &t, const QString &l, QString &value) {
            title = t;
            label = l;
            shownDefault = value;
            value = typed;
            return true;
        };
        // The typed flow has no delay, so the log and the settings can be checked as soon as
        // trigger returns.
        w->findChild<QAction *>("action_devcon")->trigger();
        QCOMPARE(title, QString("卸载"));
        QCOMPARE(label, QString("请输入要卸载的VID"));
        QCOMPARE(shownDefault, QString("beef"));
        if (accepted) {
            QCOMPARE(log(*w), QStringList({text(WindowText::removed)}));
            // Only accepted input is written back to the settings key.
            QCOMPARE(getIniString(IniKey::DevconVID), typed);
            QCOMPARE(scriptArgument(), typed); // as typed, not upper-cased
        } else {
            QCOMPARE(log(*w), QStringList({text(WindowText::badVendorId)}));
            QCOMPARE(getIniString(IniKey::DevconVID), QString("beef"));
            QVERIFY(scriptArgument().isEmpty());
        }
    }

    void typedVendorIdCancelled()
    {
        writeStubScript("Removed");
        auto w = makeWindow();
        // A false return means the dialog was cancelled. The value filled in must then be ignored:
        // nothing is logged, no key is saved and no script runs.
        w->seams.getText = [](QWidget *, const QString &, const QString &, QString &value) {
            value = "1a2b";
            return false;
        };
        w->findChild<QAction *>("action_devcon")->trigger();
        QVERIFY(log(*w).isEmpty());
        QCOMPARE(getIniString(IniKey::DevconVID), QString());
        QVERIFY(scriptArgument().isEmpty());
    }

    void typedVendorIdNotFound()
    {
        // The script's not-found phrase must map to the same message as in the delayed run after
        // an update.
        writeStubScript("No devices were removed.");
        auto w = makeWindow();
        w->seams.getText = [](QWidget *, const QString &, const QString &, QString &value) {
            value = "1a2b";
            return true;
        };
        w->findChild<QAction *>("action_devcon")->trigger();
        QCOMPARE(log(*w), QStringList({text(WindowText::nothingFound)}));
    }

    // The tool may run as root for the removal: what runs is the program's
    // own text, never the copies in ./zqRES/, which anyone able to write
    // there could replace.
    void removalRunsTheProgramsOwnScripts()
    {
        // If either planted copy ran, it would create the marker file; the test ends by checking
        // that the marker is absent.
        const QString marker = scratch->path() + "/planted-ran";
        const QByteArray planted = "touch '" + marker.toLocal8Bit() + "'\necho Removed\n";
        scratch->writeFile("zqRES/devcon.sh", planted);
        scratch->writeFile("zqRES/devcon", planted);
        // A sysfs tree with one device of that vendor, its interface bound.
        const QString sysfs = scratch->path() + "/sys";
        QVERIFY(QDir().mkpath(sysfs + "/bus/usb/drivers/cdc_acm"));
        QVERIFY(QDir().mkpath(sysfs + "/bus/usb/devices/1-2:1.0"));
        scratch->writeFile("sys/bus/usb/drivers/cdc_acm/unbind", "");
        QVERIFY(QDir().mkpath(sysfs + "/bus/usb/devices/1-2"));
        scratch->writeFile("sys/bus/usb/devices/1-2/idVendor", "1a2b\n");
        // Class codes as sysfs gives them: one that cannot be read keeps the device.
        scratch->writeFile("sys/bus/usb/devices/1-2/bDeviceClass", "02\n");
        scratch->writeFile("sys/bus/usb/devices/1-2:1.0/bInterfaceClass", "02\n");
        scratch->writeFile("sys/bus/usb/devices/1-2:1.0/bInterfaceSubClass", "02\n");
        // The driver link marks the interface as bound to cdc_acm; removal then writes the
        // interface name into that driver's unbind file.
        QVERIFY(QFile::link(sysfs + "/bus/usb/drivers/cdc_acm",
                            sysfs + "/bus/usb/devices/1-2:1.0/driver"));
        // Set before the run and unset once the log is complete, so later tests see no override.
        qputenv("ZQ_SYSFS_ROOT", sysfs.toLocal8Bit());

        plugHid("/dev/hidraw1", 0x1A2B);
        // No seams are replaced here, so the program's built-in scripts run rather than a stub.
        MainWindow w(nullptr, engines.factory()); // the product's seams
        w.devconDelayMs = 20;
        enableRemoval(w);
        w.isRunDevcon();
        // A longer timeout than the stub tests, because the real script walks the sysfs tree.
        QTRY_COMPARE_WITH_TIMEOUT(log(w).size(), 3, 20000);
        qunsetenv("ZQ_SYSFS_ROOT");
        QCOMPARE(log(w).last(), text(WindowText::removedReplug));
        QFile unbind(sysfs + "/bus/usb/drivers/cdc_acm/unbind");
        QVERIFY(unbind.open(QIODevice::ReadOnly));
        // Exactly the interface name, with no trailing newline, must have been written to unbind.
        QCOMPARE(unbind.readAll(), QByteArray("1-2:1.0"));
        QVERIFY(!QFile::exists(marker));
    }

    // Triggering the about action blocks inside the modal dialog. A 10 ms timer, which the
    // dialog's event loop still serves, records the modal's title and closes it; polling stops
    // after more than 500 empty ticks.
    void aboutDialogOpensModally()
    {
        auto w = makeWindow();
        QString title;
        QTimer poll;
        int tries = 0;
        connect(&poll, &QTimer::timeout, [&] {
            if (QWidget *dialog = QApplication::activeModalWidget()) {
                title = dialog->windowTitle();
                dialog->close();
            } else if (++tries > 500) {
                poll.stop();
            }
        });
        poll.start(10);
        w->findChild<QAction *>("action_about")->trigger();
        poll.stop();
        QCOMPARE(title, QString("关于"));
    }

    // The desktop's opener is another program (root's, possibly) that picks what runs by what
    // the file holds and reads it later, by its path. So it always gets a copy in a folder of
    // the tool's own: of the support folder's manual when nobody else could have put it there,
    // otherwise of the bundle's own manual. Changing the support folder afterwards changes
    // nothing of what the opener reads.
    void manualIsOpenedFromACopyOfTheToolsOwn_data()
    {
        // Only the "own" row, a regular file not writable by group or others inside a folder not
        // writable by others, is copied from the support folder. Every other row expects a copy of
        // the bundled manual.
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("fromBundle");
        QTest::newRow("own manual") << "own" << false;
        QTest::newRow("missing") << "missing" << true;
        QTest::newRow("writable by others") << "writable" << true;
        QTest::newRow("link to a file") << "link" << true;
        QTest::newRow("FIFO") << "fifo" << true;
        QTest::newRow("folder writable by others") << "open folder" << true;
    }

    void manualIsOpenedFromACopyOfTheToolsOwn()
    {
        QFETCH(QString, entry);
        QFETCH(bool, fromBundle);
        const QString planted = "zqRES/readme.pdf";
        // Desktop-entry text is content an opener may treat as something to run, and it must never
        // be what the opener is handed.
        const QByteArray other = "[Desktop Entry]\nExec=sh -c 'touch /tmp/owned'\n";
        const QByteArray own = "%PDF-1.4 the user's own manual\n";
        const auto writeFile = [](const QString &path, const QByteArray &bytes) {
            QFile file(path);
            return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
        };
        if (entry == "own") {
            QVERIFY(writeFile(planted, own));
            // In Qt's permission flags, 0x6444 is read and write for the owner and read only for
            // the user, group and others.
            QVERIFY(QFile::setPermissions(planted, QFileDevice::Permissions(0x6444)));
        } else if (entry == "writable" || entry == "open folder") {
            QVERIFY(writeFile(planted, other));
            // 0x6666 adds write for the user, group and others. 0x6644 keeps group and others out,
            // so the "open folder" row rests only on the folder's 0x7777, which everyone can
            // write.
            QVERIFY(QFile::setPermissions(planted, entry == "writable"
                                                       ? QFileDevice::Permissions(0x6666)
                                                       : QFileDevice::Permissions(0x6644)));
            if (entry == "open folder")
                QVERIFY(QFile::setPermissions("zqRES", QFileDevice::Permissions(0x7777)));
        } else if (entry == "link") {
            QVERIFY(writeFile(QDir::currentPath() + "/other.pdf", other));
            QVERIFY(plantSymlink(planted, QDir::currentPath() + "/other.pdf"));
        } else if (entry == "fifo") {
            QVERIFY(plantFifo(planted));
        }

        auto w = makeWindow();
        QList<QUrl> opened;
        w->seams.openUrl = [&](const QUrl &url) {
            opened << url;
            return true;
        };
        w->findChild<QAction *>("action_shuoming")->trigger();
        // Puts the folder back to 0x7755 whatever the row did, so later rows and cleanup can still
        // work in it.
        QFile::setPermissions("zqRES", QFileDevice::Permissions(0x7755));

        QCOMPARE(opened.size(), 1);
        QVERIFY(opened.first().toEncoded().startsWith("file:///"));
        const QString path = opened.first().toLocalFile();
        // The opener must get a file URL outside the working directory, which means a copy and
        // never zqRES/readme.pdf itself.
        QVERIFY2(!path.startsWith(QDir::currentPath()), qPrintable(path));
        // Swapped in after the opener got the path: the opener still reads the copy.
        QFile::remove(planted);
        QVERIFY(writeFile(planted, other));
        QFile manual(path);
        QVERIFY(manual.open(QIODevice::ReadOnly));
        QFile bundled(":/res/doc.pdf");
        QVERIFY(bundled.open(QIODevice::ReadOnly));
        // The copy holds the user's manual only in the "own" row; in every other row it holds the
        // bundle's bytes.
        QCOMPARE(manual.readAll(), fromBundle ? bundled.readAll() : own);
        // A successful open must log nothing.
        QVERIFY(log(*w).isEmpty());
    }

    void installerAndLogFolder()
    {
        auto w = makeWindow();
        QString installerDir;
        QList<QUrl> opened;
        bool openResult = true;
        w->seams.startDriverInstaller = [&](const QString &dir) {
            installerDir = dir;
            // The window must not depend on this result.
            return false; // ignored
        };
        w->seams.openUrl = [&](const QUrl &url) {
            opened << url;
            return openResult;
        };

        w->findChild<QAction *>("actionwin_driver")->trigger();
        // The installer must be started in the resource folder.
        QCOMPARE(installerDir, resourceDir);

        // "Log" beside the program file.
        const QString logDir = QCoreApplication::applicationDirPath() + "/Log";
        // Removed first, so the missing-folder case can be checked before the folder exists.
        QDir(logDir).removeRecursively();
        opened.clear();
        w->findChild<QAction *>("action_openLog")->trigger();
        QVERIFY(opened.isEmpty());
        // With no folder, openUrl is never called and exactly one not-found message is logged.
        QCOMPARE(log(*w), QStringList({text(WindowText::folderNotFound)}));

        QVERIFY(QDir().mkpath(logDir));
        w->findChild<QAction *>("action_openLog")->trigger();
        // With the folder in place, it is opened by its file URL and no new line is logged.
        QCOMPARE(opened, QList<QUrl>({QUrl::fromLocalFile(logDir)}));
        QCOMPARE(log(*w).size(), 1);
        // A failed open then adds a second log line.
        openResult = false;
        w->findChild<QAction *>("action_openLog")->trigger();
        QCOMPARE(log(*w).size(), 2);
        QDir(logDir).removeRecursively();
    }
};

QTEST_MAIN(WindowToolsTest)
#include "tst_window_tools.moc"
