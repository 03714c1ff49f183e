#include "MainWindow.h"
#include "MainWindowTexts.h"
#include "Settings.h"
#include "ui_MainWindow.h"

#include "GuardedFolder.h"


bool MainWindow::anyEngineBusy() const
{
    for (const BootInterface *engine :
         {zq350xEngine, zq360xEngine, zq570xEngine, zq3806xEngine, zqspiEngine}) {
        if (engine->isBusy())
            return true;
    }
    return false;
}

bool MainWindow::refuseWhileBusy()
{
    // The transports have no locks: while one engine runs, nothing else may
    // reach them, whichever engine would be asked.
    if (!anyEngineBusy())
        return false;
    setPlainTextEdit(QString::fromUtf8(WindowText::busy));
    return true;
}

bool MainWindow::loadBin(const QString &path)
{
    const auto refuse = [this](const char *text) {
        ui->plainTextEdit->appendPlainText(QString::fromUtf8(text));
        return false;
    };

    // Only a regular file is read, and opening it never waits: a FIFO or a device put in the
    // file's place (also between the choice and a burn, which loads it again) is refused.
    const FileRead read = readRegularFile(path, kMaxImageSize);
    switch (read.status) {
    case FileReadStatus::Ok:
        break;
    case FileReadStatus::NotRegular:
        return refuse(WindowText::fileNotRegular);
    case FileReadStatus::TooLarge:
        return refuse(WindowText::fileTooLarge);
    case FileReadStatus::Missing:
    case FileReadStatus::OpenFailed:
        return refuse(WindowText::openFileFailed);
    case FileReadStatus::ReadFailed:
        return refuse(WindowText::fileReadFailed);
    }
    const QByteArray &image = read.bytes;
    if (image.isEmpty())
        return refuse(WindowText::fileEmpty);
    // A running job may still read the image it was given; a new one waits
    // for the next burn, which loads the file again.
    if (currentEngine->isBusy())
        return refuse(WindowText::fileDeferredWhileBusy);
    currentEngine->loadFirmware(image);
    return true;
}

void MainWindow::on_pushButton_loadFile_clicked()
{
    const QString path = seams.getOpenFileName(this, tr("Open File"), getIniString(IniKey::BinPath),
                                               tr("Bin File(*.bin)"));
    if (path.isEmpty())
        return;
    setIniString(IniKey::BinPath, path);
    ui->lineEdit_Path->setText(path);
    loadBin(path);
}

void MainWindow::on_pushButton_burn_clicked()
{
    if (refuseWhileBusy())
        return;

    if (!isUsbLink()) {
        bootParam.device = ui->comboBox_List->currentText();
    } else if (const HidDeviceEntry *entry = selectedHidEntry()) {
        bootParam.device = entry->path;
        bootParam.hidPath = entry->path;
        bootParam.vid = entry->vid;
        bootParam.pid = entry->pid;
    } else {
        // Every entry after the HID devices is a boot-mode port ("ttyACM.."
        // and the like, no "COM" in the name here), so anything selected will
        // do; an empty list selects nothing.
        const QString port = ui->comboBox_List->currentText();
        if (port.isEmpty()) {
            ui->plainTextEdit->appendPlainText(QString::fromUtf8(WindowText::noValidDevice));
            return;
        }
        bootParam.device = port;
    }

    bootParam.chipNum = ui->comboBox_ChipNum->currentText();
    bootParam.baud = ui->comboBox_baund->currentText().toInt();
    bootParam.eraseAll = ui->checkBox_erase_all->isChecked();
    bootParam.compareChip = ui->checkBox_compareChip->isChecked();
    bootParam.spiFlashRead = ui->checkBox_zqspi_test->isChecked();

    if (!loadBin(ui->lineEdit_Path->text()))
        return;
    if (currentEngine->setParameters(bootParam))
        currentEngine->startUpdate();
    saveSettings();
}

void MainWindow::on_pushButton_query_ver_clicked()
{
    const HidDeviceEntry *entry = selectedHidEntry();
    if (!entry)
        return;
    if (refuseWhileBusy())
        return;
    bootParam.device = entry->path;
    bootParam.chipNum = ui->comboBox_ChipNum->currentText();
    currentEngine->queryVersion(bootParam);
    saveSettings();
}

void MainWindow::on_pushButton_erase_clicked()
{
    const HidDeviceEntry *entry = selectedHidEntry();
    if (!entry)
        return;
    if (refuseWhileBusy())
        return;
    bootParam.device = entry->path;
    currentEngine->eraseFlash(bootParam);
}

void MainWindow::on_pushButton_restore_clicked()
{
    if (currentEngine != zqspiEngine)
        return;
    if (refuseWhileBusy())
        return;
    if (const HidDeviceEntry *entry = selectedHidEntry())
        bootParam.device = entry->path;
    else
        bootParam.device = ui->comboBox_List->currentText();
    bootParam.baud = ui->comboBox_baund->currentText().toInt();
    bootParam.eraseAll = ui->checkBox_erase_all->isChecked();
    bootParam.compareChip = ui->checkBox_compareChip->isChecked();
    // The restore image belongs to the ZQ570X engine, whatever is current.
    zq570xEngine->restoreFlash(bootParam);
}
