// Driver removal by vendor ID: the vendor-ID check, the output classification
// and whole runs of devcon.sh / devcon against a temporary sysfs tree.

#include "ScriptFixture.h"
#include "SupportTools.h"

#include <QElapsedTimer>
#include <QtTest>

using namespace scriptfixture;

Q_DECLARE_METATYPE(RemovalOutcome)

namespace {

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
        addDevice("1-2.4", "5ad7"); // behind a hub on port 1-2
        addInterface("1-2.4:1.0", "ftdi_sio");
        addDevice("2-1", "abcd"); // nothing bound at all
        addInterface("2-1:1.0", nullptr);
    }

    QString root() const { return dir.path(); }
    QString devices() const { return dir.path() + "/bus/usb/devices/"; }
    QString unbindPath(const char *driver) const
    {
        return dir.path() + "/bus/usb/drivers/" + driver + "/unbind";
    }
    QByteArray unbound(const char *driver) const { return readFile(unbindPath(driver)); }

    void addDriver(const char *name) { writeFile(unbindPath(name), QByteArray()); }
    void addDevice(const char *name, const QByteArray &vendor)
    {
        writeFile(devices() + name + "/idVendor", vendor + '\n');
    }
    void addInterface(const char *name, const char *driver)
    {
        QDir().mkpath(devices() + name);
        if (driver)
            QFile::link(dir.path() + "/bus/usb/drivers/" + driver, devices() + name + "/driver");
    }
    // Makes writes to the driver's unbind file fail, for root as well.
    void makeUnbindUnwritable(const char *driver)
    {
        QFile::remove(unbindPath(driver));
        QDir().mkpath(unbindPath(driver));
    }

private:
    QTemporaryDir dir;
};

} // namespace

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
    void removalWithoutRights();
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

    QCOMPARE(removeDriversByVendor(supportDir(), text, this), RemovalOutcome::Failed);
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
        << "5AD7" << RemovalOutcome::Removed << none << none << QByteArray("1-2.4:1.0");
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
    QCOMPARE(removeDriversByVendor(supportDir(), vid, this), outcome);
    QCOMPARE(sysfs->unbound("cdc_acm"), cdcAcm);
    QCOMPARE(sysfs->unbound("usbhid"), usbHid);
    QCOMPARE(sysfs->unbound("ftdi_sio"), ftdi);
    // Each run's process is gone after the run.
    QVERIFY(findChildren<QProcess *>().isEmpty());
}

void DriverRemovalTest::removalWithoutRights()
{
    sysfs->makeUnbindUnwritable("usbhid");
    QCOMPARE(removeDriversByVendor(supportDir(), "8888", this), RemovalOutcome::Failed);
    const ScriptRun run = runScript(supportDir() + "devcon.sh", {"8888"});
    QVERIFY2(run.output.contains("1-3:1.0: Remove failed"), run.output);
    // A device that could be detached still is, the run counts as failed.
    sysfs->addInterface("1-3:1.1", "cdc_acm");
    QCOMPARE(removeDriversByVendor(supportDir(), "8888", this), RemovalOutcome::Failed);
    QCOMPARE(sysfs->unbound("cdc_acm"), QByteArray("1-3:1.1"));
}

void DriverRemovalTest::missingScriptFailsAtOnce()
{
    QTemporaryDir empty;
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(removeDriversByVendor(empty.path() + '/', "1A2B", this), RemovalOutcome::Failed);
    QVERIFY(clock.elapsed() < 1000);
    // The batch role without its device console fails too.
    QFile::remove(supportDir() + "devcon");
    QCOMPARE(removeDriversByVendor(supportDir(), "1A2B", this), RemovalOutcome::Failed);
    // So does a device console that ends without saying how it went.
    QVERIFY(writeFile(supportDir() + "devcon", "echo 1-2:1.0\nexit 5\n"));
    QCOMPARE(removeDriversByVendor(supportDir(), "1A2B", this), RemovalOutcome::Failed);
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
