// The selection cascade (family -> model -> engine -> link -> device list),
// the saved selection, the device list and the status bar.

#include "HidFake.h"
#include "MainWindow.h"
#include "MainWindowTexts.h"
#include "SerialCatalogue.h"
#include "Settings.h"
#include "VirtualSerialCatalogue.h"
#include "WindowTestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QtTest>

#include <memory>

// Builds MainWindow with recording engines, fake HID devices and a virtual serial catalogue. It
// then checks how choosing a family fills the model box and selects an engine, how a model can
// change the link list and the engine, and how the link decides which widgets show and what the
// device list holds. Values written to the ini file before construction test the restored
// selection, including out-of-range indexes. A hooked serial catalogue records the link at each
// list refresh to pin down the order of the construction cascade. The last tests cover the device
// label's format, that every choice fits its box, and the status bar labels.
Q_DECLARE_METATYPE(EngineKind)

namespace {

// Item texts in index order, so comparisons check the order as well as the contents.
QStringList itemsOf(QComboBox *box)
{
    QStringList items;
    for (int i = 0; i < box->count(); ++i)
        items << box->itemText(i);
    return items;
}

// Unlike the plugHid of the operations tests, the manufacturer is a parameter here. It shows in
// the device label just before the serial.
void plugHid(const QString &path, quint16 vid, quint16 pid, const QString &product,
             const QString &manufacturer, const QString &serial)
{
    hidfake::HidIdentity id;
    id.path = path;
    id.vid = vid;
    id.pid = pid;
    id.product = product;
    id.manufacturer = manufacturer;
    id.serial = serial;
    hidfake::plug(hidfake::makeDevice(id));
}

// The items of `box` whose text is wider than the field the box shows it in.
QStringList itemsCutIn(QComboBox *box)
{
    // The option is built from the box itself, so the style measures the same edit field it
    // paints.
    QStyleOptionComboBox option;
    option.initFrom(box);
    option.editable = box->isEditable();
    // The style leaves a pixel on either side of the field for the text.
    const QRect field =
        box->style()
            ->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, box)
            .adjusted(1, 0, -1, 0);
    QStringList cut;
    for (const QString &item : itemsOf(box)) {
        // Measures the text as a single line with no flags. A height larger than the field's also
        // counts as cut.
        const QSize need = box->fontMetrics().size(0, item);
        if (need.width() > field.width() || need.height() > field.height())
            cut << QStringLiteral("%1: \"%2\" needs %3x%4, has %5x%6")
                       .arg(box->objectName(), item)
                       .arg(need.width())
                       .arg(need.height())
                       .arg(field.width())
                       .arg(field.height());
    }
    // One readable line per cut item, with its needed and available size, so the failure message
    // names each one.
    return cut;
}

} // namespace

class WindowSelectionTest : public WindowTestCase
{
    Q_OBJECT

private:
    // engines.kindOf maps the window's selected engine back to the kind it was created for.
    RecordingFactory engines;

    std::unique_ptr<MainWindow> makeWindow()
    {
        // Each call builds a new window against the same factory and the settings present at that
        // moment.
        return std::make_unique<MainWindow>(nullptr, engines.factory());
    }

private slots:
    void firstStartWithDefaultSettings()
    {
        plugHid("/dev/hidraw1", 0x8888, 0x0001, "Dongle One", "Zenquor", "SN001");
        plugHid("/dev/hidraw2", 0x8888, 0x0002, "Dongle Two", "Zenquor", "SN002");
        VirtualSerialCatalogue::addPlainPort("ttyS0");
        // ttyACM3 is listed and ttyACM4, with the other vendor id, is left out. The plain port
        // ttyS0 does not appear on the USB link.
        VirtualSerialCatalogue::addUsbPort("ttyACM3", 0x8888, 0xCDC0);
        VirtualSerialCatalogue::addUsbPort("ttyACM4", 0x1234, 0xCDC0);

        auto w = makeWindow();
        QCOMPARE(box(*w, "comboBox_ChipType")->currentText(), QString("ZQ350X"));
        QCOMPARE(box(*w, "comboBox_ChipNum")->currentText(), QString("ZQ3500"));
        QCOMPARE(box(*w, "comboBox_Interface")->currentText(), QString("USB"));
        QCOMPARE(box(*w, "comboBox_baund")->currentText(), QString("115200"));
        QCOMPARE(itemsOf(box(*w, "comboBox_baund")),
                 QStringList({"115200", "128000", "230400", "460800", "921600"}));
        // With no saved settings, the first family and its engine are selected.
        QCOMPARE(engines.kindOf(w->selectedEngine()), EngineKind::ZQ350X);
        // HID devices first, then only the boot-mode CDC port.
        QCOMPARE(itemsOf(box(*w, "comboBox_List")),
                 QStringList({"Dongle One", "Dongle Two", "ttyACM3"}));
        // hidDevices holds the two HID entries and no ports.
        QCOMPARE(w->hidDevices().size(), 2);
        // The label shows the first entry: VID and PID as four hex digits, then the manufacturer
        // and the serial.
        QCOMPARE(widget<QLabel>(w.get(), "label_usb")->text(),
                 QString("VID : 0x8888    PID : 0x0001    Zenquor   SN001"));
        QCOMPARE(bootParam.interfaceName, QString("USB"));
        QVERIFY(!widget<QWidget>(w.get(), "pushButton_query_ver")->isHidden());
        QVERIFY(!widget<QWidget>(w.get(), "checkBox_erase_all")->isHidden());
        // The baud box and its label are hidden on the USB link.
        QVERIFY(widget<QWidget>(w.get(), "comboBox_baund")->isHidden());
        QVERIFY(widget<QWidget>(w.get(), "label_baund")->isHidden());
        QVERIFY(logLines(widget<QPlainTextEdit>(w.get(), "plainTextEdit")).isEmpty());
    }

    void visibility_data()
    {
        QTest::addColumn<QString>("family");
        QTest::addColumn<QString>("link");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QStringList>("hidden");

        // Widget groups shared by many rows below.
        const QStringList model = {"label_ChipNum", "comboBox_ChipNum"};
        const QStringList baud = {"label_baund", "comboBox_baund"};
        // These five families share the same visibility for each link.
        for (const char *family : {"ZQ350X", "ZQ360X", "ZQ3P2X", "ZQ3R2X", "ZQ380X"}) {
            QTest::addRow("%s USB", family)
                << family << "USB"
                << model + QStringList{"checkBox_erase_all", "checkBox_devcon",
                                       "pushButton_query_ver", "pushButton_burn"}
                << baud + QStringList{"checkBox_compareChip", "checkBox_zqspi_test",
                                      "pushButton_erase", "pushButton_restore"};
            // On the serial link the baud widgets show, and query and devcon are hidden.
            QTest::addRow("%s serial", family)
                << family << "串口"
                << model + baud + QStringList{"checkBox_erase_all", "pushButton_burn"}
                << QStringList{"checkBox_devcon",      "pushButton_query_ver",
                               "checkBox_compareChip", "checkBox_zqspi_test",
                               "pushButton_erase",     "pushButton_restore"};
        }
        // These two families differ from the five above only in showing checkBox_compareChip.
        for (const char *family : {"ZQ570X", "ZQ460X"}) {
            QTest::addRow("%s USB", family)
                << family << "USB"
                << model + QStringList{"checkBox_compareChip", "checkBox_erase_all",
                                       "checkBox_devcon", "pushButton_query_ver", "pushButton_burn"}
                << baud +
                       QStringList{"checkBox_zqspi_test", "pushButton_erase", "pushButton_restore"};
            QTest::addRow("%s serial", family)
                << family << "串口"
                << model + baud +
                       QStringList{"checkBox_compareChip", "checkBox_erase_all", "pushButton_burn"}
                << QStringList{"checkBox_devcon", "pushButton_query_ver", "checkBox_zqspi_test",
                               "pushButton_erase", "pushButton_restore"};
        }
        // The family without models hides the model and baud widgets on USB, and it is the only
        // family that shows erase, restore and checkBox_zqspi_test.
        QTest::newRow("ZQSPI USB")
            << "ZQSPI"
            << "USB"
            << QStringList{"pushButton_query_ver", "pushButton_restore", "pushButton_erase",
                           "pushButton_burn",      "checkBox_erase_all", "checkBox_zqspi_test",
                           "checkBox_devcon"}
            << model + baud + QStringList{"checkBox_compareChip"};
        // On the serial link this family shows only restore and the baud widgets.
        QTest::newRow("ZQSPI serial")
            << "ZQSPI"
            << "串口" << baud + QStringList{"pushButton_restore"}
            << model + QStringList{"pushButton_query_ver", "pushButton_erase",    "pushButton_burn",
                                   "checkBox_erase_all",   "checkBox_zqspi_test", "checkBox_devcon",
                                   "checkBox_compareChip"};
    }

    void visibility()
    {
        QFETCH(QString, family);
        QFETCH(QString, link);
        QFETCH(QStringList, shown);
        QFETCH(QStringList, hidden);

        auto w = makeWindow();
        box(*w, "comboBox_ChipType")->setCurrentText(family);
        // Confirms that the text matched an item. On a non-editable box, setCurrentText leaves the
        // selection unchanged when no item matches.
        QCOMPARE(box(*w, "comboBox_ChipType")->currentText(), family);
        box(*w, "comboBox_Interface")->setCurrentText(link);
        QCOMPARE(box(*w, "comboBox_Interface")->currentText(), link);
        for (const QString &name : shown)
            QVERIFY2(!widget<QWidget>(w.get(), qPrintable(name))->isHidden(), qPrintable(name));
        for (const QString &name : hidden)
            QVERIFY2(widget<QWidget>(w.get(), qPrintable(name))->isHidden(), qPrintable(name));
    }

    void familyChoosesModelsAndEngine_data()
    {
        QTest::addColumn<QString>("family");
        QTest::addColumn<QStringList>("models");
        QTest::addColumn<EngineKind>("engine");
        QTest::newRow("ZQ350X") << "ZQ350X" << QStringList{"ZQ3500", "ZQ3501", "ZQ3503N", "ZQ3506"}
                                << EngineKind::ZQ350X;
        QTest::newRow("ZQ360X") << "ZQ360X" << QStringList{"ZQ3600", "ZQ3601", "ZQ3601L", "ZQ3600S"}
                                << EngineKind::ZQ360X;
        // Several families with their own model lists still share the 360X engine kind.
        QTest::newRow("ZQ3P2X") << "ZQ3P2X" << QStringList{"ZQ3P20", "ZQ3P22"}
                                << EngineKind::ZQ360X;
        QTest::newRow("ZQ3R2X") << "ZQ3R2X" << QStringList{"ZQ3R20", "ZQ3R21", "ZQ3R22", "ZQ82066"}
                                << EngineKind::ZQ360X;
        QTest::newRow("ZQ380X") << "ZQ380X"
                                << QStringList{"ZQ3801H", "ZQ3801M", "ZQ3804S", "ZQ3805H",
                                               "ZQ3806X"}
                                << EngineKind::ZQ360X;
        QTest::newRow("ZQ570X") << "ZQ570X" << QStringList{"ZQ5700"} << EngineKind::ZQ570X;
        QTest::newRow("ZQ460X") << "ZQ460X" << QStringList{"ZQ4602"} << EngineKind::ZQ570X;
        // An empty model list for this family.
        QTest::newRow("ZQSPI") << "ZQSPI" << QStringList{} << EngineKind::ZQSPI;
    }

    void familyChoosesModelsAndEngine()
    {
        QFETCH(QString, family);
        QFETCH(QStringList, models);
        QFETCH(EngineKind, engine);
        auto w = makeWindow();
        box(*w, "comboBox_ChipType")->setCurrentText(family);
        QCOMPARE(itemsOf(box(*w, "comboBox_ChipNum")), models);
        QCOMPARE(engines.kindOf(w->selectedEngine()), engine);
        // Each family offers the same two links; only a model can change them.
        QCOMPARE(itemsOf(box(*w, "comboBox_Interface")), QStringList({"USB", "串口"}));
    }

    void zq3806xSwitchesLinksAndEngine()
    {
        auto w = makeWindow();
        box(*w, "comboBox_ChipType")->setCurrentText("ZQ380X");
        // This model replaces the link list with three entries and selects its own engine.
        box(*w, "comboBox_ChipNum")->setCurrentText("ZQ3806X");
        QCOMPARE(itemsOf(box(*w, "comboBox_Interface")),
                 QStringList({"USB_CDC", "串口", "USB_HID"}));
        QCOMPARE(engines.kindOf(w->selectedEngine()), EngineKind::ZQ3806X);
        // The first new link becomes current and is written into the shared record.
        QCOMPARE(bootParam.interfaceName, QString("USB_CDC"));
        // Every link with "USB" in its name counts as a USB link.
        box(*w, "comboBox_Interface")->setCurrentText("USB_HID");
        QVERIFY(widget<QWidget>(w.get(), "comboBox_baund")->isHidden());
        QCOMPARE(bootParam.interfaceName, QString("USB_HID"));

        // Another model of the same family restores the two general links and the family's engine.
        box(*w, "comboBox_ChipNum")->setCurrentText("ZQ3804S");
        QCOMPARE(itemsOf(box(*w, "comboBox_Interface")), QStringList({"USB", "串口"}));
        QCOMPARE(engines.kindOf(w->selectedEngine()), EngineKind::ZQ360X);
    }

    void zqspiHidesTheModelBox()
    {
        auto w = makeWindow();
        box(*w, "comboBox_ChipType")->setCurrentText("ZQSPI");
        QCOMPARE(box(*w, "comboBox_ChipNum")->count(), 0);
        QCOMPARE(box(*w, "comboBox_ChipNum")->currentIndex(), -1);
        QVERIFY(widget<QWidget>(w.get(), "comboBox_ChipNum")->isHidden());
        QVERIFY(widget<QWidget>(w.get(), "label_ChipNum")->isHidden());
        // Back to a family with models: the box returns.
        box(*w, "comboBox_ChipType")->setCurrentText("ZQ570X");
        QVERIFY(!widget<QWidget>(w.get(), "comboBox_ChipNum")->isHidden());
        QCOMPARE(box(*w, "comboBox_ChipNum")->currentText(), QString("ZQ5700"));
    }

    void restoresTheSavedSelection()
    {
        setIniUInt(IniKey::ChipType, 4);  // ZQ380X
        setIniUInt(IniKey::ChipNum, 4);   // ZQ3806X
        setIniUInt(IniKey::Interface, 2); // USB_HID
        setIniUInt(IniKey::Baund, 3);
        setIniUInt(IniKey::Filter, 1);
        setIniUInt(IniKey::CompareChip, 0);
        setIniUInt(IniKey::Erase, 1);
        setIniUInt(IniKey::DevconEn, 1);

        auto w = makeWindow();
        QCOMPARE(box(*w, "comboBox_ChipType")->currentText(), QString("ZQ380X"));
        QCOMPARE(box(*w, "comboBox_ChipNum")->currentText(), QString("ZQ3806X"));
        QCOMPARE(box(*w, "comboBox_Interface")->currentText(), QString("USB_HID"));
        // Baud index 3 in 115200, 128000, 230400, 460800 is 460800.
        QCOMPARE(box(*w, "comboBox_baund")->currentText(), QString("460800"));
        QVERIFY(widget<QCheckBox>(w.get(), "checkBox_listFilter")->isChecked());
        QVERIFY(!widget<QCheckBox>(w.get(), "checkBox_compareChip")->isChecked());
        QVERIFY(widget<QCheckBox>(w.get(), "checkBox_erase_all")->isChecked());
        QVERIFY(widget<QCheckBox>(w.get(), "checkBox_devcon")->isChecked());
        // The restored model also restores its own engine, not just the family's.
        QCOMPARE(engines.kindOf(w->selectedEngine()), EngineKind::ZQ3806X);
        QCOMPARE(bootParam.interfaceName, QString("USB_HID"));
    }

    void restoresOutOfRangeIndexesAsNoSelection()
    {
        // A hand-edited file: no family, a stored -1 model, a link past the list.
        setIniUInt(IniKey::ChipType, 99);
        // -1 stored as unsigned, the value a saved empty model box leaves.
        setIniUInt(IniKey::ChipNum, 4294967295u);
        setIniUInt(IniKey::Interface, 7);
        setIniUInt(IniKey::Baund, 9);
        VirtualSerialCatalogue::addPlainPort("ttyS0");

        auto w = makeWindow();
        QCOMPARE(box(*w, "comboBox_ChipType")->currentIndex(), -1);
        // No family is current, so no models are listed.
        QCOMPARE(box(*w, "comboBox_ChipNum")->count(), 0);
        // The engine of the first run stays; the general link list is offered.
        QCOMPARE(engines.kindOf(w->selectedEngine()), EngineKind::ZQ350X);
        QCOMPARE(itemsOf(box(*w, "comboBox_Interface")), QStringList({"USB", "串口"}));
        // No link is treated as a serial link.
        QCOMPARE(box(*w, "comboBox_Interface")->currentIndex(), -1);
        QCOMPARE(bootParam.interfaceName, QString());
        // The baud box stays visible because no current link counts as serial.
        QVERIFY(!widget<QWidget>(w.get(), "comboBox_baund")->isHidden());
        // The device list is built as for a serial link: ports only.
        QCOMPARE(itemsOf(box(*w, "comboBox_List")), QStringList({"ttyS0"}));
        // Index 9 is past the five rates, so no rate is current.
        QCOMPARE(box(*w, "comboBox_baund")->currentText(), QString());
    }

    // Every run of the interface slot refreshes the device list once; the
    // links it ran with, in order, show the cascade of the construction.
    void constructionCascadeOrder_data()
    {
        // An empty list means nothing is saved, and the window starts from the defaults.
        QTest::addColumn<QList<uint>>("saved"); // ChipType, ChipNum, Interface
        QTest::addColumn<QStringList>("links");
        // A first start refreshes the list once, with USB.
        QTest::newRow("first start") << QList<uint>() << QStringList{"USB"};
        // A saved family causes one extra run while the link box has no current item, which leaves
        // interfaceName empty, and then a run with USB.
        QTest::newRow("saved family") << QList<uint>{4, 0, 0} << QStringList{"USB", "", "USB"};
        QTest::newRow("saved model and link")
            << QList<uint>{0, 2, 1} << QStringList{"USB", "", "USB", "串口"};
        QTest::newRow("saved family, model and link")
            << QList<uint>{4, 4, 2} << QStringList{"USB", "", "USB", "", "USB_CDC", "USB_HID"};
    }

    void constructionCascadeOrder()
    {
        QFETCH(QList<uint>, saved);
        QFETCH(QStringList, links);
        if (!saved.isEmpty()) {
            setIniUInt(IniKey::ChipType, saved.at(0));
            setIniUInt(IniKey::ChipNum, saved.at(1));
            setIniUInt(IniKey::Interface, saved.at(2));
        }
        QStringList refreshedWith;
        // The hook records the link at each refresh and still returns the virtual entries, so the
        // list is built as usual.
        setSerialCatalogue([&] {
            refreshedWith << bootParam.interfaceName;
            return VirtualSerialCatalogue::entries();
        });
        auto w = makeWindow();
        // The whole construction cascade must produce exactly this sequence, with no run left out
        // or added.
        QCOMPARE(refreshedWith, links);
    }

    void flagsAreRestoredAfterTheDeviceListIsBuilt()
    {
        plugHid("/dev/hidraw1", 0x8888, 0x0001, "With Serial", "Zenquor", "SN01");
        // The one-character serial is dropped while the filter is on.
        plugHid("/dev/hidraw2", 0x8888, 0x0002, "Short Serial", "Zenquor", "1");
        // Saved as off, but the list at construction is built before this value is applied.
        setIniUInt(IniKey::Filter, 0);
        auto w = makeWindow();
        // The list was built with the form's filter; the saved state shows
        // from the next refresh on.
        QVERIFY(!widget<QCheckBox>(w.get(), "checkBox_listFilter")->isChecked());
        QCOMPARE(itemsOf(box(*w, "comboBox_List")), QStringList({"With Serial"}));
        // The refresh uses the restored, unchecked filter, so both devices are listed.
        widget<QPushButton>(w.get(), "pushButton_flush")->click();
        QCOMPARE(itemsOf(box(*w, "comboBox_List")), QStringList({"With Serial", "Short Serial"}));
    }

    void restoredEmptyModelSelectsTheFamilyEngine()
    {
        setIniUInt(IniKey::ChipType, 4); // ZQ380X
        // Model index 50 is past the five models, so the model box has no current item.
        setIniUInt(IniKey::ChipNum, 50);
        auto w = makeWindow();
        QCOMPARE(box(*w, "comboBox_ChipNum")->currentText(), QString());
        // With no model, the family's own engine is selected.
        QCOMPARE(engines.kindOf(w->selectedEngine()), EngineKind::ZQ360X);
        QCOMPARE(box(*w, "comboBox_Interface")->currentText(), QString("USB"));
    }

    void deviceListFilter()
    {
        plugHid("/dev/hidraw1", 0x8888, 0x0001, "With Serial", "Zenquor", "SN01");
        plugHid("/dev/hidraw2", 0x8888, 0x0002, "Short Serial", "Zenquor", "1");
        // An empty serial is dropped by the filter as well.
        plugHid("/dev/hidraw3", 0x8888, 0x0003, "No Serial", "Zenquor", "");
        setIniUInt(IniKey::Filter, 1);

        auto w = makeWindow();
        QCOMPARE(itemsOf(box(*w, "comboBox_List")), QStringList({"With Serial"}));
        widget<QCheckBox>(w.get(), "checkBox_listFilter")->setChecked(false);
        // Takes effect at the next refresh only.
        QCOMPARE(box(*w, "comboBox_List")->count(), 1);
        widget<QPushButton>(w.get(), "pushButton_flush")->click();
        QCOMPARE(itemsOf(box(*w, "comboBox_List")),
                 QStringList({"With Serial", "Short Serial", "No Serial"}));
        // hidDevices follows the rebuilt list and now counts all three devices.
        QCOMPARE(w->hidDevices().size(), 3);
    }

    void laterDevicesAppearAfterARefresh()
    {
        auto w = makeWindow();
        // No devices at start: an empty list and an empty label.
        QCOMPARE(box(*w, "comboBox_List")->count(), 0);
        QCOMPARE(widget<QLabel>(w.get(), "label_usb")->text(), QString());
        plugHid("/dev/hidraw7", 0x5AD7, 0x0100, "Late", "Maker", "S7");
        VirtualSerialCatalogue::addUsbPort("ttyACM0", 0x8888, 0xCDC0);
        // Plugging devices alone does not change the list.
        QCOMPARE(box(*w, "comboBox_List")->count(), 0);
        widget<QPushButton>(w.get(), "pushButton_flush")->click();
        // After the refresh the HID entry comes first and the port after it.
        QCOMPARE(itemsOf(box(*w, "comboBox_List")), QStringList({"Late", "ttyACM0"}));
    }

    void serialLinkListsThePorts()
    {
        plugHid("/dev/hidraw1", 0x8888, 0x0001, "Dongle", "Zenquor", "SN01");
        VirtualSerialCatalogue::addPlainPort("ttyS0");
        VirtualSerialCatalogue::addUsbPort("ttyACM0", 0x8888, 0xCDC0);
        auto w = makeWindow();
        // The label is filled while the USB link is current.
        QVERIFY(!widget<QLabel>(w.get(), "label_usb")->text().isEmpty());

        box(*w, "comboBox_Interface")->setCurrentText("串口");
        // The serial link lists both ports, plain and USB, and no HID entries.
        QCOMPARE(itemsOf(box(*w, "comboBox_List")), QStringList({"ttyS0", "ttyACM0"}));
        // The label and the HID device list are cleared with the link switch.
        QCOMPARE(widget<QLabel>(w.get(), "label_usb")->text(), QString());
        QVERIFY(w->hidDevices().isEmpty());
        // The link change is written into the shared record.
        QCOMPARE(bootParam.interfaceName, QString("串口"));
        // Choosing a port shows no device identity.
        box(*w, "comboBox_List")->setCurrentIndex(1);
        QCOMPARE(widget<QLabel>(w.get(), "label_usb")->text(), QString());
    }

    void usbLabelFormatting_data()
    {
        QTest::addColumn<int>("vid");
        QTest::addColumn<int>("pid");
        QTest::addColumn<QString>("expected");
        // Short ids are padded to four digits: 0xAB becomes 0x00AB and 0x1 becomes 0x0001.
        QTest::newRow("short ids padded")
            << 0xAB << 0x1 << "VID : 0x00AB    PID : 0x0001    Maker Ltd   SN-9";
        // Hex letters are shown in upper case: 0xabcd becomes 0xABCD.
        QTest::newRow("upper-case letters")
            << 0xabcd << 0xfe01 << "VID : 0xABCD    PID : 0xFE01    Maker Ltd   SN-9";
    }

    void usbLabelFormatting()
    {
        QFETCH(int, vid);
        QFETCH(int, pid);
        QFETCH(QString, expected);
        plugHid("/dev/hidraw1", 0x1111, 0x2222, "First", "Other", "S1");
        plugHid("/dev/hidraw2", quint16(vid), quint16(pid), "Second", "Maker Ltd", "SN-9");
        VirtualSerialCatalogue::addUsbPort("ttyACM0", 0x8888, 0xCDC0);
        auto w = makeWindow();
        QLabel *label = widget<QLabel>(w.get(), "label_usb");
        // Fields are separated by four spaces, and manufacturer and serial by three, as in this
        // label for the first entry.
        QCOMPARE(label->text(), QString("VID : 0x1111    PID : 0x2222    Other   S1"));
        // Selecting the second HID entry shows its identity.
        box(*w, "comboBox_List")->setCurrentIndex(1);
        QCOMPARE(label->text(), expected);
        // The boot-mode port entry has no HID identity: the label stays.
        box(*w, "comboBox_List")->setCurrentIndex(2);
        QCOMPARE(box(*w, "comboBox_List")->currentText(), QString("ttyACM0"));
        QCOMPARE(label->text(), expected);
    }

    void everyChoiceFitsItsBox()
    {
        // At the fonts of this system: every family, model, link and baud
        // rate the boxes offer is shown whole.
        auto w = makeWindow();
        // Shown and exposed before measuring, so the sizes come from the laid-out window.
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        QComboBox *family = box(*w, "comboBox_ChipType");
        QStringList cut = itemsCutIn(family) + itemsCutIn(box(*w, "comboBox_baund"));
        // Each family refills the model and link boxes, so each one is measured in turn.
        for (int i = 0; i < family->count(); ++i) {
            family->setCurrentIndex(i);
            cut << itemsCutIn(box(*w, "comboBox_ChipNum"))
                << itemsCutIn(box(*w, "comboBox_Interface"));
        }
        // The same link lists repeat across families, so repeated messages are dropped.
        cut.removeDuplicates();
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join('\n')));
    }

    void statusBarShowsLinkThenUpdateStatus()
    {
        auto w = makeWindow();
        QStatusBar *bar = widget<QStatusBar>(w.get(), "statusbar");
        // The status bar has no size grip.
        QVERIFY(!bar->isSizeGripEnabled());
        auto labels = bar->findChildren<QLabel *>();
        QLabel *link = nullptr;
        // The link label is found by its text; the loop keeps the last label that matches.
        for (QLabel *l : labels) {
            if (l->text().contains("Zenquor Electronics"))
                link = l;
        }
        QVERIFY(link);
        // The label's text contains the kMakerWebAddress constant.
        QVERIFY(link->text().contains(QString::fromLatin1(kMakerWebAddress)));
        // Clicking the link opens it outside the window.
        QVERIFY(link->openExternalLinks());
        QCOMPARE(link->frameStyle(), int(QFrame::Box | QFrame::Sunken));

        // setHttpStatus adds exactly one label to the status bar.
        const int before = bar->findChildren<QLabel *>().size();
        w->setHttpStatus();
        const auto after = bar->findChildren<QLabel *>();
        QCOMPARE(after.size(), before + 1);
        // The new label is found by its object name.
        QLabel *status = w->findChild<QLabel *>("label_httpStatus");
        QVERIFY(status);
        // The status label starts with a single space as its text.
        QCOMPARE(status->text(), QString(" "));
    }
};

QTEST_MAIN(WindowSelectionTest)
#include "tst_window_selection.moc"
