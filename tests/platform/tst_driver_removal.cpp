// Driver removal by vendor ID: the vendor-ID check, the output classification
// and whole runs of devcon.sh / devcon against a temporary sysfs tree. The
// runs take the scripts' text from the sources, standing in for the program's
// bundle; the copies in the support folder are what a user reads or runs by
// hand.

#include "ScriptFixture.h"
#include "SupportTools.h"

#include <QElapsedTimer>
#include <QtTest>

using namespace scriptfixture;

Q_DECLARE_METATYPE(RemovalOutcome)

namespace {

// Class codes are given as the text of their sysfs file, or as "-" for no
// file, "_" for an empty file and "/" for a folder in the file's place (which
// cannot be read, by root neither).

// One interface of a USB device as sysfs shows it.
struct UsbInterface
{
    QByteArray name;    // "<port>:<configuration>.<interface>"
    QByteArray driver;  // the driver bound to it
    QByteArray classes; // class, subclass and protocol, e.g. "03 01 01"
    QByteArray kept;    // why the removal keeps it; empty when it is detached
};

struct UsbDevice
{
    QByteArray vendor;
    QVector<UsbInterface> interfaces;
    QByteArray deviceClass = "00"; // the class is given by each interface
};

// A small sysfs tree: USB devices with idVendor files, their interfaces with
// `driver` links to fake drivers whose `unbind` files record what was written.
class SysfsTree
{
public:
    SysfsTree()
    {
        addDriver("cdc_acm");
        addDriver("usbhid");
        addDriver("ftdi_sio");
        addDevice("1-2", "1a2b");
        addInterface("1-2:1.0", "cdc_acm");
        addInterface("1-2:1.1", nullptr); // no driver bound
        addDevice("1-3", "8888");
        addInterface("1-3:1.0", "usbhid");
        addDevice("1-2.4", "5ad7");            // behind a hub on port 1-2
        addInterface("1-2.4:1.0", "ftdi_sio"); // a serial adapter's driver: kept
        addInterface("1-2.4:1.1", "cdc_acm");
        addDevice("2-1", "abcd"); // nothing bound at all
        addInterface("2-1:1.0", nullptr);
        // Kinds of device that are never detached (a camera's driver is
        // neither cdc_acm nor usbhid).
        addDriver("hub");
        addDriver("usb-storage");
        addDriver("uvcvideo");
        addDevice("1-1", "05e3", "09"); // a hub
        addInterface("1-1:1.0", "hub", "09");
        addDevice("1-6", "05e4"); // a hub known by its interface alone
        addInterface("1-6:1.0", "hub", "09");
        addDevice("1-4", "0781", "00"); // a memory stick
        addInterface("1-4:1.0", "usb-storage", "08");
        addDevice("1-5", "0c45", "EF"); // a camera with a card reader
        addInterface("1-5:1.0", "usb-storage", "08");
        addInterface("1-5:1.1", "uvcvideo", "0E");
    }

    QString root() const { return dir.path(); }
    QString devices() const { return dir.path() + "/bus/usb/devices/"; }
    QString unbindPath(const char *driver) const
    {
        return dir.path() + "/bus/usb/drivers/" + driver + "/unbind";
    }
    QByteArray unbound(const char *driver) const { return readFile(unbindPath(driver)); }

    void addDriver(const char *name) { writeFile(unbindPath(name), QByteArray()); }
    void addDevice(const QByteArray &name, const QByteArray &vendor,
                   const QByteArray &deviceClass = "00")
    {
        writeFile(devices() + name + "/idVendor", vendor + '\n');
        writeCode(devices() + name + "/bDeviceClass", deviceClass);
    }
    void addInterface(const char *name, const char *driver, const char *interfaceClass = "00")
    {
        QDir().mkpath(devices() + name);
        if (driver)
            QFile::link(dir.path() + "/bus/usb/drivers/" + driver, devices() + name + "/driver");
        writeCode(devices() + name + "/bInterfaceClass", interfaceClass);
        writeCode(devices() + name + "/bInterfaceSubClass", "00");
    }
    // A device whose interfaces each have a driver of their own (only its name
    // counts), so that each unbind file tells about one interface.
    void addDevice(const UsbDevice &device)
    {
        const QByteArray name = device.interfaces.first().name;
        addDevice(name.left(name.indexOf(':')), device.vendor, device.deviceClass);
        for (const UsbInterface &iface : device.interfaces) {
            const QString driverDir = ownDriver(iface);
            writeFile(driverDir + "/unbind", QByteArray());
            const QString path = devices() + iface.name;
            QDir().mkpath(path);
            QFile::link(driverDir, path + "/driver");
            const QList<QByteArray> codes = iface.classes.split(' ');
            const char *const files[] = {"bInterfaceClass", "bInterfaceSubClass",
                                         "bInterfaceProtocol"};
            for (int i = 0; i < 3; ++i)
                writeCode(path + '/' + files[i], codes.value(i));
        }
    }
    QByteArray unbound(const UsbInterface &iface) const
    {
        return readFile(ownDriver(iface) + "/unbind");
    }

    // Makes writes to the driver's unbind file fail, for root as well.
    void makeUnbindUnwritable(const char *driver)
    {
        QFile::remove(unbindPath(driver));
        QDir().mkpath(unbindPath(driver));
    }

private:
    static void writeCode(const QString &path, const QByteArray &code)
    {
        if (code == "/")
            QDir().mkpath(path);
        else if (code != "-")
            writeFile(path, code == "_" ? QByteArray() : code + '\n');
    }
    QString ownDriver(const UsbInterface &iface) const
    {
        return dir.path() + "/own-drivers/" + iface.name + '/' + iface.driver;
    }

    QTemporaryDir dir;
};

} // namespace

Q_DECLARE_METATYPE(UsbDevice)

class DriverRemovalTest : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void vendorIdCheck_data();
    void vendorIdCheck();

    void classification_data();
    void classification();

    void removal_data();
    void removal();
    void hubsAndMassStorageAreNeverDetached_data();
    void hubsAndMassStorageAreNeverDetached();
    void onlyTheChipsInterfacesAreDetached_data();
    void onlyTheChipsInterfacesAreDetached();
    void supportFolderCopiesNeverRun();
    void removalWithoutRights();
    void programsPlantedInTheCurrentFolderNeverRun();
    void missingScriptFailsAtOnce();
    void batchRoleReportsWhatItRuns();

private:
    QTemporaryDir support;
    std::unique_ptr<SysfsTree> sysfs;
    QString supportDir() const { return support.path() + '/'; }
};

void DriverRemovalTest::init()
{
    QVERIFY(support.isValid());
    QVERIFY(copyScripts(support.path()));
    sysfs = std::make_unique<SysfsTree>();
    qputenv("ZQ_SYSFS_ROOT", sysfs->root().toLocal8Bit());
}

void DriverRemovalTest::vendorIdCheck_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::newRow("lower case") << "1a2b" << true;
    QTest::newRow("upper case") << "1A2B" << true;
    QTest::newRow("one digit") << "F" << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("five digits") << "1A2B3" << false;
    QTest::newRow("blank") << "1A 2" << false;
    QTest::newRow("ampersand") << "12&3" << false;
    QTest::newRow("shell") << ";rm" << false;
    QTest::newRow("trailing newline") << "1a2\n" << false;
    QTest::newRow("hex prefix") << "0x1A" << false;
    QTest::newRow("sign") << "-1" << false;
    QTest::newRow("full-width digits") << QString::fromUtf8("１２") << false;
    QTest::newRow("wildcard") << "1*" << false;
}

// The same table holds for the C++ check, for a whole run (nothing unbound) and
// for both scripts when called directly.
void DriverRemovalTest::vendorIdCheck()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QCOMPARE(isValidVendorIdText(text), valid);
    if (valid)
        return;

    QCOMPARE(removeDriversByVendor(text, this, sourceScript), RemovalOutcome::Failed);
    const ScriptRun batch = runScript(supportDir() + "devcon.sh", {text});
    QVERIFY2(batch.output.contains("Remove failed"), batch.output);
    QVERIFY(batch.exitCode != 0);
    const ScriptRun console = runScript(supportDir() + "devcon", {"remove", text});
    QVERIFY2(console.output.contains("Remove failed"), console.output);

    QCOMPARE(sysfs->unbound("cdc_acm"), QByteArray());
    QCOMPARE(sysfs->unbound("usbhid"), QByteArray());
    QCOMPARE(sysfs->unbound("ftdi_sio"), QByteArray());
}

void DriverRemovalTest::classification_data()
{
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<RemovalOutcome>("outcome");
    QTest::newRow("empty") << QByteArray() << RemovalOutcome::Failed;
    QTest::newRow("remove failed")
        << QByteArray("1-2:1.0: Remove failed\nRemove failed.\n") << RemovalOutcome::Failed;
    QTest::newRow("nothing") << QByteArray("\"run devcon\"\nNo devices were removed.\n")
                             << RemovalOutcome::NothingFound;
    QTest::newRow("both phrases") << QByteArray("No devices were removed.\nRemove failed\n")
                                  << RemovalOutcome::Failed;
    QTest::newRow("removed") << QByteArray("1-2:1.0: Removed\n1 device(s) were removed.\n")
                             << RemovalOutcome::Removed;
    QTest::newRow("other case is no phrase")
        << QByteArray("remove FAILED\n") << RemovalOutcome::Removed;
}

void DriverRemovalTest::classification()
{
    QFETCH(QByteArray, output);
    QFETCH(RemovalOutcome, outcome);
    QCOMPARE(classifyRemovalOutput(output), outcome);
}

void DriverRemovalTest::removal_data()
{
    QTest::addColumn<QString>("vid");
    QTest::addColumn<RemovalOutcome>("outcome");
    QTest::addColumn<QByteArray>("cdcAcm");
    QTest::addColumn<QByteArray>("usbHid");
    QTest::addColumn<QByteArray>("ftdi");
    const QByteArray none;
    QTest::newRow("upper case id")
        << "1A2B" << RemovalOutcome::Removed << QByteArray("1-2:1.0") << none << none;
    QTest::newRow("as typed") << "1a2b" << RemovalOutcome::Removed << QByteArray("1-2:1.0") << none
                              << none;
    QTest::newRow("prefix") << "1A" << RemovalOutcome::Removed << QByteArray("1-2:1.0") << none
                            << none;
    QTest::newRow("other device") << "8888" << RemovalOutcome::Removed << none
                                  << QByteArray("1-3:1.0") << none;
    QTest::newRow("device behind hub")
        << "5AD7" << RemovalOutcome::Removed << QByteArray("1-2.4:1.1") << none << none;
    QTest::newRow("no such vendor") << "9" << RemovalOutcome::NothingFound << none << none << none;
    QTest::newRow("not a prefix") << "2B" << RemovalOutcome::NothingFound << none << none << none;
    QTest::newRow("matched but unbound")
        << "ABCD" << RemovalOutcome::NothingFound << none << none << none;
}

void DriverRemovalTest::removal()
{
    QFETCH(QString, vid);
    QFETCH(RemovalOutcome, outcome);
    QFETCH(QByteArray, cdcAcm);
    QFETCH(QByteArray, usbHid);
    QFETCH(QByteArray, ftdi);
    QCOMPARE(removeDriversByVendor(vid, this, sourceScript), outcome);
    QCOMPARE(sysfs->unbound("cdc_acm"), cdcAcm);
    QCOMPARE(sysfs->unbound("usbhid"), usbHid);
    QCOMPARE(sysfs->unbound("ftdi_sio"), ftdi);
    // Each run's process is gone after the run.
    QVERIFY(findChildren<QProcess *>().isEmpty());
}

void DriverRemovalTest::removalWithoutRights()
{
    sysfs->makeUnbindUnwritable("usbhid");
    QCOMPARE(removeDriversByVendor("8888", this, sourceScript), RemovalOutcome::Failed);
    const ScriptRun run = runScript(supportDir() + "devcon.sh", {"8888"});
    QVERIFY2(run.output.contains("1-3:1.0: Remove failed"), run.output);
    // A device that could be detached still is, the run counts as failed.
    sysfs->addInterface("1-3:1.1", "cdc_acm");
    QCOMPARE(removeDriversByVendor("8888", this, sourceScript), RemovalOutcome::Failed);
    QCOMPARE(sysfs->unbound("cdc_acm"), QByteArray("1-3:1.1"));
}

// The removal runs as root: a tool the script calls is never taken from the current directory,
// even when PATH names it ("." here), since others may be able to write it.
void DriverRemovalTest::programsPlantedInTheCurrentFolderNeverRun()
{
    QTemporaryDir current;
    const QString marker = current.path() + "/planted-ran";
    QVERIFY(writeExecutable(current.path() + "/tr", "#!/bin/sh\ntouch '" +
                                                        marker.toLocal8Bit() +
                                                        "'\nexec /usr/bin/tr \"$@\"\n"));
    const QByteArray path = qgetenv("PATH");
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(current.path()));
    qputenv("PATH", ".:" + path);
    const RemovalOutcome outcome = removeDriversByVendor("8888", this, sourceScript);
    qputenv("PATH", path);
    QDir::setCurrent(previous);
    QCOMPARE(outcome, RemovalOutcome::Removed);
    QCOMPARE(sysfs->unbound("usbhid"), QByteArray("1-3:1.0"));
    QVERIFY(!QFile::exists(marker));
}

void DriverRemovalTest::hubsAndMassStorageAreNeverDetached_data()
{
    QTest::addColumn<QString>("vid");
    QTest::addColumn<RemovalOutcome>("outcome");
    QTest::addColumn<QByteArray>("hub");
    QTest::addColumn<QByteArray>("storage");
    QTest::addColumn<QByteArray>("video");
    QTest::addColumn<QStringList>("skipped");
    const QByteArray none;
    QTest::newRow("one digit matches them all")
        << "0" << RemovalOutcome::NothingFound << none << none << none
        << QStringList{"1-1:1.0: Skipped (USB hub)", "1-6:1.0: Skipped (USB hub)",
                       "1-4:1.0: Skipped (mass storage)", "1-5:1.0: Skipped (mass storage)",
                       "1-5:1.1: Skipped (driver uvcvideo)"};
    QTest::newRow("hubs only") << "05E" << RemovalOutcome::NothingFound << none << none << none
                               << QStringList{"1-1:1.0: Skipped (USB hub)",
                                              "1-6:1.0: Skipped (USB hub)"};
    QTest::newRow("hub by its full id") << "05e3" << RemovalOutcome::NothingFound << none << none
                                        << none << QStringList{"1-1:1.0: Skipped (USB hub)"};
    QTest::newRow("memory stick") << "0781" << RemovalOutcome::NothingFound << none << none << none
                                  << QStringList{"1-4:1.0: Skipped (mass storage)"};
    QTest::newRow("card reader and camera kept")
        << "0C45" << RemovalOutcome::NothingFound << none << none << none
        << QStringList{"1-5:1.0: Skipped (mass storage)", "1-5:1.1: Skipped (driver uvcvideo)"};
}

// An unbound interface stays unbound until its device is plugged again: a hub
// would take everything behind it along, a storage interface a mounted file
// system. The output says what was left alone.
void DriverRemovalTest::hubsAndMassStorageAreNeverDetached()
{
    QFETCH(QString, vid);
    QFETCH(RemovalOutcome, outcome);
    QFETCH(QByteArray, hub);
    QFETCH(QByteArray, storage);
    QFETCH(QByteArray, video);
    QFETCH(QStringList, skipped);
    QCOMPARE(removeDriversByVendor(vid, this, sourceScript), outcome);
    QCOMPARE(sysfs->unbound("hub"), hub);
    QCOMPARE(sysfs->unbound("usb-storage"), storage);
    QCOMPARE(sysfs->unbound("uvcvideo"), video);

    const ScriptRun run = runScript(supportDir() + "devcon.sh", {vid});
    for (const QString &line : skipped)
        QVERIFY2(run.output.contains(line.toUtf8() + '\n'), run.output);
    QCOMPARE(run.output.count("Skipped"), skipped.size());
    QVERIFY2(run.output.contains(QByteArray::number(skipped.size()) +
                                 " interface(s) skipped: only cdc_acm and usbhid interfaces are "
                                 "detached, never those of boot keyboards and mice, USB hubs or "
                                 "mass storage, nor any whose class cannot be read."),
             run.output);
}

void DriverRemovalTest::onlyTheChipsInterfacesAreDetached_data()
{
    QTest::addColumn<UsbDevice>("device");
    QTest::newRow("boot keyboard")
        << UsbDevice{"046d", {{"3-1:1.0", "usbhid", "03 01 01", "boot keyboard"}}};
    QTest::newRow("boot mouse") << UsbDevice{"093a",
                                             {{"3-1:1.0", "usbhid", "03 01 02", "boot mouse"}}};
    QTest::newRow("wireless receiver")
        << UsbDevice{"046d",
                     {{"3-1:1.0", "usbhid", "03 01 01", "boot keyboard"},
                      {"3-1:1.1", "usbhid", "03 01 02", "boot mouse"},
                      {"3-1:1.2", "usbhid", "03 00 00", "part of a boot keyboard"}}};
    QTest::newRow("card reader") << UsbDevice{
        "0bda", {{"3-1:1.0", "rtsx_usb", "ff ff ff", "driver rtsx_usb"}}};
    QTest::newRow("network adapter")
        << UsbDevice{"0bda", {{"3-1:1.0", "r8152", "ff ff 00", "driver r8152"}}};
    // A class that cannot be read might be a hub's or a keyboard's.
    QTest::newRow("interface class missing")
        << UsbDevice{"046d", {{"3-1:1.0", "usbhid", "- 01 01", "interface class unreadable"}}};
    QTest::newRow("interface class empty")
        << UsbDevice{"046d", {{"3-1:1.0", "cdc_acm", "_ 00 00", "interface class unreadable"}}};
    QTest::newRow("interface class not hexadecimal")
        << UsbDevice{"046d", {{"3-1:1.0", "usbhid", "zz 01 01", "interface class unreadable"}}};
    QTest::newRow("interface class not readable")
        << UsbDevice{"046d", {{"3-1:1.0", "usbhid", "/ 01 01", "interface class unreadable"}}};
    QTest::newRow("interface subclass missing")
        << UsbDevice{"046d", {{"3-1:1.0", "usbhid", "03 - 01", "interface subclass unreadable"}}};
    QTest::newRow("interface subclass one digit")
        << UsbDevice{"046d", {{"3-1:1.0", "usbhid", "03 1 01", "interface subclass unreadable"}}};
    QTest::newRow("device class missing")
        << UsbDevice{"0451", {{"3-1:1.0", "usbhid", "03 00 00", "device class unreadable"}}, "-"};
    QTest::newRow("device class empty")
        << UsbDevice{"0451", {{"3-1:1.0", "cdc_acm", "02 02 01", "device class unreadable"}}, "_"};
    QTest::newRow("device class not hexadecimal")
        << UsbDevice{"0451",
                     {{"3-1:1.0", "cdc_acm", "02 02 01", "device class unreadable"},
                      {"3-1:1.1", "cdc_acm", "0a 00 00", "device class unreadable"}},
                     "hub"};
    QTest::newRow("other interface unreadable")
        << UsbDevice{"046d",
                     {{"3-1:1.0", "usbhid", "03 _ 01", "interface subclass unreadable"},
                      {"3-1:1.1", "usbhid", "03 00 00",
                       "part of a device whose interface 3-1:1.0 cannot be read"},
                      {"3-1:1.2", "cdc_acm", "02 02 01",
                       "part of a device whose interface 3-1:1.0 cannot be read"}}};
}

// The chips present only CDC-ACM and HID interfaces; a short prefix such as
// "0" matches the user's own devices too, which stay bound (an unbound
// interface stays so until its device is plugged again) and are listed as
// kept. The device's full ID matches nothing that may be detached.
void DriverRemovalTest::onlyTheChipsInterfacesAreDetached()
{
    QFETCH(UsbDevice, device);
    const UsbDevice chip{"0abc",
                         {{"3-2:1.0", "cdc_acm", "02 02 01", {}},
                          {"3-2:1.1", "cdc_acm", "0a 00 00", {}},
                          {"3-2:1.2", "usbhid", "03 00 00", {}}}};
    sysfs->addDevice(device);
    sysfs->addDevice(chip);

    const auto removal = [&](const QString &vid, RemovalOutcome outcome, bool chipDetached) {
        QCOMPARE(removeDriversByVendor(vid, this, sourceScript), outcome);
        const ScriptRun run = runScript(supportDir() + "devcon.sh", {vid});
        for (const UsbInterface &iface : device.interfaces) {
            QCOMPARE(sysfs->unbound(iface), QByteArray());
            QVERIFY2(run.output.contains(iface.name + ": Skipped (" + iface.kept + ")\n"),
                     run.output);
        }
        for (const UsbInterface &iface : chip.interfaces) {
            QCOMPARE(sysfs->unbound(iface), chipDetached ? iface.name : QByteArray());
            QCOMPARE(run.output.contains(iface.name + ": Removed\n"), chipDetached);
        }
    };
    removal(device.vendor.toUpper(), RemovalOutcome::NothingFound, false);
    if (QTest::currentTestFailed())
        return;
    removal("0", RemovalOutcome::Removed, true);
}

// Someone replaced the scripts in ./zqRES/ (the tool may run as root): the
// removal still runs the program's own text, and the replacements never run.
void DriverRemovalTest::supportFolderCopiesNeverRun()
{
    const QString marker = support.path() + "/planted-ran";
    const QByteArray planted =
        "#!/bin/sh\ntouch '" + marker.toLocal8Bit() + "'\necho 'Removed 1 device(s).'\n";
    QVERIFY(QDir().mkpath(support.path() + "/zqRES"));
    for (const char *name : {"devcon.sh", "devcon"}) {
        QVERIFY(writeFile(support.path() + "/zqRES/" + name, planted));
        QVERIFY(writeFile(supportDir() + name, planted));
    }
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(support.path()));
    const RemovalOutcome outcome = removeDriversByVendor("1A2B", this, sourceScript);
    // Without the program's bundle (not part of this test) nothing runs at all.
    const RemovalOutcome withoutBundle = removeDriversByVendor("8888", this);
    QDir::setCurrent(previous);

    QCOMPARE(outcome, RemovalOutcome::Removed);
    QCOMPARE(sysfs->unbound("cdc_acm"), QByteArray("1-2:1.0"));
    QCOMPARE(withoutBundle, RemovalOutcome::Failed);
    QCOMPARE(sysfs->unbound("usbhid"), QByteArray());
    QVERIFY(!QFile::exists(marker));
}

void DriverRemovalTest::missingScriptFailsAtOnce()
{
    const auto without = [](const QString &missing) {
        return [missing](const QString &name) {
            return name == missing ? QByteArray() : sourceScript(name);
        };
    };
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(removeDriversByVendor("1A2B", this, without("devcon.sh")), RemovalOutcome::Failed);
    QVERIFY(clock.elapsed() < 1000);
    // The batch role without its device console fails too.
    QCOMPARE(removeDriversByVendor("1A2B", this, without("devcon")), RemovalOutcome::Failed);
    // So does a device console that ends without saying how it went.
    const auto silentConsole = [](const QString &name) {
        return name == "devcon" ? QByteArray("echo 1-2:1.0\nexit 5\n") : sourceScript(name);
    };
    QCOMPARE(removeDriversByVendor("1A2B", this, silentConsole), RemovalOutcome::Failed);
    QCOMPARE(sysfs->unbound("cdc_acm"), QByteArray());
}

// The batch role changes to its own folder, whatever the caller's current
// directory, and prints what it runs.
void DriverRemovalTest::batchRoleReportsWhatItRuns()
{
    QProcess process;
    process.setWorkingDirectory(QDir::rootPath());
    process.start("/bin/sh", {supportDir() + "devcon.sh", "1a2b"});
    QVERIFY(process.waitForFinished(20000));
    const QByteArray output = process.readAllStandardOutput();
    QVERIFY2(output.contains("\"run devcon\""), output);
    QVERIFY2(
        output.contains("PATH: \"" + QDir(support.path()).canonicalPath().toLocal8Bit() + "\""),
        output);
    QVERIFY2(output.contains("\"USB\\VID_1a2b*\""), output);
    QVERIFY2(output.contains("1-2:1.0: Removed"), output);
    QCOMPARE(process.exitCode(), 0);
}

QTEST_GUILESS_MAIN(DriverRemovalTest)
#include "tst_driver_removal.moc"
