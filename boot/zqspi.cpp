/*
 * Updates, erases, reads back and queries an SPI flash through the shared HidPort. startUpdate
 * runs on the GUI thread: it opens the device, copies the image and options into job and starts
 * runUpdateJob on a pool thread. That job talks to HidPort only through write and read reports,
 * and reports by emitting signals that the constructor connects to slots forwarding to the
 * ReportSink. Because the object lives on the GUI thread, these connections are queued. eraseFlash
 * and queryVersion work synchronously on the GUI thread and are refused while a job or a guarded
 * call is active.
 */
#include "zqspi.h"

#include "Checksums.h"
#include "GuardedFolder.h"
#include "HidPort.h"
#include "WaitProcessingEvents.h"
#include "ZQSPIReports.h"

#include <QThread>
#include <QtConcurrent>
#include <QtEndian>

using namespace spiflash;

namespace {

// eraseFlash waits this long after each erase command before it reads the reply.
constexpr int kEraseWaitMs = 2000;
// A read that gives nothing sooner than its 10 ms time-out means a failing
// device: such re-reads are spaced out instead of spinning.
constexpr qint64 kEarlyReadNs = 5'000'000;
constexpr int kFailingReadPauseMs = 5;

const QString kBusy = QStringLiteral("SPI flash 正在操作中，请等待当前操作结束后再试");
// A relative path, so the read-back lands in the working directory.
const QString kReadBackFile = QStringLiteral("./test.bin");

QString writeFailed(const QString &prefix) { return prefix + QStringLiteral("hid 写入失败"); }
QString readFailed(const QString &prefix) { return prefix + QStringLiteral("hid 读取失败"); }

} // namespace

zqspi::zqspi(QObject *parent)
    : QObject(parent)
    , reports(ReportSink::of(parent))
{
    // Connections made on the GUI thread: signals emitted by the pool-thread job are queued and
    // reach the ReportSink on the GUI thread.
    connect(this, SIGNAL(setPlainTextEdit(QString)), this, SLOT(slotsetPlainTextEdit(QString)));
    connect(this, SIGNAL(setProgressBarValue(quint32)), this,
            SLOT(slotsetProgressBarValue(quint32)));
    connect(this, SIGNAL(setIncrease(bool)), this, SLOT(slotIncrease(bool)));
    // The job's reports were queued before its end: they are delivered first.
    connect(&updateWatcher, &QFutureWatcher<bool>::finished, this, [this] { jobRunning = false; });
}

// The job reads members of this object, so destruction waits until it has finished.
zqspi::~zqspi() { updateFuture.waitForFinished(); }

// jobRunning spans the pool-thread job, and busyCalls spans the guarded GUI-thread calls.
bool zqspi::isBusy() const { return jobRunning || busyCalls.any(); }

bool zqspi::refuseWhileBusy()
{
    if (!isBusy())
        return false;
    reports.log(kBusy);
    return true;
}

void zqspi::slotsetPlainTextEdit(QString txt) { reports.log(txt); }

void zqspi::slotsetProgressBarValue(quint32 value) { reports.progress(value); }

void zqspi::slotIncrease(bool isIncrese)
{
    if (isIncrese)
        reports.countSuccess();
    else
        reports.countFailure();
}

// The CRC-32 covers the whole image. A running job is unaffected, because it works on its own copy
// in job.
void zqspi::loadFirmware(QByteArray img)
{
    image = img;
    reports.size(QString::number(image.size()));
    imageCrc = crc32(image);
    reports.crc(QString::number(imageCrc, 16));
}

// Every field is stored before the checks, so a rejected image still leaves the new settings in
// place.
bool zqspi::setParameters(BootParam param)
{
    device = param.device;
    chipNum = param.chipNum;
    interfaceName = param.interfaceName;
    hidPath = param.hidPath;
    baud = param.baud;
    vid = param.vid;
    pid = param.pid;
    compareChip = param.compareChip;
    eraseAll = param.eraseAll;
    spiFlashRead = param.spiFlashRead;

    if (!image.startsWith(kImageTag)) {
        reports.log(QStringLiteral("bin文件错误"));
        return false;
    }
    // The size word at bytes 28..31 must equal the file size: a 1000-byte image must hold 1000
    // there.
    if (image.size() < kSizeWordOffset + 4 ||
        qFromLittleEndian<quint32>(image.constData() + kSizeWordOffset) != quint32(image.size())) {
        reports.log(QStringLiteral("文件大小与bin文件中文件大小关系错误"));
        return false;
    }
    // The image and its CRC-32 word must lie within the commands' 24-bit
    // addresses: beyond them the writes would wrap to the start of the flash.
    if (quint32(image.size()) + 4 > kAddressSpace) {
        reports.log(QStringLiteral("bin文件过大，超出 SPI flash 的地址范围"));
        return false;
    }
    return true;
}

void zqspi::startUpdate()
{
    if (refuseWhileBusy())
        return;
    // Covers the open and the job setup; after this scope ends, jobRunning keeps isBusy true.
    const BusyCalls::Scope busy(busyCalls);
    if (!HidPort::instance()->openByPath(device)) {
        reports.log(QStringLiteral("hid 打开失败"));
        return;
    }
    chunkCount = chunkCountOf(image.size());
    // The final progress value is chunkIndex + 4, the top of this range.
    reports.progressRange(0, uint(chunkCount + 4));
    reports.progress(0);
    reports.log(QStringLiteral("开始更新固件   请等待！！！"));

    // The pool thread reads only job, never the member fields that later calls may change.
    job.image = image;
    job.imageCrc = imageCrc;
    job.chunkCount = chunkCount;
    job.chunkIndex = 0;
    job.eraseAll = eraseAll;
    job.spiFlashRead = spiFlashRead;
    updateTimer.start();
    job.updateTimer = updateTimer;

    // Set before the job starts, so a call made right after this one is refused; the watcher
    // clears it once the job has finished.
    jobRunning = true;
    updateFuture = QtConcurrent::run(this, &zqspi::runUpdateJob);
    updateWatcher.setFuture(updateFuture);
}

// ---- the job, on a pool thread ----------------------------------------------

bool zqspi::runUpdateJob()
{
    // A read-back run counts as done, whatever flash_read_all reported.
    if (job.spiFlashRead) {
        flash_read_all();
        return true;
    }
    // The && chain stops at the first failing step; each step logs its own failure, and
    // flash_cancel then ends the flash session.
    const bool ok = flash_start() && flash_erase() && flash_write() && flash_read_crc() &&
                    flash_write_crc() && chip_rst();
    if (ok) {
        emit setPlainTextEdit(QStringLiteral("更新固件成功 %1ms").arg(job.updateTimer.elapsed()));
        emit setProgressBarValue(quint32(job.chunkIndex + 4));
        emit setIncrease(true);
        return true;
    }
    flash_cancel();
    emit setPlainTextEdit(QStringLiteral("更新固件失败"));
    emit setIncrease(false);
    return false;
}

// Reads reports until one is a reply (report id, at least 3 bytes) or kReplyWaitMs has passed; any
// other report is discarded. A failed read ends the wait at once.
bool zqspi::awaitReply(QByteArray &reply)
{
    HidPort *hid = HidPort::instance();
    QElapsedTimer waited;
    waited.start();
    do {
        reply.clear();
        const qint64 readStart = waited.nsecsElapsed();
        if (!hid->readReport(reply))
            return false;
        if (isReply(reply))
            return true;
        // An empty read that returned well before its time-out means a failing device; the 5 ms
        // pause keeps the loop from spinning.
        if (reply.isEmpty() && waited.nsecsElapsed() - readStart < kEarlyReadNs)
            QThread::msleep(kFailingReadPauseMs);
    } while (waited.elapsed() < kReplyWaitMs);
    return false;
}

// Write, wait for a reply, and demand status 0; every failure is logged with the step's prefix and
// the status text.
bool zqspi::exchange(const QByteArray &report, const QString &prefix, QByteArray &reply)
{
    if (!HidPort::instance()->write(report)) {
        emit setPlainTextEdit(writeFailed(prefix));
        return false;
    }
    if (!awaitReply(reply)) {
        emit setPlainTextEdit(readFailed(prefix));
        return false;
    }
    // A nonzero status is reported with its text from statusText.
    if (statusOf(reply) != 0) {
        emit setPlainTextEdit(prefix + statusText(statusOf(reply)));
        return false;
    }
    return true;
}

bool zqspi::flash_start()
{
    const QString prefix = QStringLiteral("flash_start :");
    HidPort *hid = HidPort::instance();
    // A failed write is reported and the reply read all the same, but a reply
    // left from before cannot make it a start.
    const bool written = hid->write(buildCommandReport(Start));
    if (!written)
        emit setPlainTextEdit(writeFailed(prefix));
    QByteArray reply;
    // A single readReport, not awaitReply: the first report read must already be the reply.
    if (!hid->readReport(reply)) {
        emit setPlainTextEdit(readFailed(prefix));
        return false;
    }
    return written && isReply(reply) && statusOf(reply) == 0;
}

bool zqspi::flash_erase()
{
    const QString prefix = QStringLiteral("flash_erase :");
    // A 100000-byte image needs (100004 + 65535) / 65536 = 2 blocks; with erase-all it gets 4.
    // Each block is erased before any chunk is programmed.
    const int blocks = eraseBlockCountOf(job.image.size(), job.eraseAll);
    QByteArray reply;
    for (int block = 0; block < blocks; ++block) {
        if (!exchange(buildEraseReport(block), prefix, reply))
            return false;
    }
    return true;
}

bool zqspi::flash_write()
{
    const QString prefix = QStringLiteral("flash_write :");
    QByteArray reply;
    // chunkIndex moves on only after status 0, and the progress value is the number of chunks
    // written.
    while (job.chunkIndex < job.chunkCount) {
        if (!exchange(buildProgramReport(job.image, job.chunkIndex), prefix, reply))
            return false;
        ++job.chunkIndex;
        emit setProgressBarValue(quint32(job.chunkIndex));
    }
    return true;
}

bool zqspi::flash_read_crc()
{
    const QString prefix = QStringLiteral("flash_read_crc :");
    QByteArray reply;
    if (!exchange(buildReadCrcReport(job.image.size()), prefix, reply))
        return false;
    // The reply's CRC-8 is checked like a command's, over bytes 4..63, so the whole 64-byte report
    // is needed.
    if (reply.size() < kReportSize) {
        emit setPlainTextEdit(prefix + QStringLiteral("应答不足64字节"));
        return false;
    }
    if (quint8(reply.at(3)) !=
        crc8(bytesOf(reply) + kPayloadOffset, kReportSize - kPayloadOffset)) {
        emit setPlainTextEdit(prefix + QStringLiteral("crc8 错误"));
        return false;
    }
    const QByteArray word = reply.mid(kDataOffset, 4);
    // The flash's CRC-32 sits little-endian at byte 8 and must equal the CRC-32 of the whole
    // image.
    if (qFromLittleEndian<quint32>(word.constData()) != job.imageCrc) {
        emit setPlainTextEdit(prefix + QStringLiteral("crc32 错误") +
                              QString::fromLatin1(word.toHex()));
        return false;
    }
    return true;
}

bool zqspi::flash_write_crc()
{
    QByteArray reply;
    // Comes after the read-back check, at the address right after the image's last byte.
    return exchange(buildProgramCrcReport(job.image.size(), job.imageCrc),
                    QStringLiteral("flash_write_crc ："), reply);
}

bool zqspi::chip_rst()
{
    const QString prefix = QStringLiteral("chip_rst :");
    HidPort *hid = HidPort::instance();
    if (!hid->write(buildCommandReport(Reset))) {
        emit setPlainTextEdit(writeFailed(prefix));
        return false;
    }
    QByteArray reply;
    // Any report read counts as the answer; its contents are not checked.
    if (!hid->readReport(reply)) {
        emit setPlainTextEdit(readFailed(prefix));
        return false;
    }
    return true;
}

// Failures are only logged; the run has already failed when this is called.
void zqspi::flash_cancel()
{
    const QString prefix = QStringLiteral("flash_cancel :");
    HidPort *hid = HidPort::instance();
    if (!hid->write(buildCommandReport(Cancel)))
        emit setPlainTextEdit(writeFailed(prefix));
    QByteArray reply;
    if (!hid->readReport(reply))
        emit setPlainTextEdit(readFailed(prefix));
}

void zqspi::flash_read_all()
{
    const QString prefix = QStringLiteral("flash_read_all ：");
    HidPort *hid = HidPort::instance();
    QByteArray collected;
    quint64 total = 0;
    // Reads 56-byte blocks from address 0; the first block sets the total. With a total of 255,
    // reads run at 0, 56, ..., 224 and 280, and the loop stops after 280 because 255 < 280: six
    // blocks.
    for (quint32 address = 0;; address += kChunkSize) {
        if (!hid->write(buildReadReport(address))) {
            emit setPlainTextEdit(writeFailed(prefix));
            return;
        }
        QByteArray reply;
        if (!hid->readReport(reply)) {
            emit setPlainTextEdit(readFailed(prefix));
            return;
        }
        // Only the report id and the status byte are checked; everything from byte 8 onward is
        // kept as data.
        if (reply.size() < 4 || reply.at(0) != kReportId || statusOf(reply) != 0) {
            emit setPlainTextEdit(prefix + QStringLiteral("fail"));
            return;
        }
        collected.append(reply.mid(kDataOffset));
        if (address == 0) {
            total = readBackTotalOf(collected);
            if (total > kMaxReadBackTotal) {
                emit setPlainTextEdit(prefix +
                                      QStringLiteral("flash 中的长度 %1 超出上限，只读取前 %2 字节")
                                          .arg(total)
                                          .arg(kMaxReadBackTotal));
                // A size word read from the flash caps at kMaxReadBackTotal, so a corrupt word
                // cannot make the loop read without bound.
                total = kMaxReadBackTotal;
            }
        }
        // The first block beyond the total is still read and kept.
        if (total < address)
            break;
    }

    // Written whole as a fresh file, then renamed onto the name: an older,
    // longer file is replaced, never left with its tail, and whatever someone
    // else put at that name (a link, a FIFO) is replaced, never written through.
    if (!replaceFileAt(kReadBackFile, collected)) {
        emit setPlainTextEdit(prefix + QStringLiteral("无法写入文件 test.bin"));
        return;
    }
    emit setPlainTextEdit(QStringLiteral("读取spi flash 完成！！！"));
}

// ---- on the GUI thread --------------------------------------------------------

void zqspi::eraseFlash(BootParam param)
{
    // Erases the four 64 KiB blocks of the whole area on the GUI thread, giving each erase a fixed
    // 2 s before reading its reply. The first failing block ends the erase with a log line.
    if (refuseWhileBusy())
        return;
    // Events are processed while it waits: nothing else may reach HidPort then.
    const BusyCalls::Scope busy(busyCalls);
    HidPort *hid = HidPort::instance();
    if (!hid->openByPath(param.device)) {
        reports.log(QStringLiteral("hid 打开失败"));
        return;
    }
    reports.log(QStringLiteral("开始擦除   请等待！！！"));
    for (int block = 0; block < kEraseAllBlocks; ++block) {
        if (!hid->write(buildEraseReport(block)))
            return reports.log(QStringLiteral("erase :hid write fail"));
        // A fixed wait with events processed, then one read; awaitReply is not used here.
        waitProcessingEvents(kEraseWaitMs);
        QByteArray reply;
        if (!hid->readReport(reply))
            return reports.log(QStringLiteral("erase :hid read fail"));
        if (!isReply(reply))
            return reports.log(QStringLiteral("erase : fail"));
        if (statusOf(reply) != 0)
            return reports.log(QStringLiteral("erase :") + statusText(statusOf(reply)));
    }
    reports.log(QStringLiteral("erase : ok"));
}

void zqspi::queryVersion(BootParam param)
{
    // Only the interface named exactly "USB" is queried.
    if (param.interfaceName != QLatin1String("USB"))
        return;
    if (refuseWhileBusy())
        return;
    HidPort *hid = HidPort::instance();
    if (!hid->openByPath(param.device)) {
        reports.log(QStringLiteral("查询版本号失败 :设备无法打开 "));
        return;
    }
    QString bootVersion;
    // A boot version that cannot be read is skipped without a log line, and the application
    // version is still asked for.
    if (hid->readTextAtAddress(kBootVersionAddress, kBootVersionType, 4, bootVersion))
        reports.log(QStringLiteral("Boot 版本号 : ") + bootVersion);
    if (!hid->write(kAppVersionRequest)) {
        reports.log(QStringLiteral("查询版本号失败 :hid 写入失败"));
        return;
    }
    QByteArray reply;
    if (!hid->readReport(reply)) {
        reports.log(QStringLiteral("查询版本号失败 :hid 读取失败"));
        return;
    }
    // The application version text starts at byte 4 of the reply and runs up to the first zero
    // byte.
    reports.log(QStringLiteral("应用程序 版本号 : ") + utf8UpToZero(reply, 4, reply.size()));
}
