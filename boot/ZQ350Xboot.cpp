#include "ZQ350Xboot.h"

#include "COMPORT.h"
#include "Checksums.h"
#include "HidPort.h"
#include "SerialCatalogue.h"
#include "ZQ350XFrames.h"
#include "logHelper.h"

#include <QSerialPort>
#include <QStringList>
#include <QTimer>

namespace {

// The protocol states, one set for the class (the tool creates one engine).
int usbState = 0;
int uartState = 0;

// "USB": the states in the order a run passes them (4, 6, 5, 7: the numbers
// are part of the progress value).
enum UsbState {
    SearchBootPort = 0,
    EchoZ = 1,
    EchoQ = 2,
    Menu = 3,
    EchoZero = 4,
    Header = 5,
    ReceiverReady = 6,
    Data = 7,
    Eot = 8,
    EndOfBatch = 9,
    UsbDone = 10,
};

// "串口"
enum UartState {
    Sync = 0,
    BaudCommand = 1,
    Frames = 2,
    Final1 = 3,
    Final2 = 4,
    UartDone = 6,
};

constexpr int kSearchPeriodMs = 500;
constexpr int kMaxSearches = 100;
constexpr int kStepTimeoutMs = 1000;
constexpr int kSyncPeriodMs = 10;
constexpr int kMaxSyncs = 500;
// After the first answer to a sync byte: how long the line must stay quiet
// before the baud command goes out, while the answers to sync bytes still in
// flight may come (a loader may answer every one it gets).
constexpr int kSyncSettleMs = 50;
constexpr qint32 kUartBaud = 115200;
constexpr int kMenuMinBytes = 210;
constexpr quint32 kFlashBootTextAddress = 0x801F0;

const QString kTimedOut = QStringLiteral("更新固件失败  超时");
const QString kEmptyImage = QStringLiteral("固件文件无效: 文件为空, 未开始更新");

// The link selects the chip's boot-mode serial port, not a HID device: its
// name holds "COM" (Windows), or it is a serial port the system lists (the
// boot-mode ports are named ttyACM.. and the like here).
bool selectsSerialPort(const QString &device)
{
    if (device.contains(QLatin1String("COM")))
        return true;
    const auto ports = listSerialPorts();
    for (const SerialPortEntry &port : ports) {
        if (port.name == device)
            return true;
    }
    return false;
}

} // namespace

ZQ350Xboot::ZQ350Xboot(QObject *parent)
    : QObject(parent)
    , reports(ReportSink::of(parent))
{
    timer = new QTimer(this);
    connect(timer, SIGNAL(timeout()), this, SLOT(TimeUp()));
}

int ZQ350Xboot::currentUsbState() { return usbState; }

int ZQ350Xboot::currentUartState() { return uartState; }

int ZQ350Xboot::headerTimeoutMs(int size)
{
    return int(qMax<qint64>(kStepTimeoutMs, qint64(size) * 20 / 1024));
}

bool ZQ350Xboot::isBusy() const { return busyCalls.any() || timer->isActive(); }

void ZQ350Xboot::loadFirmware(QByteArray img)
{
    image = img;
    reports.size(QString::number(img.size()));
    QStringList chipBytes;
    for (const char byte : img.mid(16, 8))
        chipBytes.append(QStringLiteral("%1").arg(uint(quint8(byte)), 2, 16, QLatin1Char('0')));
    reports.chipNum(chipBytes.join(QLatin1Char(' ')));
    reports.crc(QString::number(crc32(img), 16));
    reports.softVer(utf8UpToZero(img, 2060, 16));
}

bool ZQ350Xboot::setParameters(BootParam p)
{
    param = p;
    attachSerialPort(this, SLOT(ComRead()), [this] { portLost(); });
    if (image.isEmpty()) {
        reports.log(kEmptyImage);
        return false;
    }
    return true;
}

void ZQ350Xboot::startUpdate()
{
    const BusyCalls::Scope busy(busyCalls);
    if (image.isEmpty()) {
        reports.log(kEmptyImage);
        return;
    }
    if (param.eraseAll)
        image = eraseAllImage(image, param.chipNum);
    blockIndex = 0;
    blockCount = zq350xBlockCount(image.size());
    // Bytes a failed run left behind must not answer this run's first step.
    rxBuffer.clear();

    if (param.interfaceName == QLatin1String("USB")) {
        if (!startUsbLink())
            return;
    } else if (param.interfaceName == QStringLiteral("串口")) {
        COMPORT *com = COMPORT::instance();
        if (!com->open(param.device)) {
            reports.log(QStringLiteral("串口接口打开失败"));
            return;
        }
        timer->start(kSyncPeriodMs);
        uartState = Sync;
        syncAnswers = 0;
        com->setBaudRate(kUartBaud);
        reports.progressRange(0, uint(blockCount + 6));
        syncCount = 0;
    } else {
        reports.log(QStringLiteral("接口错误"));
        return;
    }

    reports.log(QStringLiteral("开始更新固件   请等待！！！"));
    if (param.interfaceName != QLatin1String("USB"))
        reports.log(QStringLiteral("请在 5s 内复位芯片"));
    reports.progress(0);
    logHelper::clearLog();
}

bool ZQ350Xboot::startUsbLink()
{
    if (!selectsSerialPort(param.device)) {
        HidPort *hid = HidPort::instance();
        if (!hid->openByPath(param.device)) {
            reports.log(QStringLiteral("USB 通信接口打开失败"));
            return false;
        }
        if (hasFlashBootTag(image) && !passesFlashBootCheck())
            return false;
        hid->switchToBoot();
    }
    // The chip's boot-mode port is found by its USB IDs, whatever was selected.
    timer->start(kSearchPeriodMs);
    reports.progressRange(0, uint(blockCount + 10));
    searchCount = 0;
    usbState = SearchBootPort;
    return true;
}

// An image with a FlashBoot part needs the FlashBoot the chip already holds.
bool ZQ350Xboot::passesFlashBootCheck()
{
    QString text;
    HidPort::instance()->readUtf8TextAtAddress(kFlashBootTextAddress, 4, text);
    const bool present = text.contains(QLatin1String("QRN4C_BOOT")) ||
                         text.contains(QLatin1String("105")) || text.contains(QLatin1String("106"));
    if (!present) {
        reports.log(QStringLiteral("芯片中不存在 FlashBoot  失败"));
        return false;
    }
    reports.log(QStringLiteral("芯片中存在 FlashBoot  ") + text);
    return true;
}

void ZQ350Xboot::TimeUp()
{
    if (param.interfaceName == QLatin1String("USB"))
        usbTimeUp();
    else if (param.interfaceName == QStringLiteral("串口"))
        uartTimeUp();
}

void ZQ350Xboot::ComRead()
{
    // After an end (or a start that stopped early on a port left open) no
    // run is going: what arrives is read and dropped, so it can neither
    // start a step nor be taken for an answer.
    if (!timer->isActive()) {
        QSerialPort *port = COMPORT::instance()->serialPort;
        if (port->isOpen())
            port->readAll();
        return;
    }
    if (param.interfaceName == QLatin1String("USB"))
        usbComRead();
    else if (param.interfaceName == QStringLiteral("串口"))
        uartComRead();
}

void ZQ350Xboot::usbTimeUp()
{
    if (usbState != SearchBootPort) {
        endRunFailed(timer, reports, {kTimedOut});
        return;
    }
    switch (bootPortSearchTick(searchCount, kMaxSearches, reports)) {
    case BootPortSearch::Waiting:
        break;
    case BootPortSearch::Opened:
        // The echo must come before the next search tick, a whole period from now: a tick that
        // came late (a busy event loop) would otherwise leave the echo only what remains of it.
        COMPORT::instance()->write(QByteArray(1, 'z'));
        usbState = EchoZ;
        timer->start(kSearchPeriodMs);
        break;
    case BootPortSearch::NotFound:
    case BootPortSearch::OpenFailed:
        timer->stop();
        break;
    }
}

void ZQ350Xboot::sendUsbStep(const QByteArray &bytes, int nextState, int timeoutMs)
{
    rxBuffer.clear();
    COMPORT::instance()->write(bytes);
    usbState = nextState;
    timer->start(timeoutMs);
}

void ZQ350Xboot::sendDataBlock(int index)
{
    rxBuffer.clear();
    COMPORT::instance()->write(buildYmodemBlock(image, index));
    timer->start(kStepTimeoutMs);
}

void ZQ350Xboot::usbComRead()
{
    if (!readIntoBuffer(rxBuffer))
        return;
    COMPORT *com = COMPORT::instance();

    const bool ack = holdsByte(rxBuffer, zq350x::kAck);
    switch (usbState) {
    case EchoZ:
        if (holdsByte(rxBuffer, 'z'))
            sendUsbStep(QByteArray(1, 'q'), EchoQ, kStepTimeoutMs);
        break;
    case EchoQ:
        if (holdsByte(rxBuffer, 'q'))
            sendUsbStep(QByteArray(1, '\r'), Menu, kStepTimeoutMs);
        break;
    case Menu:
        if (rxBuffer.size() >= kMenuMinBytes)
            sendUsbStep(QByteArray(1, '0'), EchoZero, kStepTimeoutMs);
        break;
    case EchoZero:
        if (holdsByte(rxBuffer, '0'))
            sendUsbStep(QByteArray(1, '\r'), ReceiverReady, kStepTimeoutMs);
        break;
    case ReceiverReady:
        if (holdsByte(rxBuffer, zq350x::kCrcRequest)) {
            blockIndex = 0;
            sendUsbStep(buildYmodemHeader(image.size()), Header, headerTimeoutMs(image.size()));
        }
        break;
    case Header:
        if (ack && holdsByte(rxBuffer, zq350x::kCrcRequest)) {
            sendDataBlock(blockIndex);
            ++blockIndex;
            usbState = Data;
        }
        break;
    case Data:
        if (ack) {
            if (uint(blockIndex) < uint(blockCount)) {
                sendDataBlock(blockIndex);
                ++blockIndex;
            } else {
                sendUsbStep(buildYmodemEot(), Eot, kStepTimeoutMs);
            }
        } else if (holdsByte(rxBuffer, zq350x::kCrcRequest)) {
            // The block was not taken: the receiver asks for it again.
            sendDataBlock(blockIndex - 1);
        }
        break;
    case Eot:
        if (ack)
            sendUsbStep(buildYmodemEnd(), EndOfBatch, kStepTimeoutMs);
        break;
    case EndOfBatch:
        if (ack) {
            timer->stop();
            reports.log(QStringLiteral("更新固件成功"));
            reports.countSuccess();
            com->close();
            usbState = UsbDone;
        }
        break;
    case UsbDone:
        rxBuffer.clear();
        break;
    default:
        break;
    }
    reports.progress(uint(usbState + blockIndex));
}

void ZQ350Xboot::uartTimeUp()
{
    if (uartState == Sync && syncAnswers > 0) {
        // The line stayed quiet: every answer to a sync byte is in. Bytes
        // still unread (a busy event loop) are taken first.
        if (syncAnswers < syncCount && COMPORT::instance()->serialPort->bytesAvailable() > 0)
            timer->start(kSyncSettleMs);
        else
            uartStep(buildUartBaudCommand(param.baud), BaudCommand);
        return;
    }
    if (uartState == Sync && syncCount < kMaxSyncs) {
        ++syncCount;
        COMPORT::instance()->write(QByteArray(1, zq350x::kSync));
        return;
    }
    endRunFailed(timer, reports, {kTimedOut});
}

void ZQ350Xboot::uartStep(const QByteArray &bytes, int nextState)
{
    timer->start(kStepTimeoutMs);
    COMPORT::instance()->write(bytes);
    uartState = nextState;
}

void ZQ350Xboot::uartComRead()
{
    if (!readIntoBuffer(rxBuffer))
        return;
    COMPORT *com = COMPORT::instance();

    if (uartState != UartDone) {
        if (!holdsByte(rxBuffer, zq350x::kAck)) {
            // The boot loader answered something else: no use going on.
            timer->stop();
            reports.log(QStringLiteral("更新固件失败"));
            com->close();
            return;
        }
        switch (uartState) {
        case Sync:
            // No more sync bytes; their answers are taken here, in this
            // state, so that none stands in for the answer of a later step.
            // The quiet wait starts again only while sync bytes sent are
            // still unanswered: a loader that keeps talking cannot hold the
            // run here.
            if (syncAnswers < syncCount)
                timer->start(kSyncSettleMs);
            syncAnswers += rxBuffer.count(zq350x::kAck);
            break;
        case BaudCommand:
            uartStep(buildUartDataFrame(blockIndex, image), Frames);
            break;
        case Frames:
            ++blockIndex;
            if (uint(blockIndex) < uint(blockCount))
                uartStep(buildUartDataFrame(blockIndex, image), Frames);
            else
                uartStep(buildUartEndFrame(), Final1);
            break;
        case Final1:
            uartStep(QByteArray(1, zq350x::kFinal1), Final2);
            break;
        case Final2:
            uartStep(QByteArray(1, zq350x::kFinal2), UartDone);
            reports.log(QStringLiteral("更新固件成功 !!!!!!! "));
            reports.countSuccess();
            reports.runDevcon();
            timer->stop();
            // The last command must leave whole, at the run's rate.
            com->closeWhenSent();
            break;
        }
        rxBuffer.clear();
    }
    reports.progress(uint(uartState + blockIndex));
}

void ZQ350Xboot::portLost()
{
    // The success ends stop the timer, so a busy engine has not succeeded.
    closeLostPort(
        this, reports, [this] { ComRead(); }, [] { return false; });
}

void ZQ350Xboot::queryVersion(BootParam p)
{
    if (p.interfaceName != QLatin1String("USB"))
        return;
    HidPort *hid = HidPort::instance();
    if (!hid->openByPath(p.device)) {
        reports.log(QStringLiteral("查询版本号失败 :设备无法打开 "));
        return;
    }
    QString text;
    if (hid->readTextByIndex(3, 0x21, 4, text))
        reports.log(QStringLiteral("版本号 : ") + text);
}
