/*
 * Builds the main window and manages its lifetime. The constructor creates the two transports and
 * the five engines, then fills the family and baud boxes, which runs the selection cascade. It
 * then restores the saved choices and adds the status-bar link. A close is held back while any
 * engine is busy and is retried every 100 ms until the operations end. The report slots are where
 * engines send progress, log lines, chip data and counters. WindowSeams::defaults wires the real
 * dialogs and desktop services, which tests can replace one by one.
 */
#include "MainWindow.h"

#include "COMPORT.h"
#include "HidPort.h"
#include "HiddenDeviceCleanup.h"
#include "MainWindowTexts.h"
#include "Settings.h"
#include "SupportTools.h"
#include "mAbout.h"
#include "ui_MainWindow.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QOperatingSystemVersion>
#include <QStringList>
#include <QTimer>

// Shared with the operation and selection units: the interface slot writes its interfaceName, and
// the operation buttons write the device, chip and option fields before each engine call.
BootParam bootParam;

WindowSeams WindowSeams::defaults()
{
    WindowSeams s;
    s.getOpenFileName = [](QWidget *parent, const QString &caption, const QString &dir,
                           const QString &filter) {
        return QFileDialog::getOpenFileName(parent, caption, dir, filter);
    };
    // The answer replaces text only on OK, so a cancel leaves the caller's default untouched.
    s.getText = [](QWidget *parent, const QString &title, const QString &label, QString &text) {
        bool ok = false;
        const QString answer =
            QInputDialog::getText(parent, title, label, QLineEdit::Normal, text, &ok);
        if (ok)
            text = answer;
        return ok;
    };
    s.openUrl = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
    // The global-scope qualifier reaches the free function rather than the WindowSeams member of
    // the same name that this lambda is being assigned to.
    s.startDriverInstaller = [](const QString &supportDir) {
        return ::startDriverInstaller(supportDir);
    };
    // The dialog lives on the stack and exec blocks until it closes; the parent argument is not
    // used.
    s.showAbout = [](QWidget *) {
        mAbout about;
        about.setWindowTitle(QStringLiteral("关于"));
        about.exec();
    };
    return s;
}

namespace {
// Saved and restored by index, so inserting or reordering a family shifts saved selections;
// updateChipUi compares against these exact texts.
const QStringList chipFamilyList = {"ZQ350X", "ZQ360X", "ZQ3P2X", "ZQ3R2X",
                                    "ZQ380X", "ZQ570X", "ZQ460X", "ZQSPI"};
// Also stored by index; the burn and restore handlers read the chosen text back with toInt.
const QStringList baudRateList = {"115200", "128000", "230400", "460800", "921600"};
} // namespace

MainWindow::MainWindow(QWidget *parent, EngineFactory engineFactory)
    : QMainWindow(parent)
    , ui(new Ui::MainWindow)
{
    ui->setupUi(this);
    ui->label_usb->clear();

    // Created before the boxes are filled, because filling the family box runs the device-list
    // refresh, which reads comPort or hidPort.
    hidPort = new HidPort(this);
    comPort = new COMPORT(this);
    // An empty factory falls back to the product's engines, and createEngines replaces anything a
    // factory cannot serve, so none of the five pointers is null.
    createEngines(engineFactory ? engineFactory : EngineFactory(createProductEngine));
    // Only a starting value; the cascade run by the family box below sets the engine for the first
    // family.
    currentEngine = zq350xEngine;

    // The box is empty, so its first family becomes current and the whole
    // selection cascade runs once for it.
    ui->comboBox_ChipType->addItems(chipFamilyList);
    ui->comboBox_ChipType->setStyleSheet(
        "QComboBox QAbstractItemView::item {min-height: 50px; min-width:60px;}");
    ui->comboBox_baund->addItems(baudRateList);

    // Runs after the boxes are filled so the saved indexes land on existing items; a changed
    // family or interface index reruns its cascade.
    restoreSettings();
    setUpStatusBar();

    const QOperatingSystemVersion os = QOperatingSystemVersion::current();
    // Windows 8.1 and earlier get the driver-install hint in the log view at startup.
    if (os.type() == QOperatingSystemVersion::Windows && os <= QOperatingSystemVersion::Windows8_1)
        setPlainTextEdit(QString::fromUtf8(WindowText::firstUseHint));
}

MainWindow::~MainWindow()
{
    // A cleanup still running is stopped before the window it reports to goes.
    delete hiddenDeviceCleanup;
    // The engines go before the transports they use: an engine whose job
    // still runs on a worker thread waits for it when it is deleted.
    for (BootInterface *engine :
         {zq350xEngine, zq360xEngine, zq570xEngine, zq3806xEngine, zqspiEngine})
        delete dynamic_cast<QObject *>(engine);
    delete ui;
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // A running operation keeps the window (and the transports it owns) until
    // it has ended; then the window closes by itself.
    if (!anyEngineBusy()) {
        QMainWindow::closeEvent(event);
        return;
    }
    // Ignoring keeps the window open; each single-shot close runs this handler again until no
    // engine is busy.
    event->ignore();
    // The flag makes the hint appear once, however many retries follow.
    if (!closeWhenIdle) {
        closeWhenIdle = true;
        setPlainTextEdit(QString::fromUtf8(WindowText::closeWhenIdle));
    }
    QTimer::singleShot(100, this, &MainWindow::close);
}

void MainWindow::restoreSettings()
{
    // Indexes are stored unsigned: the -1 of an empty box comes back as -1
    // (no selection), and so does any index beyond the list.
    ui->comboBox_ChipType->setCurrentIndex(int(getIniUInt(IniKey::ChipType)));
    ui->comboBox_ChipNum->setCurrentIndex(int(getIniUInt(IniKey::ChipNum)));
    ui->comboBox_Interface->setCurrentIndex(int(getIniUInt(IniKey::Interface)));
    ui->comboBox_baund->setCurrentIndex(int(getIniUInt(IniKey::Baund)));
    ui->checkBox_listFilter->setChecked(getIniUInt(IniKey::Filter) != 0);
    ui->checkBox_compareChip->setChecked(getIniUInt(IniKey::CompareChip) != 0);
    ui->checkBox_erase_all->setChecked(getIniUInt(IniKey::Erase) != 0);
    ui->checkBox_devcon->setChecked(getIniUInt(IniKey::DevconEn) != 0);
}

void MainWindow::saveSettings()
{
    // Called after a burn or a version query is handed to the engine; the checkboxes are stored as
    // 0 or 1.
    setIniUInt(IniKey::ChipType, uint(ui->comboBox_ChipType->currentIndex()));
    setIniUInt(IniKey::ChipNum, uint(ui->comboBox_ChipNum->currentIndex()));
    setIniUInt(IniKey::Interface, uint(ui->comboBox_Interface->currentIndex()));
    setIniUInt(IniKey::Baund, uint(ui->comboBox_baund->currentIndex()));
    setIniUInt(IniKey::Filter, ui->checkBox_listFilter->isChecked() ? 1 : 0);
    setIniUInt(IniKey::CompareChip, ui->checkBox_compareChip->isChecked() ? 1 : 0);
    setIniUInt(IniKey::Erase, ui->checkBox_erase_all->isChecked() ? 1 : 0);
    setIniUInt(IniKey::DevconEn, ui->checkBox_devcon->isChecked() ? 1 : 0);
}

void MainWindow::on_action_about_triggered()
{
    if (seams.showAbout)
        seams.showAbout(this);
}

// --- Report slots: the engines' only way to the user -----------------------

void MainWindow::setProgressBarRange(uint min, uint max)
{
    // Engines report unsigned bounds, which are cast to the int range that QProgressBar takes.
    ui->progressBar->setRange(int(min), int(max));
}

void MainWindow::setProgressBarValue(uint Value) { ui->progressBar->setValue(int(Value)); }

void MainWindow::setPlainTextEdit(QString text)
{
    ui->plainTextEdit->update();
    // Text containing "font color" is appended as HTML so that engines can colour lines; an empty
    // string clears the view instead of adding a blank line.
    if (text.contains(QLatin1String("font color")))
        ui->plainTextEdit->appendHtml(text);
    else if (!text.isEmpty())
        ui->plainTextEdit->appendPlainText(text);
    else
        ui->plainTextEdit->clear();
    // Caps the view at 50 blocks, so the oldest lines are dropped as new ones arrive.
    ui->plainTextEdit->document()->setMaximumBlockCount(50);
}

void MainWindow::setlineEdit_SIZE(QString str) { ui->lineEdit_SIZE->setText(str); }

void MainWindow::setlineEdit_ChipNum(QString str) { ui->lineEdit_ChipNum->setText(str); }

void MainWindow::setlineEdit_CRC(QString str) { ui->lineEdit_CRC->setText(str); }

void MainWindow::setlineEdit_SoftVer(QString str) { ui->lineEdit_soft_ver->setText(str); }

void MainWindow::spinBox_sucessIncrease()
{
    // One more finished burn per engine report; only the clear-counters button resets it.
    ui->spinBox_sucess->setValue(ui->spinBox_sucess->value() + 1);
}

void MainWindow::spinBox_FailIncrease()
{
    ui->spinBox_Fail->setValue(ui->spinBox_Fail->value() + 1);
}

void MainWindow::on_pushButton_clear_clicked() { ui->plainTextEdit->clear(); }

void MainWindow::on_pushButton_clearcnt_clicked()
{
    ui->spinBox_sucess->setValue(0);
    ui->spinBox_Fail->setValue(0);
}
