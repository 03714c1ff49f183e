#pragma once

#include "BootParam.h"
#include "BootReporter.h"
#include "EngineFactory.h"
#include "HidDeviceEntry.h"
#include "SupportTools.h"

#include <QMainWindow>
#include <QString>
#include <QUrl>
#include <QVector>

#include <functional>

namespace Ui {
class MainWindow;
}
class BootInterface;
class COMPORT;
class HidPort;
class HiddenDeviceCleanup;
class QWidget;

// The program's one parameter record, filled field by field by the main
// window: every field keeps its last value until an operation overwrites it,
// and every engine call gets a copy.
extern BootParam bootParam;

// Everything the window hands to the user's desktop or to a modal dialog. The
// defaults use the real dialogs and services; tests replace single members.
struct WindowSeams
{
    // QFileDialog::getOpenFileName(parent, caption, dir, filter).
    std::function<QString(QWidget *parent, const QString &caption, const QString &dir,
                          const QString &filter)>
        getOpenFileName;
    // QInputDialog::getText(parent, title, label, normal echo, text, &ok):
    // `text` holds the default on entry and the answer on return; false is a
    // cancel.
    std::function<bool(QWidget *parent, const QString &title, const QString &label, QString &text)>
        getText;
    // QDesktopServices::openUrl.
    std::function<bool(const QUrl &url)> openUrl;
    // How the hidden-device cleanup is elevated.
    ElevationOptions cleanupElevation;
    // Where the driver removal's scripts come from.
    ScriptLoader loadRemovalScript = bundledScript;
    // The start of the driver installer (not waited for).
    std::function<bool(const QString &supportDir)> startDriverInstaller;
    // Shows the About dialog modally.
    std::function<void(QWidget *parent)> showAbout;

    static WindowSeams defaults();
};

// The tool's working window: selection of family, model, link and device,
// the operations on the current engine, the engines' report slots, the
// counters and the driver and system tools.
class MainWindow : public QMainWindow, public BootReporter
{
    Q_OBJECT
public:
    // `engineFactory` creates the five engines (the product's when empty).
    explicit MainWindow(QWidget *parent = nullptr, EngineFactory engineFactory = {});
    ~MainWindow() override;

    // Reads the file and hands it to the current engine. False, with a line in
    // the log view, when the file cannot be read, is empty or too large, or
    // the engine is busy; the engine then keeps what it had.
    bool loadBin(const QString &path);

    // No image larger than this is handed to an engine: more than any chip the
    // engines serve can hold.
    static constexpr qint64 kMaxImageSize = 16 * 1024 * 1024;

    // What the selection chose: the engine operations go to, and the HID
    // devices heading the device box.
    BootInterface *selectedEngine() const { return currentEngine; }
    const QVector<HidDeviceEntry> &hidDevices() const { return deviceList; }

    // Delay between a successful USB update and the driver removal.
    int devconDelayMs = 3000;
    WindowSeams seams = WindowSeams::defaults();

public slots:
    void setProgressBarRange(uint min, uint max) override;
    void setProgressBarValue(uint Value) override;
    void setPlainTextEdit(QString text) override;
    void setlineEdit_SIZE(QString str) override;
    void setlineEdit_ChipNum(QString str) override;
    void setlineEdit_CRC(QString str) override;
    void setlineEdit_SoftVer(QString str) override;
    void spinBox_sucessIncrease() override;
    void spinBox_FailIncrease() override;
    void setHttpStatus();
    void isRunDevcon() override;

private slots:
    void runDecon();
    void on_comboBox_ChipType_currentIndexChanged(const QString &arg1);
    void on_pushButton_flush_clicked();
    void on_pushButton_loadFile_clicked();
    void on_pushButton_burn_clicked();
    void on_pushButton_clear_clicked();
    void on_comboBox_Interface_currentTextChanged(const QString &arg1);
    void on_pushButton_clearcnt_clicked();
    void on_action_about_triggered();
    void on_action_shuoming_triggered();
    void on_actionwin_driver_triggered();
    void on_action_openLog_triggered();
    void on_action_devcon_triggered();
    void on_pushButton_query_ver_clicked();
    void on_comboBox_List_currentIndexChanged(int index);
    void on_pushButton_erase_clicked();
    void on_pushButton_restore_clicked();
    void on_action_devcon_all_triggered();
    void hiddenDeviceCleanupFinished(ElevatedStart result);
    void on_comboBox_ChipNum_currentIndexChanged(const QString &arg1);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void createEngines(const EngineFactory &factory);
    void setUpStatusBar();
    void restoreSettings();
    void saveSettings();
    void updateChipUi();

    // The deviceList entry the device box selects on a USB link, or null.
    const HidDeviceEntry *selectedHidEntry() const;
    bool isUsbLink() const;
    // True when an engine holds the transports.
    bool anyEngineBusy() const;
    // True (with a line in the log view) when an engine holds the transports.
    bool refuseWhileBusy();
    // The removal run for a vendor-ID text, logged with `removedText` on success.
    void removeDrivers(const QString &vidText, const QString &removedText);

    Ui::MainWindow *ui;
    HidPort *hidPort = nullptr;
    COMPORT *comPort = nullptr;
    BootInterface *currentEngine = nullptr;
    BootInterface *zq350xEngine = nullptr;
    BootInterface *zq360xEngine = nullptr;
    BootInterface *zq570xEngine = nullptr;
    BootInterface *zq3806xEngine = nullptr;
    BootInterface *zqspiEngine = nullptr;
    QVector<HidDeviceEntry> deviceList;
    // The hidden-device cleanup while it runs beside the window.
    HiddenDeviceCleanup *hiddenDeviceCleanup = nullptr;
    bool closeWhenIdle = false; // a close came while an engine was busy
};
