#pragma once

#include "BootInterface.h"
#include "BootParam.h"
#include "EngineSupport.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>

class QSerialPort;
class QTimer;

// Boot engine of the model ZQ3806X. Reaches the chip's boot loader over its
// USB CDC port ("USB_CDC"), a serial port of its own ("串口") or USB HID
// reports through HidPort ("USB_HID"); on the USB links it first restarts a
// chip running its application as the boot-mode device 5AD7:FFF8. A 5 ms
// tick (boot_run) drives the protocol: sync, chip-model check, link
// parameters and baud switch, 1 KiB frames, the closing frame, the MD5 digest
// check and the reset. Unlike the other engines it reports only through the
// ui_ signals, which the main window connects to its report slots.
class zq3806xboot : public QObject, public BootInterface
{
    Q_OBJECT
    Q_INTERFACES(BootInterface)

public:
    explicit zq3806xboot(QObject *parent = nullptr);

    void loadFirmware(QByteArray image) override;
    bool setParameters(BootParam param) override;
    void queryVersion(BootParam param) override;
    void startUpdate() override;
    bool isBusy() const override;

    // The state of the machine; its numbers enter the progress value.
    enum State {
        SearchSerialPort = 1,
        SearchHidDevice = 2,
        Sync = 3,
        SyncReply = 4,
        ChipQuery = 5,
        ChipReply = 6,
        Parameters = 7,
        ParametersReply = 8,
        ClockSwitch = 9,
        ClockSwitchReply = 10,
        BaudSwitch = 11,
        BaudSwitchReply = 12,
        DownloadStart = 19,
        DownloadStartReply = 20,
        SendFrame = 21,
        FrameReply = 22,
        DownloadStop = 23,
        DownloadStopReply = 24,
        DigestRequest = 25,
        DigestReply = 26,
        Reset = 27,
        ResetReply = 28,
        Failed = 29,
        Succeeded = 30,
    };
    int currentState() const { return state; }

signals:
    void ui_setlineEdit_CRC(QString str);
    void ui_setlineEdit_SIZE(QString str);
    void ui_setlineEdit_ChipNum(QString str);
    void ui_setlineEdit_SoftVer(QString str);
    void ui_setPlainTextEdit(QString text);
    void ui_setProgressBarRange(uint min, uint max);
    void ui_setProgressBarValue(uint Value);
    void ui_spinBox_sucessIncrease();
    void ui_spinBox_FailIncrease();
    void ui_isRunDevcon();

private slots:
    void boot_run();

private:
    void sendBytes(const QByteArray &data);
    QByteArray receiveBytes();
    QByteArray buildParamFrame(int baud) const;
    QByteArray buildChecksumRequest(int imageSize) const;

    bool startLink();
    bool switchToBootDevice(const QString &searchText, const QString &failedText,
                            const QString &switchedText);
    // Counts a search; after the last one logs `line` and fails the update.
    bool searchGivenUp(const QString &line);
    void searchSerialPort();
    void searchHidDevice();
    void checkChipReply();
    void checkDigestReply();
    void digestFailed(const QString &text);
    void accept(int next);
    // A sending state: the frame, its log line, the state that waits for the reply.
    void sendStep(const QByteArray &data, const QString &line, int next);
    // A waiting state: accepts once an OK byte has arrived.
    void acceptOnOk(int next);
    void succeed();
    void fail();
    void linkLost();
    bool onHidLink() const;

    QTimer *timer = nullptr;
    QSerialPort *serialPort = nullptr;
    QElapsedTimer elapsedTimer;
    QByteArray image;
    int state = 0;
    int eraseMode = 0;
    int searchCount = 0;
    int tickCount = 0;
    int tickLimit = 1100;
    BootParam param;
    int blockCount = 0;
    int blockIndex = 0;
    QByteArray rxBuffer;
    bool inTick = false;
    bool lossReported = false;
    BusyCalls busyCalls;
};
