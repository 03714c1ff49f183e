/*
 * Keeps the window's choices consistent. Picking a family refills the model box, and picking
 * either a family or a model runs updateChipUi. That method chooses the current engine, shows the
 * controls the family uses and refills the interface box. Each interface change adjusts the
 * link-dependent controls, records the link in bootParam and rebuilds the device list. On a USB
 * link the list starts with the HID devices, in deviceList order, followed by boot-mode serial
 * ports. So a box index below deviceList.size() is a HID device and any higher index is a port
 * name.
 */
#include "BootModeIds.h"
#include "COMPORT.h"
#include "HidPort.h"
#include "MainWindow.h"
#include "SerialCatalogue.h"
#include "ui_MainWindow.h"

#include <QStringList>

namespace {
// Links are tested with contains("USB"), so USB, USB_CDC and USB_HID all count as USB links.
const QStringList interfaceList = {"USB", "串口"};
const QStringList interfaceListCdcHid = {"USB_CDC", "串口", "USB_HID"};

// Models offered for each family; ZQSPI has none.
QStringList modelListOf(const QString &family)
{
    // Looked up linearly; a family missing from the table, such as ZQSPI, gets an empty list.
    static const QList<QPair<QString, QStringList>> modelListByFamily = {
        {"ZQ350X", {"ZQ3500", "ZQ3501", "ZQ3503N", "ZQ3506"}},
        {"ZQ360X", {"ZQ3600", "ZQ3601", "ZQ3601L", "ZQ3600S"}},
        {"ZQ3P2X", {"ZQ3P20", "ZQ3P22"}},
        {"ZQ3R2X", {"ZQ3R20", "ZQ3R21", "ZQ3R22", "ZQ82066"}},
        {"ZQ380X", {"ZQ3801H", "ZQ3801M", "ZQ3804S", "ZQ3805H", "ZQ3806X"}},
        {"ZQ570X", {"ZQ5700"}},
        {"ZQ460X", {"ZQ4602"}},
    };
    for (const auto &row : modelListByFamily) {
        if (row.first == family)
            return row.second;
    }
    return {};
}
} // namespace

bool MainWindow::isUsbLink() const
{
    return ui->comboBox_Interface->currentText().contains(QLatin1String("USB"));
}

const HidDeviceEntry *MainWindow::selectedHidEntry() const
{
    if (!isUsbLink())
        return nullptr;
    // Indexes past the HID entries belong to the boot-mode ports appended after them, so they
    // yield null, as does -1 for an empty box.
    const int index = ui->comboBox_List->currentIndex();
    if (index < 0 || index >= deviceList.size())
        return nullptr;
    return &deviceList.at(index);
}

void MainWindow::on_comboBox_ChipType_currentIndexChanged(const QString &arg1)
{
    // Blocked so that the clear and refill do not run updateChipUi for intermediate states; the
    // single call below runs once for the new first model.
    ui->comboBox_ChipNum->blockSignals(true);
    ui->comboBox_ChipNum->clear();
    ui->comboBox_ChipNum->addItems(modelListOf(arg1));
    ui->comboBox_ChipNum->blockSignals(false);
    updateChipUi();
}

void MainWindow::on_comboBox_ChipNum_currentIndexChanged(const QString &arg1)
{
    Q_UNUSED(arg1)
    updateChipUi();
}

void MainWindow::updateChipUi()
{
    const QString family = ui->comboBox_ChipType->currentText();
    const QString model = ui->comboBox_ChipNum->currentText();
    QStringList interfaces = interfaceList;

    // Every control is first reset to a common baseline and each family then shows its extras, so
    // nothing shown for the previous family remains.
    ui->label_ChipNum->show();
    ui->comboBox_ChipNum->show();
    ui->checkBox_devcon->show();
    ui->pushButton_burn->show();
    ui->checkBox_compareChip->hide();
    ui->checkBox_erase_all->hide();
    ui->checkBox_zqspi_test->hide();
    ui->pushButton_query_ver->hide();
    ui->pushButton_erase->hide();
    ui->pushButton_restore->hide();

    if (family == QLatin1String("ZQ350X")) {
        currentEngine = zq350xEngine;
        ui->checkBox_erase_all->show();
        ui->pushButton_query_ver->show();
    } else if (family == QLatin1String("ZQ360X") || family == QLatin1String("ZQ3P2X") ||
               family == QLatin1String("ZQ3R2X")) {
        currentEngine = zq360xEngine;
        ui->checkBox_erase_all->show();
        ui->pushButton_query_ver->show();
    } else if (family == QLatin1String("ZQ380X")) {
        // Only model ZQ3806X has its own engine and offers USB_CDC and USB_HID; the other ZQ380X
        // models go to the ZQ360X engine with plain USB and serial.
        if (model == QLatin1String("ZQ3806X")) {
            currentEngine = zq3806xEngine;
            interfaces = interfaceListCdcHid;
        } else {
            currentEngine = zq360xEngine;
        }
        ui->checkBox_erase_all->show();
        ui->pushButton_query_ver->show();
    } else if (family == QLatin1String("ZQ570X") || family == QLatin1String("ZQ460X")) {
        // ZQ460X shares the ZQ570X engine and its compare-chip option.
        currentEngine = zq570xEngine;
        ui->checkBox_compareChip->show();
        ui->checkBox_erase_all->show();
    } else if (family == QLatin1String("ZQSPI")) {
        // ZQSPI has no models, so the model label and box are hidden and the model text stays
        // empty.
        currentEngine = zqspiEngine;
        ui->pushButton_query_ver->show();
        ui->pushButton_restore->show();
        ui->label_ChipNum->hide();
        ui->comboBox_ChipNum->hide();
    }

    // Not blocked on purpose: clearing runs the interface slot with an empty
    // text, appending runs it with the first interface, which settles the
    // link-dependent controls and the device list.
    ui->comboBox_Interface->clear();
    ui->comboBox_Interface->addItems(interfaces);
}

void MainWindow::on_comboBox_Interface_currentTextChanged(const QString &arg1)
{
    // For ZQSPI the link also decides which operations are offered: on a serial link only restore
    // stays visible.
    const bool spi = ui->comboBox_ChipType->currentText() == QLatin1String("ZQSPI");
    if (arg1.contains(QLatin1String("USB"))) {
        ui->label_baund->hide();
        ui->comboBox_baund->hide();
        ui->checkBox_devcon->show();
        ui->pushButton_query_ver->show();
        if (spi) {
            ui->pushButton_restore->show();
            ui->pushButton_erase->show();
            ui->pushButton_burn->show();
            ui->checkBox_erase_all->show();
            ui->checkBox_zqspi_test->show();
        }
    } else {
        ui->label_baund->show();
        ui->comboBox_baund->show();
        ui->checkBox_devcon->hide();
        ui->pushButton_query_ver->hide();
        if (spi) {
            ui->pushButton_restore->show();
            ui->pushButton_erase->hide();
            ui->pushButton_burn->hide();
            ui->checkBox_erase_all->hide();
            ui->checkBox_zqspi_test->hide();
        }
    }
    // The empty text seen while updateChipUi clears the box is stored too, and is overwritten as
    // soon as the first interface is added.
    bootParam.interfaceName = arg1;
    on_pushButton_flush_clicked();
}

void MainWindow::on_pushButton_flush_clicked()
{
    // Signals stay blocked during the rebuild; the USB label is filled by a direct call below
    // instead.
    ui->comboBox_List->blockSignals(true);
    ui->comboBox_List->clear();
    ui->label_usb->clear();
    deviceList.clear();

    if (!isUsbLink()) {
        ui->comboBox_List->addItems(comPort->portNames());
    } else {
        const QList<HidDeviceEntry> found =
            hidPort->enumerateDevices(0, ui->checkBox_listFilter->isChecked());
        deviceList = found.toVector();
        for (const HidDeviceEntry &entry : qAsConst(deviceList))
            ui->comboBox_List->addItem(entry.product);
        // Boot-mode ports have no HID entry; they follow the HID devices.
        for (const SerialPortEntry &port : listSerialPorts()) {
            // Only ports with the boot-mode vendor and product ids are appended; other serial
            // ports are left out on a USB link.
            if (port.hasIds(kBootCdcVid, kBootCdcPid))
                ui->comboBox_List->addItem(port.name);
        }
        // Because signals are blocked, the label for the first HID device is set by calling the
        // slot directly.
        if (!deviceList.isEmpty())
            on_comboBox_List_currentIndexChanged(ui->comboBox_List->currentIndex());
    }
    ui->comboBox_List->blockSignals(false);
}

void MainWindow::on_comboBox_List_currentIndexChanged(int index)
{
    // Serial links and the port entries past deviceList leave the label as the refresh cleared it.
    if (!isUsbLink() || index < 0 || index >= deviceList.size())
        return;
    const HidDeviceEntry &entry = deviceList.at(index);
    // Pads to four uppercase hex digits, e.g. 0x1a2b becomes "1A2B" and 0x5 becomes "0005".
    const auto hex4 = [](quint16 id) {
        return QStringLiteral("%1").arg(id, 4, 16, QLatin1Char('0')).toUpper();
    };
    ui->label_usb->setText(
        QStringLiteral("VID : 0x%1    PID : 0x%2    %3   %4")
            .arg(hex4(entry.vid), hex4(entry.pid), entry.manufacturer, entry.serial));
}
