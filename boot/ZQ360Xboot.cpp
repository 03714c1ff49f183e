/*
 * Drives a ZQ360X chip's boot loader to write an image into flash and then restart the chip.
 * loadFirmware reads the image's tags. setParameters fixes the base address and the optional 0xFF
 * fill, and hooks the serial port. startUpdate opens the link: over USB it first turns the device
 * into its boot-mode port and searches for it, while over "串口" it handshakes at once. After that,
 * ComRead advances the file-level bootState on each reply, sending one command per acknowledged
 * step. TimeUp drives the search and handshake repeats, and ends the run when a step's watchdog
 * expires.
 */
#include "ZQ360Xboot.h"

#include "BootGuard.h"
#include "COMPORT.h"
#include "Checksums.h"
#include "HidPort.h"
#include "ZQ360XFrames.h"
#include "logHelper.h"

#include <QSerialPort>
#include <QStringList>
#include <QTimer>
#include <QtEndian>

#include <cstring>
#include <libusb.h>

namespace {

// The protocol state, one for the class (the tool creates one engine).
int bootState = 0;

// These values also count toward progress: bootState + blockIndex out of blockCount + 14. A
// 3-block image therefore reaches 17 of 17 at Done.
enum State {
    SearchBootPort = 0,
    Handshake = 1,
    BootVersion = 2,
    KeyState = 3,
    ChipNumber = 4,
    Parameters = 5,
    Clock = 6,
    NewBaud = 7,
    DownloadStart = 8,
    Data = 9,
    ClosingPacket = 10,
    EndOfData = 11,
    Verification = 12,
    Reset = 13,
    Done = 14,
};

constexpr int kMinImageSize = 16;
// The room for the image is kFlashSize minus the base. With a boot flag that is 0x40000 - 0x8000 =
// 0x38000 bytes; a zq_pavon/zq_yvo image with a boot flag (base 0x10000) gets 0x30000.
constexpr int kFlashSize = 0x40000;
constexpr int kBootOffset = 0x8000;
constexpr int kEraseIndex = 1;
constexpr int kMaxSearches = 100;
// One handshake goes out every 5 ms, and the run gives up after 1000 of them, about five seconds.
constexpr int kMaxHandshakes = 1000;
constexpr int kStepTimeoutMs = 1000;
constexpr int kBaudTimeoutMs = 6000;
constexpr int kHandshakePeriodMs = 5;
constexpr int kSearchPeriodMs = 100;
// After the first handshake answer: how long the line must stay quiet before
// the first command goes out, while answers to handshakes still in flight may
// arrive (a loader that answers every handshake sends them 5 ms apart).
constexpr int kHandshakeSettleMs = 50;
// The handshake and every command up to the clock switch use this rate. param.baud takes over once
// the clock switch is acknowledged.
constexpr int kHandshakeBaud = 57600;

const QString kImageTooShort = QStringLiteral("固件文件无效: 长度不足16字节, 未开始更新");

QString imageTooLargeLine(int size, int base, int room)
{
    return QStringLiteral("固件文件无效: 长度%1字节超出芯片Flash容量 (自地址0x%2起最多%3字节), "
                          "未开始更新")
        .arg(size)
        .arg(QString::number(base, 16).toUpper())
        .arg(room);
}

// A 3-byte VER/KEY answer: acknowledged, byte 2 the sum of bytes 0 and 1.
bool isValueReply(const QByteArray &rx)
{
    // A reply still short of three bytes fails here and waits for more bytes. A buffer longer than
    // three bytes never passes, so its step can only time out.
    return holdsByte(rx, zq360x::kAck) && rx.size() == 3 && quint8(rx[2]) == sum8(bytesOf(rx), 2);
}

quint32 le32At(const QByteArray &b, int offset)
{
    // Reads four bytes from offset. The caller has already checked for at least 10 bytes, which
    // covers offsets 1 and 5.
    return qFromLittleEndian<quint32>(b.constData() + offset);
}

struct VersionRequest
{
    quint32 first;
    quint8 type;
};

// The version request of a model; false for a model without one.
bool versionRequestOf(const QString &chipNum, VersionRequest &req)
{
    auto has = [&](const char *model) { return chipNum.contains(QLatin1String(model)); };
    // ZQ3601L is tested before ZQ3601 because it contains that name and would otherwise get {5,
    // 0x21}. ZQ3600S already matches ZQ3600.
    if (has("ZQ3601L"))
        req = {4, 0x52};
    else if (has("ZQ3600") || has("ZQ3601") || has("ZQ3600S"))
        req = {5, 0x21};
    else if (has("ZQ3P2") || has("ZQ3R2"))
        req = {4, 0x52};
    else if (has("ZQ3801H") || has("ZQ3804S") || has("ZQ3805H"))
        req = {6, 0x52};
    else
        return false;
    return true;
}

} // namespace

ZQ360Xboot::ZQ360Xboot(QObject *parent)
    : QObject(parent)
    , reports(ReportSink::of(parent))
{
    // This one timer serves as the port-search tick, the handshake period and each step's
    // watchdog. isBusy and ComRead treat a running timer as a live run.
    timer = new QTimer(this);
    connect(timer, SIGNAL(timeout()), this, SLOT(TimeUp()));
}

ZQ360Xboot::~ZQ360Xboot() { releaseUsb(); }

int ZQ360Xboot::state() { return bootState; }

bool ZQ360Xboot::isBusy() const { return busyCalls.any() || timer->isActive(); }

void ZQ360Xboot::loadFirmware(QByteArray img)
{
    image = img;
    // loadedImage keeps the unpadded image. setParameters rebuilds image from it, and verify
    // checks the chip's CRC against it.
    loadedImage = img;
    loadedBase = 0;
    baseAddress = 0;
    shownSize = img.size();
    imageCrc = crc32(img);

    reports.chipNum(utf8UpToZero(img, 16, 8));

    const QByteArray tag16 = img.left(16);
    const QByteArray tag9 = img.left(9);
    // The tag in the first 16 bytes (or the first 9) decides where the version string is read.
    if (tag16.contains("ZQ_dwp7e_flash")) {
        reports.softVer(utf8UpToZero(img, 448, 16));
    } else if (tag16.contains("ZQ_gtx5e_flash")) {
        reports.softVer(utf8UpToZero(img, 8212, 16));
    } else if (tag9.contains("ZQ_Marlow")) {
        reports.softVer(utf8UpToZero(img, 4112, 16));
    } else if (tag9.contains("zq_pavon") || tag9.contains("zq_yvo")) {
        reports.softVer(utf8UpToZero(img, 2072, 16));
        // The last 4 bytes carry the image's own checksum.
        imageCrc = crc32(bytesOf(img), std::size_t(qMax(0, img.size() - 4)));
        // These images go to 0x8000 even without a boot flag. The reported size and CRC leave out
        // the last 4 bytes, although those bytes are still written.
        loadedBase = 0x8000;
        baseAddress = loadedBase;
        shownSize = qMax(0, img.size() - 4);
    }

    reports.crc(QString::number(imageCrc, 16));
    reports.size(QString::number(shownSize));
}

bool ZQ360Xboot::setParameters(BootParam p)
{
    param = p;
    // Start from the image as loaded, so that a repeated call neither pads
    // twice nor adds the boot offset twice.
    image = loadedImage;
    // A '1' at byte 15 marks an image that has a boot. It raises the base by 0x8000 and adds the
    // VER/KEY queries and the INF verification to the run.
    hasBoot = image.size() > 15 && image.at(15) == '1';
    baseAddress = loadedBase + (hasBoot ? kBootOffset : 0);
    if (imageRefused())
        return false;
    // The fill ends where the flash ends.
    const int room = kFlashSize - baseAddress;
    // For example, base 0x8000 with a 10000-byte image grows to 0x38000 bytes, which is 224
    // blocks. An image that already fills the room is left as it is.
    if (param.eraseAll && image.size() < room)
        image.append(QByteArray(room - image.size(), char(0xFF)));

    attachSerialPort(this, SLOT(ComRead()), [this] { portLost(); });
    return true;
}

bool ZQ360Xboot::imageRefused() const
{
    if (image.size() < kMinImageSize) {
        reports.log(kImageTooShort);
        return true;
    }
    // Nothing may go past the end of the flash: the chip's 24-bit addresses
    // would wrap into the boot area.
    const int room = kFlashSize - baseAddress;
    if (image.size() > room) {
        reports.log(imageTooLargeLine(image.size(), baseAddress, room));
        return true;
    }
    return false;
}

void ZQ360Xboot::startUpdate()
{
    // Keeps isBusy true until startUpdate returns, including on an early return.
    const BusyCalls::Scope busy(busyCalls);
    if (imageRefused())
        return;
    blockCount = blockCountOf(image.size());
    blockIndex = 0;
    // Bytes a failed run left behind must not answer this run's handshake.
    rxBuffer.clear();
    handshakeAnswered = false;
    reports.progressRange(0, uint(blockCount + 14));

    // Over USB, ZQ3801M is switched by a libusb control transfer and other models by the HID boot
    // command. Both then search every 100 ms for the boot-mode port. Over "串口" the port opens at
    // 57600 and handshakes start at once.
    if (param.interfaceName == QLatin1String("USB")) {
        if (param.chipNum.contains(QLatin1String("ZQ3801M"))) {
            if (!turnToCdc(param.vid, param.pid)) {
                reports.log(QStringLiteral("切换cdc 失败 "));
                return;
            }
        } else {
            HidPort *hid = HidPort::instance();
            if (!hid->openByPath(param.device)) {
                reports.log(QStringLiteral("USB 通信接口打开失败"));
                return;
            }
            if (!hid->switchToBoot()) {
                reports.log(QStringLiteral("切换cdc 失败"));
                return;
            }
        }
        timer->start(kSearchPeriodMs);
        bootState = SearchBootPort;
        searchCount = 0;
        handshakeCount = 0;
    } else if (param.interfaceName == QStringLiteral("串口")) {
        COMPORT *com = COMPORT::instance();
        if (!com->open(param.device)) {
            reports.log(QStringLiteral("串口接口打开失败"));
            return;
        }
        com->setBaudRate(kHandshakeBaud);
        bootState = Handshake;
        timer->start(kHandshakePeriodMs);
        handshakeCount = 0;
    } else {
        reports.log(QStringLiteral("接口错误"));
        return;
    }

    reports.log(QStringLiteral("开始更新固件   请等待！！！"));
    reports.progress(0);
    logHelper::clearLog();
    elapsedTimer.start();
}

void ZQ360Xboot::releaseUsb()
{
    if (usbHandle) {
        libusb_close(usbHandle);
        usbHandle = nullptr;
    }
    if (usbContext) {
        libusb_exit(usbContext);
        usbContext = nullptr;
    }
}

bool ZQ360Xboot::turnToCdc(quint16 vid, quint16 pid)
{
    releaseUsb();
    libusb_init(&usbContext);
    if (usbContext)
        libusb_set_option(usbContext, LIBUSB_OPTION_LOG_LEVEL, LIBUSB_LOG_LEVEL_DEBUG);

    // On any failure below, everything is released before returning false.
    usbHandle = usbContext ? libusb_open_device_with_vid_pid(usbContext, vid, pid) : nullptr;
    if (!usbHandle) {
        reports.log(QStringLiteral("Could not open device"));
        releaseUsb();
        return false;
    }
    // The HID interface is bound to the kernel's HID driver on Linux.
    libusb_set_auto_detach_kernel_driver(usbHandle, 1);
    constexpr int kInterface = 4;
    if (libusb_claim_interface(usbHandle, kInterface) != 0) {
        reports.log(QStringLiteral("Could not claim_interface"));
        releaseUsb();
        return false;
    }

    unsigned char buffer[64] = {};
    buffer[0] = 0x01;
    std::memcpy(buffer + 1, kBootGuardCode, 8);
    // Sends a HID SET_REPORT request (bRequest 9, wValue 0x0201, output report 1) to interface 4
    // with a 1 s time-out. The 64-byte buffer holds report ID 1 followed by the 8-byte
    // kBootGuardCode.
    const int result = libusb_control_transfer(usbHandle, 0x21, 9, 0x0201, kInterface, buffer,
                                               sizeof buffer, 1000);
    // The device restarts as its boot-mode port; releasing may find it gone.
    libusb_release_interface(usbHandle, kInterface);
    if (result < 0) {
        reports.log(QStringLiteral("turn to cdc fail"));
        releaseUsb();
        return false;
    }
    releaseUsb();
    return true;
}

QByteArray ZQ360Xboot::buildParamFrameA() const { return ::buildParamFrameA(param.baud); }

QByteArray ZQ360Xboot::buildParamFrameB() const { return ::buildParamFrameB(param.baud); }

// Without a boot, the VER and KEY queries are skipped. Clearing the buffer drops leftover
// handshake ACKs so they cannot satisfy the next step.
void ZQ360Xboot::sendFirstCommand()
{
    COMPORT *com = COMPORT::instance();
    if (hasBoot) {
        com->write(zq360x::kReadBootVersion);
        bootState = BootVersion;
        reports.log(QStringLiteral("获取boot 版本号"));
    } else {
        com->write(zq360x::kReadChip);
        bootState = ChipNumber;
        reports.log(QStringLiteral("获取芯片型号"));
    }
    timer->start(kStepTimeoutMs);
    rxBuffer.clear();
}

void ZQ360Xboot::sendDataPacket()
{
    // blockIndex counts the packets sent, so it equals blockCount once the last packet is out.
    COMPORT::instance()->write(buildDataPacket(kEraseIndex, blockIndex, baseAddress, image));
    ++blockIndex;
}

void ZQ360Xboot::TimeUp()
{
    switch (bootState) {
    case SearchBootPort:
        // Opened moves the timer to the 5 ms handshake period. NotFound and OpenFailed stop the
        // timer.
        switch (bootPortSearchTick(searchCount, kMaxSearches, reports)) {
        case BootPortSearch::Waiting:
            break;
        case BootPortSearch::Opened:
            bootState = Handshake;
            timer->start(kHandshakePeriodMs);
            break;
        case BootPortSearch::NotFound:
        case BootPortSearch::OpenFailed:
            timer->stop();
            break;
        }
        break;
    case Handshake:
        if (handshakeAnswered) {
            // The line stayed quiet: no more late answers to wait for. Bytes
            // still unread (a busy event loop) are taken first.
            if (COMPORT::instance()->serialPort->bytesAvailable() > 0)
                timer->start(kHandshakeSettleMs);
            else
                sendFirstCommand();
            break;
        }
        COMPORT::instance()->write(zq360x::kHandshake);
        if (++handshakeCount > kMaxHandshakes) {
            reports.log(QStringLiteral("串口 ShakeHand 无应答数据"));
            timer->stop();
        }
        break;
    case Done:
        // Done is reached on the reset's ACK. Success is declared only when the 1 s timer that
        // follows runs out.
        succeed();
        break;
    default:
        // Any other state that reaches its time-out ends the run as failed and logs the state
        // number.
        endRunFailed(timer, reports,
                     {QStringLiteral("更新固件失败  超时"), QString::number(bootState)});
        break;
    }
}

void ZQ360Xboot::portLost()
{
    // Take what arrived before the loss first (the reset's acknowledge of a
    // chip that restarts at once, for instance). A reset that was never
    // acknowledged is not taken for a success: the step's time-out ends the
    // run.
    closeLostPort(
        this, reports, [this] { ComRead(); }, [] { return bootState == Done; });
}

// Stopping the timer makes isBusy false and makes ComRead drop any later bytes.
void ZQ360Xboot::succeed()
{
    timer->stop();
    reports.log(QStringLiteral("更新固件成功   ！！！"));
    reports.log(elapsedLine(elapsedTimer.elapsed()));
    reports.countSuccess();
    reports.runDevcon();
    COMPORT::instance()->close();
}

void ZQ360Xboot::ComRead()
{
    // After an end (a silent one leaves the port open) nothing that arrives
    // starts a step: it is read and dropped.
    if (!timer->isActive()) {
        COMPORT::instance()->serialPort->readAll();
        return;
    }
    if (!readIntoBuffer(rxBuffer))
        return;
    COMPORT *com = COMPORT::instance();

    // Computed once over the whole buffer. Most steps need only an ACK anywhere in it.
    const bool ack = holdsByte(rxBuffer, zq360x::kAck);
    switch (bootState) {
    case SearchBootPort:
    case Done:
        rxBuffer.clear();
        break;
    case Handshake:
        if (!handshakeAnswered && !ack)
            break;
        // The handshakes sent before this answer was read may be answered
        // too, a little later. Their answers are taken here, in this state,
        // so that none lands in the buffer of a later step.
        if (!handshakeAnswered) {
            handshakeAnswered = true;
            unansweredHandshakes = handshakeCount;
        }
        // For example, if four handshakes were sent when the first read holds one ACK, 3 remain
        // unanswered. Two more ACKs leave 1, and the 50 ms settle timer restarts. A quiet expiry
        // then lets TimeUp send the first command.
        unansweredHandshakes -= int(rxBuffer.count(zq360x::kAck));
        rxBuffer.clear();
        if (unansweredHandshakes > 0)
            timer->start(kHandshakeSettleMs);
        else
            sendFirstCommand();
        break;
    case BootVersion:
        if (!isValueReply(rxBuffer))
            break;
        reports.log(QStringLiteral("VER : ") + upperHexByte(quint8(rxBuffer[1])));
        com->write(zq360x::kReadKey);
        timer->start(kStepTimeoutMs);
        bootState = KeyState;
        rxBuffer.clear();
        reports.log(QStringLiteral("获取key状态"));
        break;
    case KeyState:
        if (!isValueReply(rxBuffer))
            break;
        reports.log(QStringLiteral("STATE : ") + upperHexByte(quint8(rxBuffer[1])));
        com->write(zq360x::kReadChip);
        timer->start(kStepTimeoutMs);
        bootState = ChipNumber;
        rxBuffer.clear();
        reports.log(QStringLiteral("获取ChipID"));
        break;
    case ChipNumber:
        // Any bytes at all complete this step. Up to 8 bytes from offset 4 are logged as the chip
        // number.
        reports.log(QStringLiteral("CHP : ") + utf8UpToZero(rxBuffer, 4, 8));
        timer->start(kStepTimeoutMs);
        bootState = Parameters;
        reports.log(QStringLiteral("设置参数"));
        com->write(usesParamFrameB(param.chipNum) ? buildParamFrameB() : buildParamFrameA());
        rxBuffer.clear();
        break;
    case Parameters:
        if (!ack)
            break;
        com->write(zq360x::kSwitchClock);
        timer->start(kStepTimeoutMs);
        bootState = Clock;
        rxBuffer.clear();
        reports.log(QStringLiteral("切换时钟"));
        break;
    case Clock:
        if (!ack)
            break;
        bootState = NewBaud;
        // The port moves to param.baud only after the clock switch's ACK. If the buffer's second
        // byte is also an ACK, NewBaud is skipped and the download start goes out at once.
        com->setBaudRate(param.baud);
        if (rxBuffer.size() >= 2 && rxBuffer[1] == zq360x::kAck) {
            com->write(zq360x::kStartDownload);
            bootState = DownloadStart;
            reports.log(QStringLiteral("下载数据"));
        }
        reports.log(QStringLiteral("切换波特率"));
        timer->start(kBaudTimeoutMs);
        rxBuffer.clear();
        break;
    case NewBaud:
        if (!ack)
            break;
        com->write(zq360x::kStartDownload);
        timer->start(kBaudTimeoutMs);
        bootState = DownloadStart;
        rxBuffer.clear();
        reports.log(QStringLiteral("下载数据"));
        break;
    case DownloadStart:
        if (!ack)
            break;
        sendDataPacket();
        timer->start(kStepTimeoutMs);
        bootState = Data;
        rxBuffer.clear();
        break;
    case Data:
        if (holdsByte(rxBuffer, zq360x::kPacketAccepted)) {
            // Once every packet is sent, the header packet goes out and no new watchdog is
            // started.
            if (blockIndex == blockCount) {
                // The last data packet's time-out goes on for the closing packet.
                com->write(buildHeaderPacket(baseAddress, image));
                bootState = ClosingPacket;
            } else {
                sendDataPacket();
                timer->start(kStepTimeoutMs);
            }
            rxBuffer.clear();
        } else if (holdsByte(rxBuffer, zq360x::kPacketRejected)) {
            reports.log(hasBoot ? QStringLiteral("芯片可能不存在boot")
                                : QStringLiteral("烧录错误,请联系技术人员"));
        }
        break;
    case ClosingPacket:
        if (!holdsByte(rxBuffer, zq360x::kPacketAccepted))
            break;
        com->write(zq360x::kEndOfData);
        timer->start(kStepTimeoutMs);
        bootState = EndOfData;
        rxBuffer.clear();
        reports.log(QStringLiteral("下载数据完成"));
        break;
    case EndOfData:
        if (!ack)
            break;
        // With a boot, the chip is asked for its stored length and CRC before the reset. Without
        // one, it is reset straight away.
        if (hasBoot) {
            com->write(zq360x::kReadInfo);
            bootState = Verification;
            reports.log(QStringLiteral("获取INF"));
        } else {
            bootState = Reset;
            com->write(zq360x::kReset);
            reports.log(QStringLiteral("复位"));
        }
        timer->start(kStepTimeoutMs);
        rxBuffer.clear();
        break;
    case Verification:
        // The INF reply holds an ACK, a 4-byte length at offset 1, a 4-byte CRC at offset 5 and a
        // sum of bytes 0..8 at byte 9. A shorter or failing reply waits for more bytes.
        if (ack && rxBuffer.size() >= 10 && quint8(rxBuffer[9]) == sum8(bytesOf(rxBuffer), 9))
            verify();
        break;
    case Reset:
        if (!ack)
            break;
        bootState = Done;
        rxBuffer.clear();
        timer->start(kStepTimeoutMs);
        break;
    }
    reports.progress(uint(bootState + blockIndex));
}

// The chip's length and CRC must match the unpadded loadedImage, not the fill-padded image that
// was sent. A mismatch is only logged and leaves the run in Verification until the watchdog ends
// it.
void ZQ360Xboot::verify()
{
    const quint32 chipLength = le32At(rxBuffer, 1);
    const quint32 chipCrc = le32At(rxBuffer, 5);
    const quint32 ownCrc = crc32(loadedImage);
    reports.log(QStringLiteral("CRC : ") + upperHex(chipCrc) + QLatin1Char(' ') + upperHex(ownCrc));
    if (chipLength == quint32(loadedImage.size()) && chipCrc == ownCrc) {
        COMPORT::instance()->write(zq360x::kReset);
        bootState = Reset;
        rxBuffer.clear();
        timer->start(kStepTimeoutMs);
        reports.log(QStringLiteral("复位"));
    } else {
        reports.log(QStringLiteral("校验错误"));
    }
}

// Only USB is queried, over HID. The model picks the request, and a read that fails logs nothing.
void ZQ360Xboot::queryVersion(BootParam p)
{
    if (p.interfaceName != QLatin1String("USB"))
        return;
    HidPort *hid = HidPort::instance();
    if (!hid->openByPath(p.device)) {
        reports.log(QStringLiteral("查询版本号失败 :设备无法打开 "));
        return;
    }
    VersionRequest req{};
    if (!versionRequestOf(p.chipNum, req)) {
        reports.log(QStringLiteral("查询版本号失败 : 暂不支持 "));
        return;
    }
    QString text;
    if (hid->readTextByIndex(req.first, req.type, 4, text))
        reports.log(QStringLiteral("版本号 : ") + text);
}
