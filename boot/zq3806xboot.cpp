/*
 * Drives a ZQ3806X update from a 5 ms timer, one protocol state per tick. startUpdate validates
 * the image, picks the link in startLink and starts the timer. boot_run then appends whatever
 * arrived to rxBuffer and runs one step of the current state, alternating between states that send
 * a frame and states that wait for a reply byte. accept clears the buffer and the tick count
 * before each new step, so the tick limit bounds each step and not the whole run. succeed and fail
 * stop the timer; a stopped timer together with no guarded call is what makes the engine idle
 * again.
 */
#include "zq3806xboot.h"

#include "BootModeIds.h"
#include "Checksums.h"
#include "EngineSupport.h"
#include "HidPort.h"
#include "SerialCatalogue.h"
#include "WaitProcessingEvents.h"
#include "ZQ3806XFrames.h"
#include "logHelper.h"

#include <QCryptographicHash>
#include <QSerialPort>
#include <QTimer>

namespace {

// At 5 ms, kTickLimit's 1100 ticks come to about 5.5 s of silence in one step, and 2000 ticks to
// about 10 s.
constexpr int kTickMs = 5;
// The boot loader is synced and configured at this rate; BaudSwitch moves to the configured baud
// later.
constexpr int kSyncBaud = 57600;
// searchGivenUp lets searchCount 0..100 pass, so a search fails on its 102nd attempt.
constexpr int kMaxSearches = 100;
constexpr int kSearchWaitMs = 200;
// Used unless the erase-all option is set; the erase-all limit gives the erase more time.
constexpr int kTickLimit = 1100;
constexpr int kTickLimitEraseAll = 2000;
// The highest image that still fits the frames' 24-bit addresses.
constexpr int kMaxImageSize = 0x1000000 - zq3806x::kBaseAddress;

const QString kBusy = QStringLiteral("更新中   请等待！！！");
const QString kNoImage = QStringLiteral("未载入有效的固件文件(zq_pomaro_v5c_f_),无法烧录");
const QString kImageTooLarge = QStringLiteral("固件文件过大,无法烧录");
const QString kLoadRefused = QStringLiteral("更新中,新的固件文件未载入,本次更新不受影响");
const QString kParamsRefused = QStringLiteral("更新中,参数未更改,本次更新不受影响");
const QString kHidLost = QStringLiteral("USB HID 设备连接已断开 (设备已移除?)");

// Wraps the text in a red font tag for the rich-text log.
QString red(const QString &text)
{
    return QStringLiteral("<font color=\"#FF0000\">") + text + QStringLiteral("</font>");
}

// Bytes as space-separated hex pairs, used to show two digests side by side.
QString hexPairs(const QByteArray &bytes) { return QString::fromLatin1(bytes.toHex(' ')); }

// An empty array gives n = -1 and fails; a one-byte array passes only when that byte equals sum8
// of nothing.
bool lastByteIsSum8(const QByteArray &bytes)
{
    const int n = bytes.size() - 1;
    return n >= 0 && quint8(bytes.at(n)) == sum8(bytesOf(bytes), std::size_t(n));
}

} // namespace

// The timer drives boot_run; the serial line is 8N1 without flow control, with its baud set when a
// link opens.
zq3806xboot::zq3806xboot(QObject *parent)
    : QObject(parent)
{
    timer = new QTimer(this);
    timer->setTimerType(Qt::PreciseTimer);
    connect(timer, &QTimer::timeout, this, &zq3806xboot::boot_run);

    serialPort = new QSerialPort(this);
    serialPort->setDataBits(QSerialPort::Data8);
    serialPort->setParity(QSerialPort::NoParity);
    serialPort->setStopBits(QSerialPort::OneStop);
    serialPort->setFlowControl(QSerialPort::NoFlowControl);
    // A vanished port keeps failing until it is closed.
    connect(serialPort, &QSerialPort::errorOccurred, this,
            [this](QSerialPort::SerialPortError error) {
                // Only errors that isPortLoss counts as a lost port close it and report the loss;
                // other errors are left to the tick limit.
                if (isPortLoss(error))
                    linkLost();
            });
}

// Busy covers both a guarded call still on the stack and a run whose timer is ticking.
bool zq3806xboot::isBusy() const { return busyCalls.any() || timer->isActive(); }

void zq3806xboot::loadFirmware(QByteArray img)
{
    // Frames are cut from the image as the download goes on: a running update
    // keeps the image it started with.
    if (isBusy()) {
        // The image in use is left unchanged, since data frames are cut from it tick by tick.
        emit ui_setPlainTextEdit(kLoadRefused);
        return;
    }
    // A file without the tag clears the image, so a later startUpdate refuses with kNoImage.
    if (img.left(16) != zq3806x::kImageTag) {
        image.clear();
        return;
    }
    image = img;
    // The shown CRC-32 skips the last 4 bytes: for a 1000-byte image it covers bytes 0..995; qMax
    // keeps the length at 0 for shorter images.
    const int crcLength = qMax(0, image.size() - 4);
    emit ui_setlineEdit_CRC(QString::number(crc32(bytesOf(image), std::size_t(crcLength)), 16));
    emit ui_setlineEdit_SIZE(QString::number(image.size()));
    emit ui_setlineEdit_ChipNum(
        utf8UpToZero(image, zq3806x::kChipModelOffset, zq3806x::kChipModelSize));
}

bool zq3806xboot::setParameters(BootParam p)
{
    if (isBusy()) {
        emit ui_setPlainTextEdit(kParamsRefused);
        return false;
    }
    param = p;
    // The erase mode travels in each data frame: 3 with erase-all, 0 otherwise.
    eraseMode = param.eraseAll ? 3 : 0;
    tickLimit = param.eraseAll ? kTickLimitEraseAll : kTickLimit;
    return true;
}

// This engine has no version query.
void zq3806xboot::queryVersion(BootParam p) { Q_UNUSED(p) }

void zq3806xboot::startUpdate()
{
    if (isBusy()) {
        emit ui_setPlainTextEdit(kBusy);
        return;
    }
    // Keeps isBusy true while the link is switched and opened, before the timer takes over.
    const BusyCalls::Scope busy(busyCalls);
    if (image.isEmpty()) {
        emit ui_setPlainTextEdit(kNoImage);
        return;
    }
    if (image.size() > kMaxImageSize) {
        emit ui_setPlainTextEdit(kImageTooLarge);
        return;
    }
    emit ui_setPlainTextEdit(QString());
    emit ui_setPlainTextEdit(QStringLiteral("开始更新固件   请等待！！！"));
    // Counted before the link opens, so the progress range below is ready when the first tick
    // runs.
    blockCount = zq3806x::blockCountOf(image.size());

    if (!startLink())
        return;

    searchCount = 0;
    blockIndex = 0;
    tickCount = 0;
    lossReported = false;
    // The progress value is blockIndex + state; Succeeded is 30, so blockCount + 30 is the top,
    // and succeed sets exactly that.
    emit ui_setProgressBarRange(0, uint(blockCount + 30));
    emit ui_setProgressBarValue(0);
    logHelper::clearLog();
    elapsedTimer.start();
    // Bytes left from an earlier run must not answer this run's first sync.
    rxBuffer.clear();
    timer->start(kTickMs);
}

// Chooses the link from substrings of the interface name, testing USB_CDC before USB_HID, and sets
// the first state: a search for the boot-mode device on USB, a direct sync on a serial port.
bool zq3806xboot::startLink()
{
    const QString &link = param.interfaceName;
    if (link.contains(QLatin1String("USB_CDC"))) {
        if (!switchToBootDevice(QStringLiteral("查找 CDC "), QStringLiteral("切换 CDC 失败"),
                                QStringLiteral("切换 CDC 成功")))
            return false;
        state = SearchSerialPort;
    } else if (link.contains(QLatin1String("USB_HID"))) {
        if (!switchToBootDevice(QStringLiteral("查找 HID "), QStringLiteral("切换 HID 失败"),
                                QStringLiteral("切换 HID 成功")))
            return false;
        state = SearchHidDevice;
    } else if (link.contains(QStringLiteral("串口"))) {
        // The serial-port link opens the named port right away; no device switch is needed.
        serialPort->setPortName(param.device);
        if (!serialPort->open(QIODevice::ReadWrite)) {
            emit ui_setPlainTextEdit(QStringLiteral("串口打开失败,无法烧录"));
            return false;
        }
        serialPort->setBaudRate(kSyncBaud, QSerialPort::AllDirections);
        state = Sync;
    } else {
        emit ui_setPlainTextEdit(QStringLiteral("烧录接口错误,无法烧录"));
        return false;
    }
    return true;
}

// If the configured ids already are the boot-mode ids, the chip is taken to be in boot mode and
// only the search text is logged. Otherwise the application device is opened and sent the boot
// command. A missing HidPort instance or a refused switch ends the start.
bool zq3806xboot::switchToBootDevice(const QString &searchText, const QString &failedText,
                                     const QString &switchedText)
{
    if (param.vid == kBootAltVid && param.pid == kBootAltPid) {
        emit ui_setPlainTextEdit(searchText);
        return true;
    }
    HidPort *hid = HidPort::instance();
    if (hid)
        hid->openByIds(param.vid, param.pid);
    if (!hid || !hid->switchToBoot()) {
        emit ui_setPlainTextEdit(failedText);
        return false;
    }
    emit ui_setPlainTextEdit(switchedText);
    return true;
}

// Decides per call between HID reports and the serial port, both for sending and for receiving.
bool zq3806xboot::onHidLink() const
{
    return param.interfaceName.contains(QLatin1String("USB_HID"));
}

QByteArray zq3806xboot::buildParamFrame(int baud) const { return zq3806x::buildParamFrame(baud); }

QByteArray zq3806xboot::buildChecksumRequest(int imageSize) const
{
    return zq3806x::buildChecksumRequest(imageSize);
}

// On HID, a failed chunked write is treated as a lost link. On serial, a closed port (after a
// loss, for example) drops the data, and the tick limit then ends the run.
void zq3806xboot::sendBytes(const QByteArray &data)
{
    if (onHidLink()) {
        HidPort *hid = HidPort::instance();
        if (hid && !hid->writeChunked(data))
            linkLost();
        return;
    }
    if (serialPort->isOpen())
        serialPort->write(data);
}

// HID yields at most one report per tick, reduced to its payload; serial hands back everything
// pending.
QByteArray zq3806xboot::receiveBytes()
{
    if (onHidLink()) {
        HidPort *hid = HidPort::instance();
        QByteArray report;
        if (!hid || !hid->isOpen() || !hid->readReport(report))
            return QByteArray();
        return zq3806x::reportPayload(report);
    }
    return serialPort->isOpen() ? serialPort->readAll() : QByteArray();
}

// Reports the loss once per run, since startUpdate resets lossReported. On serial, the bytes still
// buffered are kept before the port is closed.
void zq3806xboot::linkLost()
{
    if (onHidLink()) {
        if (isBusy() && !lossReported)
            emit ui_setPlainTextEdit(kHidLost);
    } else {
        if (!serialPort->isOpen())
            return;
        // What arrived before the loss still counts.
        rxBuffer.append(serialPort->readAll());
        if (isBusy() && !lossReported)
            emit ui_setPlainTextEdit(portLostLine());
        serialPort->close();
    }
    // The run goes on as with a chip that stopped answering: the tick limit
    // ends it as a failure.
    lossReported = true;
}

// Resetting tickCount here is what makes the tick limit count from the start of each step.
void zq3806xboot::accept(int next)
{
    rxBuffer.clear();
    tickCount = 0;
    state = next;
}

// rxBuffer is not cleared here; the accept that led to this state has already emptied it.
void zq3806xboot::sendStep(const QByteArray &data, const QString &line, int next)
{
    sendBytes(data);
    emit ui_setPlainTextEdit(line);
    state = next;
}

// The OK byte may sit anywhere in the buffer; until it appears the state stays and the ticks count
// on.
void zq3806xboot::acceptOnOk(int next)
{
    if (holdsByte(rxBuffer, zq3806x::kOk))
        accept(next);
}

// Each tick appends the received bytes, updates the progress, applies the tick limit and runs one
// state. A time-out calls fail directly and does not pass through Failed.
void zq3806xboot::boot_run()
{
    // The searches process events while they wait; a tick never runs inside
    // another.
    if (inTick)
        return;
    inTick = true;

    rxBuffer.append(receiveBytes());
    emit ui_setProgressBarValue(uint(blockIndex + state));
    // With tickLimit 1100, the counts 0..1100 go on, and the tick that finds 1101 fails.
    if (tickCount++ > tickLimit) {
        emit ui_setPlainTextEdit(QStringLiteral("通信超时"));
        state = Failed;
        fail();
        inTick = false;
        return;
    }

    switch (state) {
    case SearchSerialPort:
        searchSerialPort();
        break;
    case SearchHidDevice:
        searchHidDevice();
        break;
    // Sync and SyncReply alternate, so a silent chip gets a sync every second tick until the tick
    // limit.
    case Sync:
        sendBytes(zq3806x::kSync);
        state = SyncReply;
        break;
    case SyncReply:
        // No answer yet: the sync goes out again on the next tick.
        if (holdsByte(rxBuffer, zq3806x::kOk))
            accept(ChipQuery);
        else
            state = Sync;
        break;
    case ChipQuery:
        sendStep(zq3806x::kChipQuery, QStringLiteral("获取芯片型号"), ChipReply);
        break;
    case ChipReply:
        checkChipReply();
        break;
    case Parameters:
        sendStep(buildParamFrame(param.baud), QStringLiteral("设置参数"), ParametersReply);
        break;
    case ParametersReply:
        acceptOnOk(ClockSwitch);
        break;
    case ClockSwitch:
        sendStep(zq3806x::kClockSwitch, QStringLiteral("切换时钟"), ClockSwitchReply);
        break;
    case ClockSwitchReply:
        acceptOnOk(BaudSwitch);
        break;
    // No frame is sent here; BaudSwitchReply waits for an OK arriving at the new rate.
    case BaudSwitch:
        // On the HID link the port is closed: only the setting changes.
        serialPort->setBaudRate(param.baud, QSerialPort::AllDirections);
        emit ui_setPlainTextEdit(QStringLiteral("切换波特率"));
        state = BaudSwitchReply;
        break;
    case BaudSwitchReply:
        acceptOnOk(DownloadStart);
        break;
    case DownloadStart:
        sendStep(zq3806x::kDownloadStart, QStringLiteral("下载数据"), DownloadStartReply);
        break;
    case DownloadStartReply:
        acceptOnOk(SendFrame);
        break;
    // Indices below blockCount carry data blocks; index blockCount carries the closing header
    // frame.
    case SendFrame:
        if (blockIndex < blockCount)
            sendBytes(zq3806x::buildDataFrame(eraseMode, unsigned(blockIndex),
                                              zq3806x::kBaseAddress, image));
        else
            sendBytes(zq3806x::buildHeaderFrame(zq3806x::kBaseAddress, image));
        state = FrameReply;
        break;
    case FrameReply:
        // The test runs before the increment: with blockCount 3, frames 0..2 are data, frame 3 is
        // the header, and after its reply blockIndex becomes 4 and the state is DownloadStop.
        if (holdsByte(rxBuffer, zq3806x::kStored)) {
            rxBuffer.clear();
            tickCount = 0;
            state = blockIndex == blockCount ? DownloadStop : SendFrame;
            ++blockIndex;
        }
        break;
    case DownloadStop:
        sendStep(zq3806x::kDownloadStop, QStringLiteral("下载数据停止"), DownloadStopReply);
        break;
    case DownloadStopReply:
        acceptOnOk(DigestRequest);
        break;
    case DigestRequest:
        sendStep(buildChecksumRequest(image.size()), QStringLiteral("获取校验值"), DigestReply);
        break;
    case DigestReply:
        checkDigestReply();
        break;
    case Reset:
        sendStep(zq3806x::kReset, QStringLiteral("复位"), ResetReply);
        break;
    case ResetReply:
        acceptOnOk(Succeeded);
        break;
    // Failed and Succeeded each run once: fail and succeed stop the timer.
    case Failed:
        fail();
        break;
    case Succeeded:
        succeed();
        break;
    default:
        break;
    }
    inTick = false;
}

// searchCount is zeroed in startUpdate only, so serial and HID searches share one count per run.
bool zq3806xboot::searchGivenUp(const QString &line)
{
    if (searchCount++ <= kMaxSearches)
        return false;
    emit ui_setPlainTextEdit(line);
    state = Failed;
    return true;
}

// Tries each listed port with the boot-mode ids, waiting 200 ms with events processed before each
// open. The first port that opens moves on to Sync with a fresh tick count; otherwise the search
// is repeated on the next tick.
void zq3806xboot::searchSerialPort()
{
    if (searchGivenUp(QStringLiteral("未找到串口  超时")))
        return;
    const QList<SerialPortEntry> ports = listSerialPorts();
    for (const SerialPortEntry &port : ports) {
        if (!port.hasIds(kBootAltVid, kBootAltPid))
            continue;
        // Events run during this wait, so timer ticks can arrive; inTick makes them return at
        // once.
        waitProcessingEvents(kSearchWaitMs);
        serialPort->setPortName(port.name);
        if (serialPort->open(QIODevice::ReadWrite)) {
            state = Sync;
            tickCount = 0;
            return;
        }
    }
}

// Same pattern as the serial search: one 200 ms wait, then an open by the boot-mode ids, and Sync
// once that succeeds.
void zq3806xboot::searchHidDevice()
{
    if (searchGivenUp(QStringLiteral("未找到HID  超时")))
        return;
    waitProcessingEvents(kSearchWaitMs);
    HidPort *hid = HidPort::instance();
    if (hid && hid->openByIds(kBootAltVid, kBootAltPid)) {
        state = Sync;
        tickCount = 0;
    }
}

// Takes the chip reply once it has at least the minimum size and ends in its sum8, then compares
// models.
void zq3806xboot::checkChipReply()
{
    // A chip that answers every sync may still answer the syncs sent before
    // its first OK was read: those OK bytes come in front of the reply.
    QByteArray reply = rxBuffer;
    // Leading OK bytes are dropped one at a time until the bytes end in their sum8 or only the
    // minimum size is left.
    while (reply.size() > zq3806x::kChipReplyMinSize && !lastByteIsSum8(reply) &&
           reply.at(0) == zq3806x::kOk)
        reply.remove(0, 1);
    if (reply.size() < zq3806x::kChipReplyMinSize || !lastByteIsSum8(reply))
        return; // more bytes may still come; the tick limit ends the wait
    const QByteArray imageModel = image.mid(zq3806x::kChipModelOffset, zq3806x::kChipModelSize);
    const QString chipText =
        utf8UpToZero(reply, zq3806x::kChipReplyModelOffset, zq3806x::kChipModelSize);
    // The match looks for the image's model bytes anywhere in the received bytes, not only at the
    // reply's model offset.
    if (rxBuffer.contains(imageModel)) {
        emit ui_setPlainTextEdit(QStringLiteral("CHIP : ") + chipText);
        accept(Parameters);
        return;
    }
    emit ui_setPlainTextEdit(
        red(QStringLiteral("文件芯片型号与设备芯片型号对应关系错误: BIN ") +
            utf8UpToZero(image, zq3806x::kChipModelOffset, zq3806x::kChipModelSize) +
            QStringLiteral(" CHIP  ") + chipText));
    state = Failed;
}

// The reply is read as byte 0, a 16-byte MD5 at bytes 1..16 and a trailing sum8; it is checked
// once more than 16 bytes have arrived.
void zq3806xboot::checkDigestReply()
{
    if (rxBuffer.size() <= 16)
        return;
    if (!lastByteIsSum8(rxBuffer)) {
        digestFailed(QStringLiteral("<font color=\"#FF0000\"> 校验值 sum8错误   </font>"));
        return;
    }
    // The digest covers the whole image, unlike the displayed CRC-32, which leaves out the last 4
    // bytes.
    if (rxBuffer.mid(1, 16) == QCryptographicHash::hash(image, QCryptographicHash::Md5)) {
        emit ui_setPlainTextEdit(QStringLiteral("校验值 正确"));
        accept(Reset);
        return;
    }
    digestFailed(QStringLiteral("<font color=\"#FF0000\"> 校验值 错误   </font>"));
}

// Logs the received and the expected digest as hex one under the other, then clears the buffer;
// the Failed state ends the run on the next tick.
void zq3806xboot::digestFailed(const QString &text)
{
    emit ui_setPlainTextEdit(text);
    state = Failed;
    emit ui_setPlainTextEdit(hexPairs(rxBuffer.mid(1, 16)));
    emit ui_setPlainTextEdit(hexPairs(QCryptographicHash::hash(image, QCryptographicHash::Md5)));
    rxBuffer.clear();
}

// Stopping the timer here is what makes isBusy false again; the progress bar is set to its top.
void zq3806xboot::succeed()
{
    emit ui_setPlainTextEdit(QStringLiteral("更新固件成功   !!!"));
    emit ui_setPlainTextEdit(elapsedLine(elapsedTimer.elapsed()));
    emit ui_spinBox_sucessIncrease();
    emit ui_isRunDevcon();
    emit ui_setProgressBarValue(uint(blockCount + 30));
    timer->stop();
    serialPort->close();
}

// saveLog's result is shown only when it is non-empty.
void zq3806xboot::fail()
{
    timer->stop();
    emit ui_spinBox_FailIncrease();
    emit ui_setPlainTextEdit(QStringLiteral("<font color=\"#FF0000\"> 更新固件失败   !!! </font>"));
    emit ui_setPlainTextEdit(elapsedLine(elapsedTimer.elapsed()));
    const QString unsaved = logHelper::saveLog();
    if (!unsaved.isEmpty())
        emit ui_setPlainTextEdit(unsaved);
    serialPort->close();
}
