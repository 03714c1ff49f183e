/*
 * Runs a ZQ570X update as a state machine driven by a QTimer. Each TimeUp tick calls runState, and
 * most states go through runStep. A step's first call sends its command and later calls read and
 * check the reply, polling the chip again on failure. The sequence is: reach the boot port,
 * handshake, read the chip ID, set the baud, switch the clock, load and MD5-check a RAM loader,
 * send the image as toggled 8 KiB flash packets, check the flash MD5, then end and reset. The
 * state and the send/check bookkeeping live at file scope. Entry points are refused while a run or
 * an entry call is busy.
 */
#include "ZQ570Xboot.h"

#include "COMPORT.h"
#include "Checksums.h"
#include "HidPort.h"
#include "WaitProcessingEvents.h"
#include "ZQ570XFrames.h"
#include "logHelper.h"

#include <QCoreApplication>
#include <QFile>
#include <QSerialPort>
#include <QTimer>
#include <QtEndian>

namespace {

// The protocol state, one set for the process (the tool creates one engine).
int bootState = 0;
// True means the current step's next runStep call sends; false means it checks. It is put back to
// true whenever a step is done or fails, so each new state starts by sending.
bool sendPending = true;
// Failed checks of the current step; reset whenever a step ends.
quint8 failCount = 0;

// nextState skips the missing numbers. Progress is bootState plus packetIndex, so Ended (27)
// bounds the progress range, and TimeUp runs no step for it.
enum State {
    SearchBootPort = 0,
    Handshake = 1,
    ChipId = 2,
    SetParams = 3,
    SwitchClock = 4,
    RamLoad = 6,
    RamPacket = 13,
    RamStop = 14,
    RamDigest = 15,
    Start = 16,
    FlashBegin = 17,
    FlashData = 18,
    FlashStop = 19,
    FlashDigest = 20,
    End = 24,
    Reset = 25,
    Ended = 27,
};

// Step results.
constexpr int kDone = 0;
constexpr int kPending = 1;
constexpr int kFailed = 2;

constexpr int kTickMs = 10;
constexpr int kSearchPeriodMs = 200;
constexpr int kMaxSearches = 15;
constexpr int kHandshakesUsb = 20;
// With a 10 ms gap after each frame, the 200 serial handshakes of one send take at least 2 s.
constexpr int kHandshakesSerial = 200;
constexpr int kHandshakeGapMs = 10;
constexpr int kClockSwitchMs = 80;
constexpr int kPollGapMs = 10;
// The port starts at this rate; sendSwitchClock moves it to param.baud once the chip has switched
// its clock.
constexpr int kStartBaud = 57600;
// readReply ends once no byte has come for this long.
constexpr int kSilenceMs = 20;
// The 11th failed check of a step fails it; the 21st poll without an
// accepted packet fails the download.
constexpr int kMaxFailedChecks = 10;
constexpr int kMaxLostPolls = 20;
constexpr int kChipIdSize = 8;
constexpr int kMinImageSize = 32;

const char *const kRamCodePath = ":/res/ram_flashload.bin";
const char *const kRestoreImagePath = ":/res/ZQ4602_reset_spi.bin";
const QByteArray kImageTag("ZQM_QQ_V6_flash_");

// SwitchClock 4 goes to RamLoad 6, RamLoad 6 to RamPacket 13, and FlashDigest 20 to End 24; every
// other state goes on to the next number.
int nextState(int state)
{
    switch (state) {
    case SwitchClock:
        return RamLoad;
    case RamLoad:
        return RamPacket;
    case FlashDigest:
        return End;
    default:
        return state + 1;
    }
}

// Only an open failure gives false, and then bytes is left as it was.
bool readFile(const QString &path, QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    bytes = file.readAll();
    file.close();
    return true;
}

} // namespace

ZQ570Xboot::ZQ570Xboot(QObject *parent)
    : QObject(parent)
    , reports(ReportSink::of(parent))
{
    timer = new QTimer(this);
    connect(timer, SIGNAL(timeout()), this, SLOT(TimeUp()));
}

int ZQ570Xboot::state() { return bootState; }

// running covers the timer-driven run, and busyCalls covers entry calls that are still inside and
// processing events.
bool ZQ570Xboot::isBusy() const { return running || busyCalls.any(); }

bool ZQ570Xboot::refuseWhileBusy()
{
    if (!isBusy())
        return false;
    reports.log(QStringLiteral("正在更新固件，请等待本次更新结束后再操作"));
    return true;
}

void ZQ570Xboot::loadFirmware(QByteArray img)
{
    // The running update sends its own copy of the image: keep it whole.
    if (refuseWhileBusy())
        return;
    image = img;
    // The reports show the size, bytes 16..23 in hex and the CRC-32 of the image as loaded, before
    // start overwrites its first 16 bytes.
    reports.size(QString::number(img.size()));
    reports.chipNum(QString::fromLatin1(img.mid(16, kChipIdSize).toHex(' ')));
    reports.crc(QString::number(crc32(img), 16));
}

bool ZQ570Xboot::setParameters(BootParam p)
{
    if (refuseWhileBusy())
        return false;
    param = p;
    // The tag only has to appear somewhere within the first 16 bytes.
    if (!image.left(16).contains(kImageTag)) {
        reports.log(QStringLiteral("bin文件错误"));
        return false;
    }
    if (param.compareChip) {
        const QString model = utf8UpToZero(image, 16, 6);
        if (!param.chipNum.contains(model)) {
            reports.log(param.chipNum + QStringLiteral("  ") + model);
            reports.log(QStringLiteral("选择的芯片型号与bin文件中芯片型号关系错误"));
            return false;
        }
    }
    // Bytes 28..31 must hold the file size, little-endian: a 0x1234-byte image needs 34 12 00 00
    // there. The 32-byte minimum keeps that read inside the image.
    if (image.size() < kMinImageSize ||
        qFromLittleEndian<quint32>(image.constData() + 28) != quint32(image.size())) {
        reports.log(QStringLiteral("文件大小与bin文件中文件大小关系错误"));
        return false;
    }
    return true;
}

void ZQ570Xboot::restoreFlash(BootParam p)
{
    if (refuseWhileBusy())
        return;
    const BusyCalls::Scope busy(busyCalls);
    // The loaded image is replaced by the restore image from the resources, and param is taken
    // only after the read succeeds.
    if (!readFile(QString::fromLatin1(kRestoreImagePath), image) || image.size() < kMinImageSize) {
        reports.log(QStringLiteral("读取出厂固件失败，未开始恢复"));
        return;
    }
    param = p;
    start();
}

void ZQ570Xboot::startUpdate()
{
    if (refuseWhileBusy())
        return;
    // Busy from here: on the serial link start() waits for the boot port's
    // driver while events are processed, before the run is marked.
    const BusyCalls::Scope busy(busyCalls);
    start();
}

void ZQ570Xboot::start()
{
    // The first 16 bytes are replaced below and the flash digest starts
    // behind them: an image without them cannot be sent.
    if (image.size() < zq570x::kTagSize) {
        reports.log(QStringLiteral("bin文件错误"));
        return;
    }
    readFile(QString::fromLatin1(kRamCodePath), ramCode);
    // Padding comes before the size check and the packet count: a 0x30000-byte image becomes
    // 0xA0000 bytes, which is 80 packets.
    if (param.eraseAll)
        image = paddedForEraseAll(image);
    if (!fitsAddressField(image.size())) {
        reports.log(QStringLiteral("固件过大: 超过 %1 字节, 芯片地址无法容纳, 未开始更新")
                        .arg(zq570x::kMaxImageSize));
        return;
    }
    packetCount = packetCountOf(image.size());
    packetIndex = 0;
    toggle = 0;
    // Progress runs up to bootState 27 plus packetCount packets.
    reports.progressRange(0, uint(packetCount + 27));
    reports.progress(0);

    COMPORT *com = COMPORT::instance();
    // This drops every connection of the port's signals, so only the handler below reacts to port
    // errors.
    com->serialPort->disconnect();
    // Queued, so portLost runs from the event loop and not inside the failing port call.
    connect(
        com->serialPort, &QSerialPort::errorOccurred, this,
        [this](QSerialPort::SerialPortError error) {
            if (isPortLoss(error))
                portLost();
        },
        Qt::QueuedConnection);

    // Over USB the HID device is sent to boot mode, and state 0 then looks for its boot port on
    // 200 ms ticks.
    if (param.interfaceName == QLatin1String("USB")) {
        HidPort *hid = HidPort::instance();
        if (!hid->openByPath(param.device)) {
            reports.log(QStringLiteral("USB 通信接口打开失败"));
            return;
        }
        hid->switchToBoot();
        timer->start(kSearchPeriodMs);
        bootState = SearchBootPort;
        searchCount = 0;
        handshakeRepeats = kHandshakesUsb;
        usbLink = true;
    } else if (param.interfaceName == QStringLiteral("串口")) {
        if (!com->open(param.device)) {
            reports.log(QStringLiteral("串口接口打开失败"));
            return;
        }
        // The serial link counts as USB when the opened port is the chip's boot port; this picks
        // the handshake count and linePauseMs's formula.
        usbLink = com->findBootPort() == param.device;
        handshakeRepeats = usbLink ? kHandshakesUsb : kHandshakesSerial;
        if (!usbLink)
            reports.log(QStringLiteral("请复位芯片"));
        timer->start(kTickMs);
        bootState = Handshake;
    } else {
        reports.log(QStringLiteral("接口错误"));
        return;
    }
    // Each early return above leaves running false, so no run is marked.
    running = true;

    reports.log(QStringLiteral("开始更新固件   请等待！！！"));
    com->setBaudRate(kStartBaud);
    stepResult = kDone;
    // The tag check in setParameters must come before this, since the first 16 bytes go out as
    // 0xFF from here on.
    image.replace(0, zq570x::kTagSize, QByteArray(zq570x::kTagSize, char(0xFF)));
    elapsedTimer.start();
    logHelper::clearLog();
}

void ZQ570Xboot::queryVersion(BootParam p)
{
    if (p.interfaceName != QLatin1String("USB"))
        return;
    HidPort *hid = HidPort::instance();
    if (!hid->openByPath(p.device)) {
        reports.log(QStringLiteral("查询版本号失败 :设备无法打开 "));
        return;
    }
    QString text;
    if (hid->readTextByIndex(5, 0x52, 4, text))
        reports.log(QStringLiteral("版本号 : ") + text);
}

void ZQ570Xboot::sendFrame(quint8 control, const QByteArray &payload)
{
    COMPORT *com = COMPORT::instance();
    com->write(buildLinkFrame(control, payload));
    // Hand the frame to the line now: the pause counts from here, and a
    // frame sent just before the port closes still goes out.
    if (com->serialPort->isOpen())
        com->serialPort->flush();
    pause(linePauseMs(payload.size(), usbLink, param.baud));
}

QByteArray ZQ570Xboot::readReply()
{
    // A chip that never pauses must not hold the GUI thread: the read stops
    // at the bound and the step's check decides on what came.
    QSerialPort *port = COMPORT::instance()->serialPort;
    QElapsedTimer clock;
    clock.start();
    // The loop goes on while bytes keep coming within 20 ms of each other, up to kReplyBoundMs in
    // all.
    while (clock.elapsed() < kReplyBoundMs && port->waitForReadyRead(kSilenceMs)) {
    }
    // A port lost and closed under the run reads as silence.
    const QByteArray bytes = port->isOpen() ? port->readAll() : QByteArray();
    logReceived(bytes);
    return bytes;
}

void ZQ570Xboot::pause(int ms)
{
    // The timer is stopped so that no tick fires while the wait processes events. The restart at
    // 10 ms also replaces the 200 ms search period.
    timer->stop();
    waitProcessingEvents(ms);
    timer->start(kTickMs);
}

int ZQ570Xboot::runStep(SendFn send, CheckFn check, bool retry)
{
    // A handshake step, for example, sends on its first tick and returns pending, then checks on
    // each later tick. The 11th failed check fails the step.
    if (sendPending) {
        sendPending = false;
        (this->*send)();
        // A null check ends the step as soon as it has sent; Reset uses this, since the chip
        // restarts.
        if (!check) {
            sendPending = true;
            failCount = 0;
            return kDone;
        }
        return kPending;
    }
    if ((this->*check)()) {
        sendPending = true;
        failCount = 0;
        return kDone;
    }
    if (retry)
        sendFrame(zq570x::kControl, zq570x::kStatusQuery);
    if (++failCount > kMaxFailedChecks) {
        failCount = 0;
        sendPending = true;
        return kFailed;
    }
    return kPending;
}

void ZQ570Xboot::TimeUp()
{
    // findBootPort's wait processes events while the search timer runs on.
    if (inTick)
        return;
    inTick = true;
    // Lets queued events, such as a port-loss report, run before the step.
    QCoreApplication::processEvents();
    if (bootState <= Reset) {
        stepResult = runState();
        if (stepResult == kDone) {
            if (bootState == Reset) {
                succeed();
            } else {
                // Arms downloadFlash to send packet 0 first and clears its lost-poll count.
                if (bootState == FlashBegin) {
                    sendNext = true;
                    lostCount = 0;
                }
                bootState = nextState(bootState);
            }
        }
        // In FlashData (18) with packetIndex 3, for example, progress shows 21.
        reports.progress(uint(bootState + packetIndex));
        if (stepResult == kFailed)
            fail();
    }
    inTick = false;
}

int ZQ570Xboot::runState()
{
    switch (bootState) {
    case SearchBootPort:
        return searchBootPort();
    case Handshake:
        return runStep(&ZQ570Xboot::sendHandshake, &ZQ570Xboot::checkHandshake, true);
    case ChipId:
        return runStep(&ZQ570Xboot::sendGetChip, &ZQ570Xboot::checkChipId, true);
    case SetParams:
        return runStep(&ZQ570Xboot::sendSetParams, &ZQ570Xboot::checkSetParams, true);
    case SwitchClock:
        return runStep(&ZQ570Xboot::sendSwitchClock, &ZQ570Xboot::checkSwitchClock, true);
    case RamLoad:
        return runStep(&ZQ570Xboot::sendRamLoad, &ZQ570Xboot::checkRamLoad, true);
    case RamPacket:
        return runStep(&ZQ570Xboot::sendRamCode, &ZQ570Xboot::checkRamPacket, true);
    case RamStop:
        return runStep(&ZQ570Xboot::sendDownloadStop, &ZQ570Xboot::checkRamStop, true);
    case RamDigest:
        return runStep(&ZQ570Xboot::sendRamMd5, &ZQ570Xboot::CheckRamCodeAck, true);
    case Start:
        return runStep(&ZQ570Xboot::sendStart, &ZQ570Xboot::checkStart, true);
    case FlashBegin:
        return runStep(&ZQ570Xboot::sendFlashBegin, &ZQ570Xboot::checkFlashBegin, true);
    case FlashData:
        return downloadFlash();
    case FlashStop:
        return runStep(&ZQ570Xboot::sendDownloadStop, &ZQ570Xboot::checkFlashStop, true);
    case FlashDigest:
        // The chip computes the digest over the whole image first.
        pause(digestWaitMs(image.size()));
        return runStep(&ZQ570Xboot::sendFlashMd5, &ZQ570Xboot::CheckFlashCodeAck, true);
    case End:
        return runStep(&ZQ570Xboot::sendEnd, &ZQ570Xboot::checkEnd, true);
    case Reset:
        return runStep(&ZQ570Xboot::sendReset, nullptr, true);
    default:
        return kPending; // unused numbers are never reached
    }
}

int ZQ570Xboot::searchBootPort()
{
    switch (bootPortSearchTick(searchCount, kMaxSearches, reports)) {
    case BootPortSearch::Waiting:
        break;
    case BootPortSearch::Opened:
        // Once the port is open, the 200 ms search ticks give way to 10 ms ticks.
        timer->start(kTickMs);
        return kDone;
    case BootPortSearch::NotFound:
    case BootPortSearch::OpenFailed:
        // The run stops without a count: the link never came up.
        timer->stop();
        running = false;
        break;
    }
    return kPending;
}

int ZQ570Xboot::downloadFlash()
{
    // Sends one packet, then polls on each later tick until the chip names a toggle.
    if (sendNext) {
        sendNext = false;
        sendFrame(zq570x::kControl, buildFlashPacket(toggle, packetIndex, image));
        return kPending;
    }
    pause(kPollGapMs);
    sendFrame(zq570x::kControl, zq570x::kStatusQuery);
    pause(kPollGapMs);
    const QByteArray reply = readReply();
    // 0x0E: the chip took a packet sent with toggle 0; 0x0D: one with toggle 1.
    // The report of the other toggle means that the newest packet got lost.
    int acceptedToggle = -1;
    if (holdsByte(reply, zq570x::kAcceptedToggle0))
        acceptedToggle = 0;
    else if (holdsByte(reply, zq570x::kAcceptedToggle1))
        acceptedToggle = 1;
    if (acceptedToggle < 0) {
        ++lostCount;
    } else {
        sendNext = true;
        // Packet k goes with toggle k % 2. If the chip reports 0x0E after packet 1 (toggle 1),
        // packet 1 was lost: index and toggle stay, and the same packet is sent again.
        if (acceptedToggle == toggle) {
            ++packetIndex;
            toggle ^= 1;
            lostCount = 0;
        } else {
            ++lostCount;
            reports.log(QStringLiteral("丢包"));
        }
    }
    // The 21st poll in a row without an accepted packet fails the download; an accepted packet
    // resets the count.
    if (lostCount > kMaxLostPolls)
        return kFailed;
    // start refuses images under 16 bytes, so packetCount is at least 1.
    return packetIndex >= packetCount ? kDone : kPending;
}

void ZQ570Xboot::succeed()
{
    pause(kTickMs);
    reports.log(QStringLiteral("更新固件成功"));
    reports.countSuccess();
    bootState = Ended;
    timer->stop();
    running = false;
    reports.log(elapsedLine(elapsedTimer.elapsed()));
    reports.runDevcon();
    COMPORT::instance()->close();
}

void ZQ570Xboot::fail()
{
    if (bootState == ChipId)
        reports.log(QStringLiteral("芯片内部型号与bin文件中对应关系错误 "));
    reports.log(QStringLiteral("更新固件失败  超时"));
    // Kept before bootState is overwritten, so endRunFailed gets the state that failed.
    const int failedState = bootState;
    bootState = Ended;
    running = false;
    endRunFailed(timer, reports, {QString::number(failedState)});
}

void ZQ570Xboot::portLost()
{
    // A vanished port keeps failing until it is closed. The run goes on as
    // with a chip that stopped answering: its checks fail it. A chip that has
    // the reset command restarts into its application, so its boot port goes
    // while state 25 ends the run well: that is no loss. Replies are read by
    // the checks, so nothing waits to be taken first.
    closeLostPort(
        this, reports, [] {}, [] { return bootState == Reset; });
}

void ZQ570Xboot::sendHandshake()
{
    // All handshakes go out within one send call; the step's next tick checks their replies.
    for (int i = 0; i < handshakeRepeats; ++i) {
        sendFrame(zq570x::kControl, zq570x::kHandshake);
        pause(kHandshakeGapMs);
    }
}

void ZQ570Xboot::sendGetChip() { sendFrame(zq570x::kControl, zq570x::kGetChip); }

void ZQ570Xboot::sendSetParams() { sendFrame(zq570x::kControl, buildSetParamsPayload(param.baud)); }

void ZQ570Xboot::sendSwitchClock()
{
    sendFrame(zq570x::kControl, zq570x::kSwitchClock);
    // The host keeps the old rate for 80 ms while the chip switches its clock, then follows it.
    pause(kClockSwitchMs);
    COMPORT::instance()->setBaudRate(param.baud);
}

void ZQ570Xboot::sendRamLoad() { sendFrame(zq570x::kControl, zq570x::kRamLoad); }

void ZQ570Xboot::sendRamCode() { sendFrame(zq570x::kControl, buildRamPacket(ramCode)); }

void ZQ570Xboot::sendDownloadStop() { sendFrame(zq570x::kControl, zq570x::kDownloadStop); }

void ZQ570Xboot::sendRamMd5() { sendFrame(zq570x::kControl, buildMd5Request(0, ramCode)); }

void ZQ570Xboot::sendStart() { sendFrame(zq570x::kControl, zq570x::kStart); }

void ZQ570Xboot::sendFlashBegin() { sendFrame(zq570x::kControl, zq570x::kFlashBegin); }

void ZQ570Xboot::sendFlashMd5() { sendFrame(zq570x::kControl, buildFlashMd5Request(image)); }

void ZQ570Xboot::sendEnd() { sendFrame(zq570x::kControl, zq570x::kEnd); }

void ZQ570Xboot::sendReset() { sendFrame(zq570x::kControl, zq570x::kReset); }

bool ZQ570Xboot::replyHolds(char status) { return holdsByte(readReply(), status); }

bool ZQ570Xboot::checkHandshake() { return replyHolds(zq570x::kHandshakeOk); }

bool ZQ570Xboot::checkChipId()
{
    QByteArray reply = readReply();
    const auto idWithItsSum = [&reply] {
        // The ID counts as valid when byte 8 equals sum8 of bytes 0..7.
        return reply.size() > kChipIdSize &&
               quint8(reply[kChipIdSize]) == sum8(bytesOf(reply), kChipIdSize);
    };
    // A chip that answers every handshake may answer the last ones only after
    // their check has read: those OK bytes come in front of the ID.
    while (reply.size() > kChipIdSize && reply.at(0) == zq570x::kHandshakeOk && !idWithItsSum())
        reply.remove(0, 1);
    if (idWithItsSum())
        reports.log(QStringLiteral("芯片内部型号 :  ") +
                    QString::fromLatin1(reply.left(kChipIdSize).toHex(' ')));
    // Compared against image bytes 16..23. Otherwise the chip's ID is written there, goes out in
    // packet 0 and falls within the flash MD5, which starts at byte 16.
    if (param.compareChip)
        return reply.contains(image.mid(16, kChipIdSize));
    if (reply.size() < kChipIdSize)
        return false;
    image.replace(16, kChipIdSize, reply.left(kChipIdSize));
    return true;
}

bool ZQ570Xboot::checkSetParams() { return replyHolds(zq570x::kSetParamsOk); }

bool ZQ570Xboot::checkSwitchClock() { return replyHolds(zq570x::kSwitchClockOk); }

bool ZQ570Xboot::checkRamLoad()
{
    if (replyHolds(zq570x::kRamLoadOk))
        return true;
    // On a failed check, waits the digest time of the image's size before the next poll.
    pause(digestWaitMs(image.size()));
    return false;
}

bool ZQ570Xboot::checkRamPacket() { return replyHolds(zq570x::kRamPacketOk); }

bool ZQ570Xboot::checkRamStop() { return replyHolds(zq570x::kRamStopOk); }

bool ZQ570Xboot::CheckRamCodeAck()
{
    const QByteArray reply = readReply();
    // 0x78 passes. 0x87 is logged as a bad digest, and the step's retries go on.
    if (holdsByte(reply, zq570x::kDigestOk))
        return true;
    if (holdsByte(reply, zq570x::kDigestBad))
        reports.log(QStringLiteral("CheckRamCodeAck() 错误"));
    return false;
}

bool ZQ570Xboot::checkStart() { return replyHolds(zq570x::kStartOk); }

bool ZQ570Xboot::checkFlashBegin() { return replyHolds(zq570x::kFlashBeginOk); }

bool ZQ570Xboot::checkFlashStop() { return replyHolds(zq570x::kFlashStopOk); }

bool ZQ570Xboot::CheckFlashCodeAck()
{
    const QByteArray reply = readReply();
    if (holdsByte(reply, zq570x::kDigestOk))
        return true;
    if (holdsByte(reply, zq570x::kDigestBad))
        reports.log(QStringLiteral("CheckFlashCodeAck() 错误"));
    return false;
}

bool ZQ570Xboot::checkEnd() { return replyHolds(zq570x::kEndOk); }
