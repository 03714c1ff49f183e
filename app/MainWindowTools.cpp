#include "GuardedFolder.h"
#include "HiddenDeviceCleanup.h"
#include "MainWindow.h"
#include "MainWindowTexts.h"
#include "ScratchFolder.h"
#include "Settings.h"
#include "SupportTools.h"
#include "ui_MainWindow.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <QUrl>

void MainWindow::isRunDevcon()
{
    if (!ui->checkBox_devcon->isChecked() || !isUsbLink())
        return;
    setPlainTextEdit(QString::fromUtf8(WindowText::prepareRemoval));
    // Each success schedules its own run; the engine's success handling goes
    // on at once.
    QTimer::singleShot(devconDelayMs, this, &MainWindow::runDecon);
}

void MainWindow::runDecon()
{
    const int index = ui->comboBox_List->currentIndex();
    if (index < 0 || index >= deviceList.size())
        return;
    const QString vidText = QString::number(deviceList.at(index).vid, 16).toUpper();
    setPlainTextEdit(QStringLiteral("VID : 0x") + vidText);
    if (vidText.size() < 4) {
        setPlainTextEdit(QString::fromUtf8(WindowText::vidFormatError));
        return;
    }
    removeDrivers(vidText, QString::fromUtf8(WindowText::removedReplug));
}

void MainWindow::removeDrivers(const QString &vidText, const QString &removedText)
{
    // Unbinding drivers under a running job would pull its device away.
    if (anyEngineBusy()) {
        setPlainTextEdit(QString::fromUtf8(WindowText::removalSkippedWhileBusy));
        return;
    }
    switch (removeDriversByVendor(vidText, this, seams.loadRemovalScript)) {
    case RemovalOutcome::Removed:
        setPlainTextEdit(removedText);
        break;
    case RemovalOutcome::NothingFound:
        setPlainTextEdit(QString::fromUtf8(WindowText::nothingFound));
        break;
    case RemovalOutcome::Failed:
        setPlainTextEdit(QString::fromUtf8(WindowText::removalFailed));
        break;
    }
}

void MainWindow::on_action_devcon_triggered()
{
    QString text = getIniString(IniKey::DevconVID);
    if (!seams.getText(this, QStringLiteral("卸载"), QStringLiteral("请输入要卸载的VID"), text))
        return;
    if (!isValidVendorIdText(text)) {
        setPlainTextEdit(QString::fromUtf8(WindowText::badVendorId));
        return;
    }
    setIniString(IniKey::DevconVID, text);
    removeDrivers(text, QString::fromUtf8(WindowText::removed));
}

void MainWindow::on_action_devcon_all_triggered()
{
    // One cleanup at a time; its menu entry is off while it runs.
    if (hiddenDeviceCleanup)
        return;
    // Its device re-evaluation would reach the link of a running job.
    if (refuseWhileBusy())
        return;
    hiddenDeviceCleanup = new HiddenDeviceCleanup(seams.cleanupElevation, this);
    connect(hiddenDeviceCleanup, &HiddenDeviceCleanup::finished, this,
            &MainWindow::hiddenDeviceCleanupFinished);
    ui->action_devcon_all->setEnabled(false);
    // The window goes on at once; the consent dialog and the cleanup run
    // beside it, and the result line follows when they end.
    hiddenDeviceCleanup->start();
}

void MainWindow::hiddenDeviceCleanupFinished(ElevatedStart result)
{
    hiddenDeviceCleanup->deleteLater();
    hiddenDeviceCleanup = nullptr;
    ui->action_devcon_all->setEnabled(true);
    if (result.accepted)
        setPlainTextEdit(QString::fromUtf8(WindowText::cleanupStarted));
    else
        setPlainTextEdit(QString::fromUtf8(WindowText::cleanupFailed) +
                         QString::number(result.error));
}

void MainWindow::on_actionwin_driver_triggered() { seams.startDriverInstaller(resourceDir); }

namespace {

// A manual is far smaller; a file far larger is not one.
constexpr qint64 kMaxManualSize = 64 * 1024 * 1024;

// The manual to open, always a copy in the tool's private scratch folder: the desktop's opener
// is another program (root's, possibly) that picks what runs by what the file holds and reads
// it later, by its path. The copy holds the support folder's manual when nobody else could have
// put it there (checked on the file as it was read); otherwise, and when it is missing, the
// bundle's own. Empty when no copy could be made.
QString manualToOpen()
{
    const QString name = QStringLiteral("readme.pdf");
    const GuardedFolder support(resourceDir);
    FileRead manual = support.read(name, kMaxManualSize);
    if (manual.status != FileReadStatus::Ok || !manual.isPrivate || !support.isPrivate()) {
        QFile bundled(QStringLiteral(":/res/doc.pdf"));
        if (!bundled.open(QIODevice::ReadOnly))
            return QString();
        manual.bytes = bundled.readAll();
    }
    const QString scratch = privateScratchFolder();
    if (scratch.isEmpty() || !GuardedFolder(scratch).replaceFile(name, manual.bytes))
        return QString();
    return scratch + QLatin1Char('/') + name;
}

} // namespace

void MainWindow::on_action_shuoming_triggered()
{
    const QString manual = manualToOpen();
    if (manual.isEmpty()) {
        ui->plainTextEdit->appendPlainText(QString::fromUtf8(WindowText::manualNotOpened));
        return;
    }
    // Absolute: the desktop opener does not take "file:./zqRES/.." for a file.
    seams.openUrl(QUrl::fromLocalFile(QFileInfo(manual).absoluteFilePath()));
}

void MainWindow::on_action_openLog_triggered()
{
    QString folder = QCoreApplication::applicationFilePath();
    folder = folder.left(folder.lastIndexOf(QLatin1Char('/'))) + QStringLiteral("/Log");
    // The desktop's opener starts a viewer without looking at the folder, so
    // a missing folder is caught here. A local-file URL keeps characters such
    // as '#' in the path from being read as URL syntax.
    if (!QDir(folder).exists() || !seams.openUrl(QUrl::fromLocalFile(folder)))
        ui->plainTextEdit->appendPlainText(QString::fromUtf8(WindowText::folderNotFound));
}
