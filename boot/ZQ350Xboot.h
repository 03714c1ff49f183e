#pragma once

#include "BootInterface.h"
#include "BootParam.h"
#include "EngineSupport.h"

#include <QByteArray>
#include <QObject>

class QTimer;

// Boot engine of the ZQ350X family (ZQ3500, ZQ3501, ZQ3503N, ZQ3506).
// "USB": after the HID boot command the chip's boot-mode CDC port runs a text
// console; a short key sequence starts its YMODEM-1K receiver, which takes
// the image. "串口": a plain serial port at 115200 baud, sync bytes while the
// chip is reset, then a baud command, the image in 0x8C frames, a closing
// frame and two final commands, each acknowledged by one ACK byte.
// Both run on timer ticks (TimeUp: watchdogs, port search, sync bytes) and
// on received bytes (ComRead, 10 ms after each ready-read).
class ZQ350Xboot : public QObject, public BootInterface
{
    Q_OBJECT
    Q_INTERFACES(BootInterface)

public:
    explicit ZQ350Xboot(QObject *parent = nullptr);

    void loadFirmware(QByteArray image) override;
    bool setParameters(BootParam param) override;
    void startUpdate() override;
    void queryVersion(BootParam param) override;
    bool isBusy() const override;

    // The protocol states of the current (or last) run: "USB" 0..10,
    // "串口" 0..6.
    static int currentUsbState();
    static int currentUartState();
    // The watchdog of block 0's acknowledgement for an image of `size` bytes:
    // 20 ms per KiB, never less than the 1000 ms of every other step.
    static int headerTimeoutMs(int size);

private slots:
    void TimeUp();
    void ComRead();

private:
    void usbTimeUp();
    void usbComRead();
    void uartTimeUp();
    void uartComRead();
    bool startUsbLink();
    bool passesFlashBootCheck();
    void sendUsbStep(const QByteArray &bytes, int nextState, int timeoutMs);
    void sendDataBlock(int index);
    void uartStep(const QByteArray &bytes, int nextState);
    void portLost();

    BootParam param;
    QByteArray image;
    QByteArray rxBuffer;
    int blockCount = 0;
    int blockIndex = 0;
    QTimer *timer = nullptr;
    int searchCount = 0;
    int syncCount = 0;
    // "串口": the answers to sync bytes received so far; after the first the
    // baud command waits until those still on their way are in.
    int syncAnswers = 0;
    BusyCalls busyCalls;
    ReportSink reports;
};
