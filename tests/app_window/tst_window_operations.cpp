// The operations on the current engine (file load, burn, query, erase,
// restore), what they leave in the parameter record and the settings, the
// report slots, the counters, and the refusals of bad files and of requests
// while an engine holds the transports.

#include "HidFake.h"
#include "MainWindow.h"
#include "MainWindowTexts.h"
#include "PlantedEntries.h"
#include "Settings.h"
#include "VirtualSerialCatalogue.h"
#include "WindowTestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTextBlock>
#include <QtTest>

#include <memory>
#include <unistd.h>

// Drives a MainWindow built with a RecordingFactory through its burn, query, erase, restore and
// file-load buttons, then checks what each engine recorded: the order of its calls, the bytes it
// was given and the BootParam it received. The global bootParam record persists across operations,
// so a later operation keeps the fields that an earlier burn wrote, and several tests depend on
// that order. Settings are read back from the ini file to tell operations that save the selection
// from refusals that leave it untouched. Other tests call the window's report slots directly, or
// emit them from a signalling engine, and check the log view, fields, progress bar and counters.
Q_DECLARE_METATYPE(BootParam)
Q_DECLARE_METATYPE(EngineKind)

namespace {

// Registers one fake HID device with a fixed manufacturer string. The path given here is what
// later tests expect to find in BootParam.device or hidPath.
void plugHid(const QString &path, quint16 vid, quint16 pid, const QString &product,
             const QString &serial)
{
    hidfake::HidIdentity id;
    id.path = path;
    id.vid = vid;
    id.pid = pid;
    id.product = product;
    id.manufacturer = QStringLiteral("Zenquor");
    id.serial = serial;
    hidfake::plug(hidfake::makeDevice(id));
}

// The WindowText constants are passed as UTF-8 char strings, so they are converted before being
// compared with the QString log lines.
QString text(const char *utf8) { return QString::fromUtf8(utf8); }

// Opens the ini file afresh on each call, so it sees what the window has written by that moment. A
// missing ChipType key is how the tests show that an operation saved no selection.
bool iniHasKey(const QString &key)
{
    QSettings ini(iniFilePath, QSettings::IniFormat);
    ini.beginGroup(configGroup);
    return ini.contains(key);
}

// An engine of the ZQ3806X kind that reports through signals, as that engine does.
class SignallingEngine : public RecordingEngine
{
    Q_OBJECT
public:
    using RecordingEngine::RecordingEngine;
signals:
    // Each signal carries the same data as the window's report slot of the same name. The test
    // below emits each one once and checks the widget it should reach.
    void ui_setlineEdit_CRC(QString);
    void ui_setlineEdit_SIZE(QString);
    void ui_setlineEdit_ChipNum(QString);
    void ui_setlineEdit_SoftVer(QString);
    void ui_setPlainTextEdit(QString);
    void ui_setProgressBarRange(uint, uint);
    void ui_setProgressBarValue(uint);
    void ui_spinBox_sucessIncrease();
    void ui_spinBox_FailIncrease();
    // Has no arguments. When the link is USB and the removal box is checked, the window answers it
    // by logging the removal notice.
    void ui_isRunDevcon();
};

} // namespace

class WindowOperationsTest : public WindowTestCase
{
    Q_OBJECT

private:
    // engine(kind) returns the recorded engine of that kind, whose calls, images, busy flag and
    // acceptParameters the tests read or set.
    RecordingFactory engines;
    // Written again in init for every test function, so a test that overwrites fw.bin on disk does
    // not affect the next one.
    QString image; // a small valid firmware file

    // Passing the recording factory means every engine the window creates is one the test can
    // reach through engine().
    std::unique_ptr<MainWindow> makeWindow()
    {
        return std::make_unique<MainWindow>(nullptr, engines.factory());
    }
    RecordingEngine *engine(EngineKind kind) { return engines.engine(kind); }

private slots:
    void init()
    {
        WindowTestCase::init();
        // Twelve bytes: four binary bytes followed by the eight letters of "firmware", which
        // matches the length argument.
        image = scratch->writeFile("fw.bin", QByteArray("\x01\x02\x03\x04firmware", 12));
    }

    void burnFillsTheRecordFieldByField()
    {
        // One HID device, one USB port and one plain port. With the USB link the list holds the
        // HID entry and then ttyACM0. ttyS1 appears only after the switch to the serial link.
        plugHid("/dev/hidraw1", 0x8888, 0x0101, "Dongle", "SN01");
        VirtualSerialCatalogue::addUsbPort("ttyACM0", 0x8888, 0xCDC0);
        VirtualSerialCatalogue::addPlainPort("ttyS1");
        auto w = makeWindow();
        widget<QLineEdit>(w.get(), "lineEdit_Path")->setText(image);
        widget<QCheckBox>(w.get(), "checkBox_erase_all")->setChecked(true);
        widget<QCheckBox>(w.get(), "checkBox_compareChip")->setChecked(true);
        // Read although hidden for this family.
        widget<QCheckBox>(w.get(), "checkBox_zqspi_test")->setChecked(true);
        // With no saved settings, the window starts on the family whose engine is this one.
        RecordingEngine *e350 = engine(EngineKind::ZQ350X);

        // A burn loads the file, hands over the parameters and then starts. Call index 1,
        // setParameters, is the one that carries the filled BootParam.
        click(*w, "pushButton_burn");
        QCOMPARE(e350->operations(), QStringList({"loadFirmware", "setParameters", "startUpdate"}));
        QCOMPARE(e350->images.first(), QByteArray("\x01\x02\x03\x04firmware", 12));
        BootParam p = e350->calls.at(1).param;
        QCOMPARE(p.device, QString("/dev/hidraw1"));
        QCOMPARE(p.hidPath, QString("/dev/hidraw1"));
        QCOMPARE(p.vid, quint16(0x8888));
        QCOMPARE(p.pid, quint16(0x0101));
        // The model box's default entry, because the test never changes the model.
        QCOMPARE(p.chipNum, QString("ZQ3500"));
        QCOMPARE(p.interfaceName, QString("USB"));
        QCOMPARE(p.baud, 115200);
        // spiFlashRead comes from the box that the comment above calls hidden.
        QVERIFY(p.eraseAll && p.compareChip && p.spiFlashRead);

        // The boot-mode port after the HID entry: the port name, earlier HID
        // fields carried over.
        box(*w, "comboBox_List")->setCurrentIndex(1);
        widget<QCheckBox>(w.get(), "checkBox_erase_all")->setChecked(false);
        // Clearing the recorded calls keeps index 1 pointing at this burn's setParameters.
        e350->calls.clear();
        click(*w, "pushButton_burn");
        QCOMPARE(e350->operations(), QStringList({"loadFirmware", "setParameters", "startUpdate"}));
        p = e350->calls.at(1).param;
        QCOMPARE(p.device, QString("ttyACM0"));
        QCOMPARE(p.hidPath, QString("/dev/hidraw1"));
        QCOMPARE(p.vid, quint16(0x8888));
        QCOMPARE(p.pid, quint16(0x0101));
        QVERIFY(!p.eraseAll);

        // A serial link: the port text and the baud box.
        box(*w, "comboBox_Interface")->setCurrentText("串口");
        // Changing the link rebuilds the list with serial ports, which makes ttyS1 selectable by
        // its text.
        box(*w, "comboBox_List")->setCurrentText("ttyS1");
        box(*w, "comboBox_baund")->setCurrentText("921600");
        e350->calls.clear();
        click(*w, "pushButton_burn");
        p = e350->calls.at(1).param;
        QCOMPARE(p.device, QString("ttyS1"));
        QCOMPARE(p.interfaceName, QString("串口"));
        // The baud box is read on a serial link. 921600 is taken from its text.
        QCOMPARE(p.baud, 921600);
        // hidPath still names the HID entry from the first burn. Selecting ports on later burns
        // does not clear it.
        QCOMPARE(p.hidPath, QString("/dev/hidraw1"));
    }

    void queryAndEraseUseTheSelectedHidEntry()
    {
        plugHid("/dev/hidraw1", 0x8888, 0x0101, "One", "SN01");
        // Two HID entries, so list index 1 selects the second device.
        plugHid("/dev/hidraw2", 0x8888, 0x0102, "Two", "SN02");
        auto w = makeWindow();
        widget<QLineEdit>(w.get(), "lineEdit_Path")->setText(image);
        click(*w, "pushButton_burn"); // leaves baud 115200 and hidPath hidraw1

        // Switching family changes the selected engine. The link stays USB, so the HID entries
        // stay in the list.
        box(*w, "comboBox_ChipType")->setCurrentText("ZQSPI");
        box(*w, "comboBox_List")->setCurrentIndex(1);
        RecordingEngine *spi = engine(EngineKind::ZQSPI);
        click(*w, "pushButton_query_ver");
        click(*w, "pushButton_erase");
        // Each button makes exactly one call on the engine, and no file load comes before either
        // of them.
        QCOMPARE(spi->operations(), QStringList({"queryVersion", "eraseFlash"}));
        const BootParam q = spi->calls.at(0).param;
        QCOMPARE(q.device, QString("/dev/hidraw2"));
        QCOMPARE(q.chipNum, QString());
        QCOMPARE(q.hidPath, QString("/dev/hidraw1")); // kept from the burn
        // The baud is still 115200 from the burn. A USB query does not write the hidden baud box
        // into the record.
        QCOMPARE(q.baud, 115200);
        QCOMPARE(spi->calls.at(1).param.device, QString("/dev/hidraw2"));
    }

    // After a burn, each other operation overwrites only its own fields.
    void operationsOverwriteOnlyTheirFields_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<EngineKind>("engineKind");
        QTest::addColumn<BootParam>("expected");

        // Mirrors the widgets set before the burn in the test function. Each row below changes
        // only the fields that its operation writes.
        BootParam burnt; // what the burn below leaves
        burnt.device = "/dev/hidraw1";
        burnt.chipNum = "ZQ3501";
        burnt.interfaceName = "USB";
        burnt.hidPath = "/dev/hidraw1";
        burnt.baud = 115200;
        burnt.vid = 0x8888;
        burnt.pid = 0x0101;
        burnt.compareChip = false;
        burnt.eraseAll = false;
        burnt.spiFlashRead = false;

        BootParam query = burnt;
        query.device = "/dev/hidraw2";
        query.chipNum = QString(); // the ZQSPI family has no model
        QTest::newRow("query") << "pushButton_query_ver" << EngineKind::ZQSPI << query;

        BootParam erase = burnt;
        // Erase keeps chipNum from the burn although query clears it, so the two rows differ in
        // that field.
        erase.device = "/dev/hidraw2";
        QTest::newRow("erase") << "pushButton_erase" << EngineKind::ZQSPI << erase;

        BootParam restore = burnt;
        restore.device = "/dev/hidraw2";
        // Restore writes baud, compareChip and eraseAll from the boxes even on a USB link.
        // spiFlashRead and chipNum keep the burn's values although their boxes are checked.
        restore.baud = 921600;
        restore.compareChip = true;
        restore.eraseAll = true;
        QTest::newRow("restore") << "pushButton_restore" << EngineKind::ZQ570X << restore;
    }

    void operationsOverwriteOnlyTheirFields()
    {
        QFETCH(QString, button);
        QFETCH(EngineKind, engineKind);
        QFETCH(BootParam, expected);
        plugHid("/dev/hidraw1", 0x8888, 0x0101, "One", "SN01");
        // A different VID and PID on the second device. The expected vid and pid stay at the first
        // device's values, showing that none of these operations writes them.
        plugHid("/dev/hidraw2", 0x5AD7, 0x0202, "Two", "SN02");
        auto w = makeWindow();
        widget<QLineEdit>(w.get(), "lineEdit_Path")->setText(image);
        // ZQ3501 is the model that burnt.chipNum expects.
        box(*w, "comboBox_ChipNum")->setCurrentText("ZQ3501");
        widget<QCheckBox>(w.get(), "checkBox_compareChip")->setChecked(false);
        widget<QCheckBox>(w.get(), "checkBox_erase_all")->setChecked(false);
        widget<QCheckBox>(w.get(), "checkBox_zqspi_test")->setChecked(false);
        click(*w, "pushButton_burn");
        QCOMPARE(engine(EngineKind::ZQ350X)->operations(),
                 QStringList({"loadFirmware", "setParameters", "startUpdate"}));

        // Every widget an operation could read now differs from the burn.
        box(*w, "comboBox_ChipType")->setCurrentText("ZQSPI");
        box(*w, "comboBox_List")->setCurrentIndex(1);
        box(*w, "comboBox_baund")->setCurrentText("921600");
        widget<QCheckBox>(w.get(), "checkBox_compareChip")->setChecked(true);
        widget<QCheckBox>(w.get(), "checkBox_erase_all")->setChecked(true);
        widget<QCheckBox>(w.get(), "checkBox_zqspi_test")->setChecked(true);
        // qPrintable's buffer lives only until the end of this statement, which is long enough for
        // click.
        click(*w, qPrintable(button));

        // Exactly one call: none of these three operations loads the file first.
        QCOMPARE(engine(engineKind)->calls.size(), 1);
        const BootParam got = engine(engineKind)->lastParam();
        QCOMPARE(got.device, expected.device);
        QCOMPARE(got.chipNum, expected.chipNum);
        QCOMPARE(got.interfaceName, expected.interfaceName);
        QCOMPARE(got.hidPath, expected.hidPath);
        QCOMPARE(got.baud, expected.baud);
        QCOMPARE(got.vid, expected.vid);
        QCOMPARE(got.pid, expected.pid);
        QCOMPARE(got.compareChip, expected.compareChip);
        QCOMPARE(got.eraseAll, expected.eraseAll);
        QCOMPARE(got.spiFlashRead, expected.spiFlashRead);
    }

    void queryAndEraseWithoutHidEntryDoNothing()
    {
        // Only ports are present, so with the USB link the first list entry is a port, not a HID
        // device.
        VirtualSerialCatalogue::addUsbPort("ttyACM0", 0x8888, 0xCDC0);
        VirtualSerialCatalogue::addPlainPort("ttyS0");
        auto w = makeWindow();
        box(*w, "comboBox_ChipType")->setCurrentText("ZQSPI");
        QCOMPARE(box(*w, "comboBox_List")->currentText(), QString("ttyACM0"));
        // Neither button reaches the engine while a port is selected. The query after switching to
        // the serial link is refused as well.
        click(*w, "pushButton_query_ver");
        click(*w, "pushButton_erase");
        box(*w, "comboBox_Interface")->setCurrentText("串口");
        click(*w, "pushButton_query_ver");
        QVERIFY(engine(EngineKind::ZQSPI)->calls.isEmpty());
        // Nothing is logged and no family is saved. These refusals are silent and save nothing,
        // unlike a burn the engine rejects.
        QVERIFY(log(*w).isEmpty());
        QVERIFY(!iniHasKey(IniKey::ChipType));
    }

    void restoreGoesToTheZq570xEngine()
    {
        plugHid("/dev/hidraw1", 0x8888, 0x0101, "One", "SN01");
        VirtualSerialCatalogue::addUsbPort("ttyACM0", 0x8888, 0xCDC0);
        auto w = makeWindow();
        click(*w, "pushButton_restore"); // not ZQSPI: nothing
        QVERIFY(engine(EngineKind::ZQ570X)->calls.isEmpty());

        box(*w, "comboBox_ChipType")->setCurrentText("ZQSPI");
        widget<QCheckBox>(w.get(), "checkBox_erase_all")->setChecked(true);
        // The first restore goes out with the HID entry and the second with the port at list index
        // 1. Restore accepts both, unlike query and erase.
        click(*w, "pushButton_restore");
        box(*w, "comboBox_List")->setCurrentIndex(1);
        click(*w, "pushButton_restore");
        RecordingEngine *e570 = engine(EngineKind::ZQ570X);
        QCOMPARE(e570->operations(), QStringList({"restoreFlash", "restoreFlash"}));
        QCOMPARE(e570->calls.at(0).param.device, QString("/dev/hidraw1"));
        QVERIFY(e570->calls.at(0).param.eraseAll);
        QCOMPARE(e570->calls.at(1).param.device, QString("ttyACM0"));
        // The selected family's engine gets nothing. Both restores went to the other engine kind.
        QVERIFY(engine(EngineKind::ZQSPI)->calls.isEmpty());
        // Restore does not save the selection.
        QVERIFY(!iniHasKey(IniKey::ChipType));
    }

    void settingsAfterABurn()
    {
        plugHid("/dev/hidraw1", 0x8888, 0x0101, "One", "SN01");
        auto w = makeWindow();
        widget<QLineEdit>(w.get(), "lineEdit_Path")->setText(image);
        box(*w, "comboBox_ChipType")->setCurrentText("ZQSPI");
        box(*w, "comboBox_baund")->setCurrentIndex(2);
        widget<QCheckBox>(w.get(), "checkBox_listFilter")->setChecked(true);
        widget<QCheckBox>(w.get(), "checkBox_compareChip")->setChecked(false);
        widget<QCheckBox>(w.get(), "checkBox_erase_all")->setChecked(true);
        widget<QCheckBox>(w.get(), "checkBox_devcon")->setChecked(true);
        // A rejected burn saves the selection all the same.
        engine(EngineKind::ZQSPI)->acceptParameters = false;
        click(*w, "pushButton_burn");
        QCOMPARE(engine(EngineKind::ZQSPI)->operations(),
                 QStringList({"loadFirmware", "setParameters"}));
        // The family has no models, so chipNum is empty.
        QCOMPARE(engine(EngineKind::ZQSPI)->calls.at(1).param.chipNum, QString());

        // ChipType 7 is this family's index in the family box.
        QCOMPARE(getIniUInt(IniKey::ChipType), 7u);
        // 4294967295 is -1 stored as unsigned: the empty model box has current index -1.
        QCOMPARE(getIniUInt(IniKey::ChipNum), 4294967295u);
        QCOMPARE(getIniUInt(IniKey::Interface), 0u);
        // Baud index 2 of 115200, 128000, 230400, … which is shown again after the restart below.
        QCOMPARE(getIniUInt(IniKey::Baund), 2u);
        QCOMPARE(getIniUInt(IniKey::Filter), 1u);
        QCOMPARE(getIniUInt(IniKey::CompareChip), 0u);
        QCOMPARE(getIniUInt(IniKey::Erase), 1u);
        QCOMPARE(getIniUInt(IniKey::DevconEn), 1u);

        // The next start comes back to the same selection.
        w.reset();
        // The first window is destroyed before the second is built, so the second one starts from
        // the ini file alone.
        auto again = makeWindow();
        QCOMPARE(box(*again, "comboBox_ChipType")->currentText(), QString("ZQSPI"));
        QCOMPARE(box(*again, "comboBox_baund")->currentText(), QString("230400"));
        QCOMPARE(engines.kindOf(again->selectedEngine()), EngineKind::ZQSPI);
    }

    void settingsAfterAQuery()
    {
        plugHid("/dev/hidraw1", 0x8888, 0x0101, "One", "SN01");
        auto w = makeWindow();
        box(*w, "comboBox_ChipType")->setCurrentText("ZQ380X");
        // This family's engine is the 360X kind, as the query below shows.
        box(*w, "comboBox_ChipNum")->setCurrentText("ZQ3805H");
        widget<QCheckBox>(w.get(), "checkBox_compareChip")->setChecked(true);
        click(*w, "pushButton_query_ver");
        QCOMPARE(engine(EngineKind::ZQ360X)->operations(), QStringList({"queryVersion"}));
        QCOMPARE(engine(EngineKind::ZQ360X)->lastParam().chipNum, QString("ZQ3805H"));
        // Family index 4. Model index 3 in that family's list ZQ3801H, ZQ3801M, ZQ3804S, ZQ3805H.
        QCOMPARE(getIniUInt(IniKey::ChipType), 4u);
        QCOMPARE(getIniUInt(IniKey::ChipNum), 3u);
        // A query saves the check boxes as well as the family and model, although it does not read
        // them for the engine.
        QCOMPARE(getIniUInt(IniKey::CompareChip), 1u);
        QCOMPARE(getIniUInt(IniKey::Erase), 0u);
    }

    void burnRefusals()
    {
        auto w = makeWindow();
        // USB link without any device.
        widget<QLineEdit>(w.get(), "lineEdit_Path")->setText(image);
        click(*w, "pushButton_burn");
        // The file is valid, so the device check is what fails here. The refusal is the only log
        // line.
        QCOMPARE(log(*w), QStringList({text(WindowText::noValidDevice)}));

        // A device but no file.
        VirtualSerialCatalogue::addUsbPort("ttyACM0", 0x8888, 0xCDC0);
        // The flush button rebuilds the list, so the newly added port becomes the selected device.
        click(*w, "pushButton_flush");
        widget<QLineEdit>(w.get(), "lineEdit_Path")->clear();
        click(*w, "pushButton_burn");
        QCOMPARE(log(*w).last(), text(WindowText::openFileFailed));
        // Refused before any engine call, so not even loadFirmware is recorded.
        QVERIFY(engine(EngineKind::ZQ350X)->calls.isEmpty());
        // A burn refused by the window saves no selection, unlike a burn refused by the engine.
        QVERIFY(!iniHasKey(IniKey::ChipType));

        // The chosen file swapped for a FIFO before the burn, which loads it again: refused at
        // once instead of waiting for a writer that never comes.
        const QString fifo = scratch->path() + "/swapped.bin";
        // Fails the test if the FIFO cannot be created, so the refusal below is not checked
        // against a missing file.
        QVERIFY(plantFifo(fifo));
        widget<QLineEdit>(w.get(), "lineEdit_Path")->setText(fifo);
        click(*w, "pushButton_burn");
        QCOMPARE(log(*w).last(), text(WindowText::fileNotRegular));
        QVERIFY(engine(EngineKind::ZQ350X)->calls.isEmpty());
    }

    void refusesBadFiles_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("line");
        // Each row names how the file is broken and the one log line expected for it.
        QTest::newRow("missing") << "missing" << text(WindowText::openFileFailed);
        QTest::newRow("folder") << "folder" << text(WindowText::fileNotRegular);
        QTest::newRow("FIFO without a writer") << "fifo" << text(WindowText::fileNotRegular);
        QTest::newRow("unreadable") << "unreadable" << text(WindowText::openFileFailed);
        QTest::newRow("empty") << "empty" << text(WindowText::fileEmpty);
        QTest::newRow("one byte too large") << "large" << text(WindowText::fileTooLarge);
        // /dev/zero is a device file, so it is refused as not regular before any read would run
        // without end.
        QTest::newRow("endless device") << "endless" << text(WindowText::fileNotRegular);
    }

    void refusesBadFiles()
    {
        QFETCH(QString, kind);
        QFETCH(QString, line);
        QString path;
        if (kind == "missing") {
            path = scratch->path() + "/nothing.bin";
        } else if (kind == "folder") {
            path = scratch->path();
        } else if (kind == "unreadable") {
            // The root user opens files despite missing read permission, so this row could not
            // fail to open.
            if (::geteuid() == 0)
                QSKIP("root reads files without read permission");
            path = scratch->writeFile("locked.bin", "data");
            // Only owner write permission is left, so opening the file for reading fails.
            QFile::setPermissions(path, QFileDevice::WriteOwner);
        } else if (kind == "fifo") {
            path = scratch->path() + "/fifo.bin";
            QVERIFY(plantFifo(path));
        } else if (kind == "empty") {
            path = scratch->writeFile("empty.bin", QByteArray());
        } else if (kind == "large") {
            // One byte over kMaxImageSize. The file holding exactly that size is accepted in the
            // next test.
            path = scratch->writeFile("large.bin",
                                      QByteArray(int(MainWindow::kMaxImageSize + 1), '\x5A'));
        } else {
            path = "/dev/zero";
        }

        auto w = makeWindow();
        // A good load first. The image count of 1 afterwards shows that the bad file neither
        // replaced nor added an image.
        QVERIFY(w->loadBin(image));
        QCOMPARE(engine(EngineKind::ZQ350X)->images.size(), 1);
        QVERIFY(!w->loadBin(path));
        QCOMPARE(log(*w), QStringList({line}));
        QCOMPARE(engine(EngineKind::ZQ350X)->images.size(), 1);
    }

    void acceptsAFileOfTheLimitSize()
    {
        const QString path =
            scratch->writeFile("max.bin", QByteArray(int(MainWindow::kMaxImageSize), '\xA5'));
        auto w = makeWindow();
        QVERIFY(w->loadBin(path));
        QCOMPARE(engine(EngineKind::ZQ350X)->images.first().size(), int(MainWindow::kMaxImageSize));
    }

    void loadFileDialog()
    {
        auto w = makeWindow();
        // Set after construction, so the dialog takes the stored BinPath at click time.
        setIniString(IniKey::BinPath, "/previous/fw.bin");
        QString askedDir, askedCaption, askedFilter;
        QString answer;
        // The seam stands in for the file dialog. Returning the empty answer acts as a cancel.
        w->seams.getOpenFileName = [&](QWidget *, const QString &caption, const QString &dir,
                                       const QString &filter) {
            askedCaption = caption;
            askedDir = dir;
            askedFilter = filter;
            return answer;
        };
        click(*w, "pushButton_loadFile"); // cancelled
        QCOMPARE(askedDir, QString("/previous/fw.bin"));
        QCOMPARE(askedCaption, QString("Open File"));
        QCOMPARE(askedFilter, QString("Bin File(*.bin)"));
        QVERIFY(engine(EngineKind::ZQ350X)->images.isEmpty());
        // A cancelled dialog leaves the path field empty and loads nothing.
        QCOMPARE(widget<QLineEdit>(w.get(), "lineEdit_Path")->text(), QString());

        answer = image;
        click(*w, "pushButton_loadFile");
        // The chosen path is stored back as BinPath for the next dialog.
        QCOMPARE(getIniString(IniKey::BinPath), image);
        QCOMPARE(widget<QLineEdit>(w.get(), "lineEdit_Path")->text(), image);
        QCOMPARE(engine(EngineKind::ZQ350X)->images.size(), 1);
    }

    void everyBurnLoadsTheFileIntoTheCurrentEngine()
    {
        // A plain port gives the serial link a device to burn to.
        VirtualSerialCatalogue::addPlainPort("ttyS0");
        auto w = makeWindow();
        w->seams.getOpenFileName = [&](QWidget *, const QString &, const QString &,
                                       const QString &) { return image; };
        // The dialog load goes to the engine of the family current at that moment.
        click(*w, "pushButton_loadFile");
        QCOMPARE(engine(EngineKind::ZQ350X)->images.size(), 1);
        box(*w, "comboBox_ChipType")->setCurrentText("ZQ570X");
        box(*w, "comboBox_Interface")->setCurrentText("串口");
        // Rewrites the file after it was loaded. The burn must read it again to see these bytes.
        scratch->writeFile("fw.bin", "changed on disk");
        click(*w, "pushButton_burn");
        RecordingEngine *e570 = engine(EngineKind::ZQ570X);
        QCOMPARE(e570->operations(), QStringList({"loadFirmware", "setParameters", "startUpdate"}));
        QCOMPARE(e570->images.first(), QByteArray("changed on disk"));
        // The earlier engine keeps its single image: the burn loaded only into the new current
        // engine.
        QCOMPARE(engine(EngineKind::ZQ350X)->images.size(), 1);
    }

    void refusesOperationsWhileAnEngineIsBusy()
    {
        plugHid("/dev/hidraw1", 0x8888, 0x0101, "One", "SN01");
        auto w = makeWindow();
        widget<QLineEdit>(w.get(), "lineEdit_Path")->setText(image);
        box(*w, "comboBox_ChipType")->setCurrentText("ZQSPI");
        // Another engine than the current one holds the transports.
        engine(EngineKind::ZQ360X)->busy = true;
        // A copy of the shared record, so the check below shows that the refused burn never
        // started filling it.
        const BootParam before = bootParam;

        click(*w, "pushButton_burn");
        click(*w, "pushButton_query_ver");
        click(*w, "pushButton_erase");
        click(*w, "pushButton_restore");
        const QString busy = text(WindowText::busy);
        // One busy line per button, in click order.
        QCOMPARE(log(*w), QStringList({busy, busy, busy, busy}));
        // None of the five engines got a call, including the selected one.
        for (EngineKind kind : {EngineKind::ZQ350X, EngineKind::ZQ360X, EngineKind::ZQ570X,
                                EngineKind::ZQ3806X, EngineKind::ZQSPI})
            QVERIFY(engine(kind)->calls.isEmpty());
        QVERIFY(!iniHasKey(IniKey::ChipType));
        // The device field is unchanged, so the busy check comes before the parameter record is
        // written.
        QCOMPARE(bootParam.device, before.device);

        // Once the run has ended, the same burn goes through.
        engine(EngineKind::ZQ360X)->busy = false;
        click(*w, "pushButton_burn");
        QCOMPARE(engine(EngineKind::ZQSPI)->operations(),
                 QStringList({"loadFirmware", "setParameters", "startUpdate"}));
    }

    void loadingIntoABusyEngineWaitsForTheNextBurn()
    {
        auto w = makeWindow();
        // Here the busy engine is the current one, which is where the dialog would load.
        engine(EngineKind::ZQ350X)->busy = true;
        w->seams.getOpenFileName = [&](QWidget *, const QString &, const QString &,
                                       const QString &) { return image; };
        click(*w, "pushButton_loadFile");
        QVERIFY(engine(EngineKind::ZQ350X)->images.isEmpty());
        // The path is still shown, and the file is logged as deferred to the next burn instead of
        // being loaded.
        QCOMPARE(widget<QLineEdit>(w.get(), "lineEdit_Path")->text(), image);
        QCOMPARE(log(*w), QStringList({text(WindowText::fileDeferredWhileBusy)}));
    }

    void logViewRules()
    {
        auto w = makeWindow();
        QPlainTextEdit *view = widget<QPlainTextEdit>(w.get(), "plainTextEdit");
        // A font-colour tag is turned into coloured text without the tag. Other markup, such as
        // the bold tag below, is shown literally.
        w->setPlainTextEdit("<font color=\"red\">烧录失败</font>");
        w->setPlainTextEdit("<b>kept literally</b>");
        QCOMPARE(logLines(view), QStringList({"烧录失败", "<b>kept literally</b>"}));
        // The first fragment of the first block holds the red-formatted text.
        const QTextCharFormat red = view->document()->firstBlock().begin().fragment().charFormat();
        QCOMPARE(red.foreground().color(), QColor(Qt::red));

        // An empty string clears the view instead of adding a blank line.
        w->setPlainTextEdit(QString());
        QVERIFY(logLines(view).isEmpty());

        for (int i = 1; i <= 60; ++i)
            w->setPlainTextEdit(QString("line %1").arg(i));
        const QStringList lines = logLines(view);
        QCOMPARE(lines.size(), 50);
        QCOMPARE(lines.first(), QString("line 11"));
        QCOMPARE(lines.last(), QString("line 60"));

        click(*w, "pushButton_clear");
        QVERIFY(logLines(view).isEmpty());
    }

    void fieldsProgressAndCounters()
    {
        auto w = makeWindow();
        // Each string is shown in its field exactly as given.
        w->setlineEdit_SIZE("12");
        w->setlineEdit_ChipNum("ZQ3601L");
        w->setlineEdit_CRC("0x1234ABCD");
        w->setlineEdit_SoftVer("V1.2");
        QCOMPARE(widget<QLineEdit>(w.get(), "lineEdit_SIZE")->text(), QString("12"));
        QCOMPARE(widget<QLineEdit>(w.get(), "lineEdit_ChipNum")->text(), QString("ZQ3601L"));
        QCOMPARE(widget<QLineEdit>(w.get(), "lineEdit_CRC")->text(), QString("0x1234ABCD"));
        QCOMPARE(widget<QLineEdit>(w.get(), "lineEdit_soft_ver")->text(), QString("V1.2"));
        // The range is set before the value, so 10 falls inside 0 to 40.
        w->setProgressBarRange(0, 40);
        w->setProgressBarValue(10);
        QProgressBar *bar = widget<QProgressBar>(w.get(), "progressBar");
        QCOMPARE(bar->maximum(), 40);
        QCOMPARE(bar->value(), 10);

        QSpinBox *ok = widget<QSpinBox>(w.get(), "spinBox_sucess");
        QSpinBox *failed = widget<QSpinBox>(w.get(), "spinBox_Fail");
        w->spinBox_sucessIncrease();
        w->spinBox_FailIncrease();
        w->spinBox_FailIncrease();
        QCOMPARE(ok->value(), 1);
        QCOMPARE(failed->value(), 2);
        // Incrementing from 999999999 leaves the value unchanged, so the counter does not go past
        // this value.
        ok->setValue(999999999);
        w->spinBox_sucessIncrease();
        QCOMPARE(ok->value(), 999999999);
        // Clearing resets both counters to zero.
        click(*w, "pushButton_clearcnt");
        QCOMPARE(ok->value(), 0);
        QCOMPARE(failed->value(), 0);
    }

    void zq3806xReportsThroughItsSignals()
    {
        // Set by the factory lambda when the window asks for that kind.
        SignallingEngine *signalling = nullptr;
        RecordingFactory others;
        // Every other kind is served by a recording factory, so the window still gets a full set
        // of engines.
        EngineFactory base = others.factory();
        MainWindow w(nullptr, [&](EngineKind kind, QObject *parent) -> QObject * {
            if (kind != EngineKind::ZQ3806X)
                return base(kind, parent);
            signalling = new SignallingEngine(kind, parent);
            return signalling;
        });
        // Non-null right after construction: the window creates its engines while it is being
        // built.
        QVERIFY(signalling);
        emit signalling->ui_setPlainTextEdit("from the engine");
        emit signalling->ui_setlineEdit_CRC("0xCAFE");
        emit signalling->ui_setlineEdit_SIZE("99");
        emit signalling->ui_setlineEdit_ChipNum("ZQ3806X");
        emit signalling->ui_setlineEdit_SoftVer("V9");
        emit signalling->ui_setProgressBarRange(0, 7);
        emit signalling->ui_setProgressBarValue(7);
        emit signalling->ui_spinBox_sucessIncrease();
        emit signalling->ui_spinBox_FailIncrease();
        // The engine's text is the only log line.
        QCOMPARE(log(w), QStringList({"from the engine"}));
        QCOMPARE(widget<QLineEdit>(&w, "lineEdit_CRC")->text(), QString("0xCAFE"));
        QCOMPARE(widget<QLineEdit>(&w, "lineEdit_SIZE")->text(), QString("99"));
        QCOMPARE(widget<QLineEdit>(&w, "lineEdit_ChipNum")->text(), QString("ZQ3806X"));
        QCOMPARE(widget<QLineEdit>(&w, "lineEdit_soft_ver")->text(), QString("V9"));
        QCOMPARE(widget<QProgressBar>(&w, "progressBar")->value(), 7);
        // The counters start at 0, so one emission each gives 1.
        QCOMPARE(widget<QSpinBox>(&w, "spinBox_sucess")->value(), 1);
        QCOMPARE(widget<QSpinBox>(&w, "spinBox_Fail")->value(), 1);

        // Its success on a USB link with the removal box checked schedules
        // the driver removal.
        widget<QCheckBox>(&w, "checkBox_devcon")->setChecked(true);
        // The default link contains USB, which is the condition for scheduling the removal.
        QVERIFY(box(w, "comboBox_Interface")->currentText().contains("USB"));
        emit signalling->ui_isRunDevcon();
        // The notice is appended after the earlier engine line.
        QCOMPARE(log(w), QStringList({"from the engine", text(WindowText::prepareRemoval)}));
    }

    void factoryWithoutAnEngineFallsBackToTheStandIn()
    {
        // A plain port gives the serial-link burn a device.
        VirtualSerialCatalogue::addPlainPort("ttyS0");
        RecordingFactory partial;
        EngineFactory base = partial.factory();
        MainWindow w(nullptr, [&](EngineKind kind, QObject *parent) -> QObject * {
            if (kind == EngineKind::ZQ570X)
                return new QObject(parent); // no engine interface
            return base(kind, parent);
        });
        box(w, "comboBox_ChipType")->setCurrentText("ZQ570X");
        box(w, "comboBox_Interface")->setCurrentText("串口");
        widget<QLineEdit>(&w, "lineEdit_Path")->setText(image);
        click(w, "pushButton_burn");
        QCOMPARE(log(w), QStringList({UnsupportedEngine::notSupportedText(EngineKind::ZQ570X)}));
    }
};

QTEST_MAIN(WindowOperationsTest)
#include "tst_window_operations.moc"
