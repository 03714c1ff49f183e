#pragma once

#include "BootInterface.h"
#include "BootParam.h"
#include "EngineSupport.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>

class QTimer;
struct libusb_context;
struct libusb_device_handle;

// Boot engine of the ZQ360X, ZQ3P2X, ZQ3R2X and ZQ380X families (all models
// but ZQ3806X). Reaches the boot loader over a serial port or, after the HID
// boot command (or the libusb HID-to-CDC switch of ZQ3801M), over the chip's
// boot-mode CDC port, then runs the boot protocol on timer ticks (TimeUp)
// and received bytes (ComRead).
class ZQ360Xboot : public QObject, public BootInterface
{
    Q_OBJECT
    Q_INTERFACES(BootInterface)

public:
    explicit ZQ360Xboot(QObject *parent = nullptr);
    ~ZQ360Xboot() override;

    void loadFirmware(QByteArray image) override;
    bool setParameters(BootParam param) override;
    void queryVersion(BootParam param) override;
    void startUpdate() override;
    bool isBusy() const override;

    // The protocol state 0..14 of the current (or last) run.
    static int state();

private slots:
    void TimeUp();
    void ComRead();

private:
    bool turnToCdc(quint16 vid, quint16 pid);
    void releaseUsb();
    QByteArray buildParamFrameA() const;
    QByteArray buildParamFrameB() const;
    bool imageRefused() const;
    void sendFirstCommand();
    void sendDataPacket();
    void verify();
    void succeed();
    void portLost();

    libusb_context *usbContext = nullptr;
    libusb_device_handle *usbHandle = nullptr;
    QElapsedTimer elapsedTimer;
    BootParam param;
    QByteArray image;
    QByteArray loadedImage;
    QByteArray rxBuffer;
    bool hasBoot = false;
    int baseAddress = 0;
    int loadedBase = 0; // the base the image's tag gives, before the boot offset
    int shownSize = 0;
    int blockCount = 0;
    int blockIndex = 0;
    quint32 imageCrc = 0;
    QTimer *timer = nullptr;
    int searchCount = 0;
    int handshakeCount = 0;
    bool handshakeAnswered = false; // state 1: answered, waiting for the late answers
    int unansweredHandshakes = 0;   // handshakes sent whose answer has not arrived yet
    BusyCalls busyCalls;
    ReportSink reports;
};
