#pragma once

#include "BootInterface.h"
#include "BootParam.h"
#include "EngineSupport.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>

class QTimer;

// Boot engine of the ZQ570X and ZQ460X families, and the writer of the
// built-in restore image. Reaches the boot loader over a serial port or,
// after the HID boot command, over the chip's boot-mode CDC port; then, on
// 10 ms timer ticks (TimeUp), loads the RAM loader, has the chip confirm its
// MD5, writes the image in 8 KiB packets at 0x180000 with a toggle bit, has
// the chip confirm the flash MD5 and resets it. Every command goes in a
// framed packet (CRC-8 head, CRC-32 payload) and is answered by a status byte.
class ZQ570Xboot : public QObject, public BootInterface
{
    Q_OBJECT
    Q_INTERFACES(BootInterface)

public:
    explicit ZQ570Xboot(QObject *parent = nullptr);

    void loadFirmware(QByteArray image) override;
    bool setParameters(BootParam param) override;
    void startUpdate() override;
    void restoreFlash(BootParam param) override;
    void queryVersion(BootParam param) override;
    bool isBusy() const override;

    // The protocol state of the current (or last) run: 0..25, 27 once ended.
    static int state();
    // How long readReply goes on reading a chip that never pauses.
    static constexpr int kReplyBoundMs = 500;

private slots:
    void TimeUp();

private:
    using SendFn = void (ZQ570Xboot::*)();
    using CheckFn = bool (ZQ570Xboot::*)();

    // A start past the refusal: the link, the timer, the run's first state.
    void start();
    void sendFrame(quint8 control, const QByteArray &payload);
    QByteArray readReply();
    void pause(int ms);
    int runStep(SendFn send, CheckFn check, bool retry);
    int runState();
    int downloadFlash();
    int searchBootPort();
    void succeed();
    void fail();
    void portLost();
    bool refuseWhileBusy();

    void sendHandshake();
    void sendGetChip();
    void sendSetParams();
    void sendSwitchClock();
    void sendRamLoad();
    void sendRamCode();
    void sendDownloadStop();
    void sendRamMd5();
    void sendStart();
    void sendFlashBegin();
    void sendFlashMd5();
    void sendEnd();
    void sendReset();

    bool checkHandshake();
    bool checkChipId();
    bool checkSetParams();
    bool checkSwitchClock();
    bool checkRamLoad();
    bool checkRamPacket();
    bool checkRamStop();
    bool CheckRamCodeAck();
    bool checkStart();
    bool checkFlashBegin();
    bool checkFlashStop();
    bool CheckFlashCodeAck();
    bool checkEnd();
    // Reads a reply and tells whether `status` occurs in it.
    bool replyHolds(char status);

    BootParam param;
    bool usbLink = false;
    int packetCount = 0;
    int packetIndex = 0;
    QTimer *timer = nullptr;
    QElapsedTimer elapsedTimer;
    int searchCount = 0;
    int handshakeRepeats = 0;
    QByteArray ramCode;
    QByteArray image;
    int toggle = 0;
    bool sendNext = true;
    int lostCount = 0;
    int stepResult = 0;
    bool running = false;
    BusyCalls busyCalls;
    bool inTick = false;
    ReportSink reports;
};
