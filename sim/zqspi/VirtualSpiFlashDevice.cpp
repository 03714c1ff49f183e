/*
 * Simulates the device end of a HID flash programmer. Each output report given to the fake HID
 * device reaches onOutput, which paces it to one per frame. Memory-read and app-version requests
 * are answered directly; 0x46 command reports go through answer(), which checks their CRC-8 and
 * then erases, programs, checksums or reads the flash array. Replies are queued on the HID device
 * with delays from replyDelay, which keeps input reports one per frame and no earlier than an
 * erase delay. All state lives in Private behind one mutex that the public setters and getters
 * also take, and Knobs choose one faulty command by index and how it misbehaves.
 */
#include "VirtualSpiFlashDevice.h"

#include "ChipArithmetic.h"

#include <chrono>
#include <mutex>
#include <thread>

using Clock = std::chrono::steady_clock;

namespace {

// First byte of a flash command report and of its reply. Reports with other first bytes go to the
// two version handlers or are only counted in `others`.
constexpr char kCommandId = 0x46;
constexpr char kMemoryReadId = 0x4B;
constexpr char kAppVersionId = 0x4D;
// Every command and reply is this long. The 8-byte header (id, code, status, CRC-8, 24-bit
// address, length) leaves the 56 data bytes of kMaxData.
constexpr int kReport = 64;
constexpr int kMaxData = 56;
// The boot version's 16 bytes are read from here, 4 bytes per memory read, at offsets 0, 4, 8 and
// 12.
constexpr quint32 kBootVersionAddress = 0x00180020;

// Values for byte 2 of a reply. Fault::Status can put any other value there.
enum Status : quint8 { Ok = 0, BadCrc = 1, BadAddress = 2, BadLength = 3 };

// Little-endian 24-bit read at `at`: bytes 00 10 02 give 0x021000.
quint32 le24(const QByteArray &b, int at)
{
    return quint32(quint8(b[at])) | quint32(quint8(b[at + 1])) << 8 |
           quint32(quint8(b[at + 2])) << 16;
}

} // namespace

// All device state plus the report handling, shared through a shared_ptr by the public class.
struct VirtualSpiFlashDevice::Private
{
    hidfake::HidIdentity identity;
    hidfake::VirtualHidDevicePtr hid;

    // onOutput and every public accessor lock this, because reports and test calls can come from
    // different threads.
    mutable std::mutex mutex;
    Knobs knobs;
    // Starts as 0x00 rather than erased 0xFF, so programming before any erase counts as a stray
    // write.
    QByteArray flash = QByteArray(kFlashSize, char(0x00));
    QByteArray bootVersion = "SPIBOOT1";
    QByteArray appVersion = "APP 1.0.0";
    QList<QByteArray> commands;
    // Block indices (address / kBlockSize), one entry per successful erase, repeats included.
    QList<int> erased;
    // Counts program() calls that hit any non-0xFF byte: one per call, not one per byte.
    int stray = 0;
    int badCrc = 0;
    int others = 0;
    int inputs = 0;
    // Once Fault::Silence sets this, it stays set, so every later command is still recorded but
    // gets no reply.
    bool silent = false;
    // Frame numbers count reportIntervalMs-long frames starting from this moment.
    Clock::time_point origin = Clock::now();
    // Frames last used by an output report and by a queued input report. -1 means none yet, so
    // frame 0 is still free.
    qint64 lastOutFrame = -1;
    qint64 lastInFrame = -1;

    void onOutput(hidfake::VirtualHidDevice &device, const QByteArray &report);
    QByteArray answer(const QByteArray &report, int &delayMs);
    void program(quint32 address, const QByteArray &data);
    qint64 frameNow() const;
    // Blocks the writer until its report may go out (one per frame).
    void paceOutput(std::unique_lock<std::mutex> &lock);
    // Delay, from now, of a reply that may come `atLeastMs` from now at the soonest.
    std::chrono::microseconds replyDelay(int atLeastMs);
};

// Index of the frame that now falls in. For example, 2500 µs after origin with a 1 ms interval
// gives frame 2. paceOutput is the only caller, and it calls this only when the interval is
// positive, so the divisor is never zero.
qint64 VirtualSpiFlashDevice::Private::frameNow() const
{
    const auto us =
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - origin).count();
    return us / (qint64(knobs.reportIntervalMs) * 1000);
}

// Waits until a frame later than the last output's frame, then claims the current frame. The mutex
// is released while sleeping, so the loop re-checks afterwards in case another writer claimed a
// frame meanwhile. Example: with a 1 ms interval and lastOutFrame 3, a write at 3.4 ms sleeps
// until 4 ms and takes frame 4.
void VirtualSpiFlashDevice::Private::paceOutput(std::unique_lock<std::mutex> &lock)
{
    // With no interval there is no pacing.
    if (knobs.reportIntervalMs <= 0)
        return;
    const qint64 interval = knobs.reportIntervalMs;
    while (frameNow() <= lastOutFrame) {
        const auto next = origin + std::chrono::milliseconds((lastOutFrame + 1) * interval);
        lock.unlock();
        std::this_thread::sleep_until(next);
        lock.lock();
    }
    lastOutFrame = frameNow();
}

// Picks the first frame that is at least atLeastMs away and later than both the last output frame
// and the last input frame. It reserves that frame in lastInFrame and converts the frame's start
// into a delay from now. Example: interval 1 ms, now 10.3 ms, atLeastMs 0, both last frames 10:
// soonest is 10, frame is 11, delay is 0.7 ms.
std::chrono::microseconds VirtualSpiFlashDevice::Private::replyDelay(int atLeastMs)
{
    // Without frames, the delay is just the minimum asked for.
    if (knobs.reportIntervalMs <= 0)
        return std::chrono::milliseconds(atLeastMs);
    // An input report goes in the next frame the host polls, one per frame.
    const qint64 interval = knobs.reportIntervalMs;
    const auto now = Clock::now();
    const qint64 soonest = std::chrono::duration_cast<std::chrono::microseconds>(
                               now + std::chrono::milliseconds(atLeastMs) - origin)
                               .count() /
                           (interval * 1000);
    const qint64 frame = std::max({soonest, lastOutFrame + 1, lastInFrame + 1});
    lastInFrame = frame;
    const auto due = origin + std::chrono::milliseconds(frame * interval);
    // If the chosen frame's start has already passed (soonest rounds down), the delay is zero
    // rather than negative.
    return std::max(std::chrono::microseconds(0),
                    std::chrono::duration_cast<std::chrono::microseconds>(due - now));
}

// ANDs the data into the flash, so bits can only go from 1 to 0. For example, 0xF0 programmed over
// 0x3C leaves 0x30. The caller in answer() has already checked that the range fits.
void VirtualSpiFlashDevice::Private::program(quint32 address, const QByteArray &data)
{
    bool overData = false;
    for (int i = 0; i < data.size(); ++i) {
        const quint8 old = quint8(flash[int(address) + i]);
        if (old != 0xFF)
            overData = true;
        flash[int(address) + i] = char(old & quint8(data[i])); // bits only cleared
    }
    // One stray write per call that touched any byte that was not erased, however many such bytes
    // it touched.
    if (overData)
        ++stray;
}

// Answers a 0x46 report that the caller has already checked is 64 bytes long. The code and bytes
// 4..7 (address and length) are echoed back; byte 2 gets the status and byte 3 the reply's own
// CRC-8 over bytes 4..63. Codes other than the four handled here get Ok with no effect. delayMs is
// set only by a successful erase.
QByteArray VirtualSpiFlashDevice::Private::answer(const QByteArray &report, int &delayMs)
{
    const quint8 code = quint8(report[1]);
    QByteArray reply(kReport, char(0x00));
    reply[0] = kCommandId;
    reply[1] = char(code);
    reply.replace(4, 4, report.mid(4, 4));

    // Only these four codes have their CRC-8 checked and act on the flash. A mismatch increments
    // badCrc and leaves the flash untouched.
    const bool payload = code == 0xD8 || code == 0x02 || code == 0xFE || code == 0x0B;
    quint8 status = Ok;
    if (payload && quint8(report[3]) != crc8Of(report.mid(4, 60))) {
        status = BadCrc;
        ++badCrc;
    } else if (payload) {
        const quint32 address = le24(report, 4);
        const int length = quint8(report[7]);
        switch (code) {
        case 0xD8:
            // An erase needs a block-aligned address inside the flash. For example, 0x20000 fills
            // bytes 0x20000..0x2FFFF with 0xFF and records block 2, while 0x20100 gets BadAddress.
            if (address % kBlockSize != 0 || address >= quint32(flash.size())) {
                status = BadAddress;
            } else {
                flash.replace(int(address), kBlockSize, QByteArray(kBlockSize, char(0xFF)));
                erased.append(int(address / kBlockSize));
                delayMs = knobs.eraseDelayMs;
            }
            break;
        case 0x02:
            // The length is checked before the range, so a report with both a bad length and a bad
            // address gets BadLength.
            if (length == 0 || length > kMaxData)
                status = BadLength;
            else if (address + quint32(length) > quint32(flash.size()))
                status = BadAddress;
            else
                program(address, report.mid(8, length));
            break;
        case 0xFE: {
            // The CRC-32 of everything up to and including `address`.
            if (address >= quint32(flash.size())) {
                status = BadAddress;
                break;
            }
            // A crcWord knob of 0 or more replaces the computed value. Otherwise the CRC-32 covers
            // address+1 bytes, so address 0xFF covers bytes 0..255. The result goes little-endian
            // into reply bytes 8..11.
            const quint32 crc =
                knobs.crcWord >= 0 ? quint32(knobs.crcWord) : crc32Of(flash.left(int(address) + 1));
            for (int i = 0; i < 4; ++i)
                reply[8 + i] = char((crc >> (8 * i)) & 0xFF);
            break;
        }
        case 0x0B:
            // A read of length 0 is accepted here (programming rejects it) and returns no data.
            // The range must still lie inside the flash.
            if (length > kMaxData)
                status = BadLength;
            else if (address + quint32(length) > quint32(flash.size()))
                status = BadAddress;
            else
                reply.replace(8, length, flash.mid(int(address), length));
            break;
        }
    }
    // Status and CRC-8 are written last, after any data bytes, so the CRC-8 covers the final
    // contents.
    reply[2] = char(status);
    reply[3] = char(crc8Of(reply.mid(4, 60)));
    return reply;
}

// Called for every output report written to the fake device. It paces the report, dispatches on
// the first byte, records 0x46 commands, applies the knob fault meant for this command, and queues
// the replies after dropping the lock.
void VirtualSpiFlashDevice::Private::onOutput(hidfake::VirtualHidDevice &device,
                                              const QByteArray &report)
{
    if (report.isEmpty())
        return;
    std::unique_lock<std::mutex> lock(mutex);
    paceOutput(lock);

    // Memory read: bytes 1..4 form a little-endian 32-bit address and byte 5 a size. Data comes
    // back only when the size is 0x08 and the offset is 4-aligned within the 16 bytes after
    // kBootVersionAddress; the reply is then 4 bytes of the boot version, zero-padded to 16. Any
    // other read gets the 11-byte reply with zeros after the id.
    if (report[0] == kMemoryReadId && report.size() >= 6) {
        const quint32 address = le24(report, 1) | quint32(quint8(report[4])) << 24;
        QByteArray reply(11, '\0');
        reply[0] = kMemoryReadId;
        const qint64 offset = qint64(address) - kBootVersionAddress;
        if (quint8(report[5]) == 0x08 && offset >= 0 && offset < 16 && offset % 4 == 0)
            reply.replace(1, 4, bootVersion.leftJustified(16, '\0').mid(int(offset), 4));
        // Version replies also take a frame slot and count in `inputs`, but they are never added
        // to `commands`.
        const auto delay = replyDelay(0);
        ++inputs;
        lock.unlock();
        device.queueInputAfter(reply, delay);
        return;
    }
    // The app-version reply is 64 bytes, with 0x06 in byte 1 and the version text from byte 4 on.
    if (report[0] == kAppVersionId) {
        QByteArray reply(kReport, '\0');
        reply[0] = kAppVersionId;
        reply[1] = 0x06;
        reply.replace(4, appVersion.size(), appVersion);
        const auto delay = replyDelay(0);
        ++inputs;
        lock.unlock();
        device.queueInputAfter(reply, delay);
        return;
    }
    // Unknown ids, and 0x46 reports shorter than 4 bytes, are only counted.
    if (report[0] != kCommandId || report.size() < 4) {
        ++others;
        return;
    }

    // index is 0-based over every recorded 0x46 report, matching Knobs::atCommand. A report is
    // recorded even when it is later left unanswered.
    const int index = commands.size();
    commands.append(report);
    // The write of the next command will not go through (nor be counted).
    if (knobs.fault == Fault::RefusedWrite && index + 1 == knobs.atCommand)
        device.failWrites(1);
    // Only the command whose index equals atCommand is faulty. With atCommand -1 or Fault::None,
    // no command is faulty.
    const bool faulty = knobs.fault != Fault::None && index == knobs.atCommand;
    // An unplug drops the lock first and queues no reply.
    if (faulty && knobs.fault == Fault::Unplug) {
        lock.unlock();
        device.unplug();
        return;
    }
    if (faulty && knobs.fault == Fault::Silence)
        silent = true;

    // Stays 0 unless answer() performs an erase.
    int delayMs = 0;
    QByteArray reply;
    // A 0x46 report of the wrong length gets BadLength without touching the flash, and the reply's
    // CRC-8 byte stays 0.
    if (report.size() != kReport) {
        reply = QByteArray(kReport, '\0');
        reply[0] = kCommandId;
        reply[1] = report[1];
        reply[2] = char(BadLength);
    } else {
        reply = answer(report, delayMs);
    }
    // The CRC-8 is recomputed so that only the status is wrong.
    if (faulty && knobs.fault == Fault::Status) {
        reply[2] = char(knobs.status);
        reply[3] = char(crc8Of(reply.mid(4, 60)));
    }
    // XOR with 0x5A always changes the byte, so the CRC-8 is certain to mismatch.
    if (faulty && knobs.fault == Fault::BadReplyCrc8)
        reply[3] = char(quint8(reply[3]) ^ 0x5A);
    // Silence is checked after answer(), so erases and programs still take effect; only the
    // replies are withheld.
    if (silent)
        return;

    // A decoy report, when there is one, is queued before the real reply.
    QList<QByteArray> out;
    if (faulty && knobs.fault == Fault::ForeignFirstByte) {
        QByteArray foreign = reply;
        foreign[0] = 0x01;
        foreign[2] = 0x00;
        out.append(foreign);
    } else if (faulty && knobs.fault == Fault::ShortReply) {
        out.append(reply.left(2));
    }
    out.append(reply);
    QList<std::chrono::microseconds> delays;
    // Each report gets its own frame, reserved in order while still locked. Only the last one, the
    // real reply, waits out the erase delay.
    for (int i = 0; i < out.size(); ++i)
        delays.append(replyDelay(i + 1 == out.size() ? delayMs : 0));
    inputs += out.size();
    // The lock is dropped before queueing, so the device is called without holding the mutex.
    lock.unlock();
    for (int i = 0; i < out.size(); ++i)
        device.queueInputAfter(out.at(i), delays.at(i));
}

// Creates the fake HID device for this identity and routes its output reports to
// Private::onOutput. The handler captures the raw Private pointer.
VirtualSpiFlashDevice::VirtualSpiFlashDevice(const hidfake::HidIdentity &identity)
    : d(std::make_shared<Private>())
{
    d->identity = identity;
    d->hid = hidfake::makeDevice(identity);
    Private *p = d.get();
    d->hid->setOutputHandler([p](hidfake::VirtualHidDevice &device, const QByteArray &report) {
        p->onOutput(device, report);
    });
}

// The destructor unplugs the fake device.
VirtualSpiFlashDevice::~VirtualSpiFlashDevice() { d->hid->unplug(); }

// The identity used when the constructor is given none: fixed path, ids, strings and serial.
hidfake::HidIdentity VirtualSpiFlashDevice::defaultIdentity()
{
    hidfake::HidIdentity id;
    id.path = QStringLiteral("/dev/hidraw-zqspi");
    id.vid = 0x5AD7;
    id.pid = 0x5350;
    id.product = QStringLiteral("ZQSPI flash");
    id.manufacturer = QStringLiteral("Zenquor");
    id.serial = QStringLiteral("S0001");
    return id;
}

// Besides storing the knobs, a RefusedWrite aimed at the very next command (atCommand equal to the
// number recorded so far) arms the fake at once. onOutput arms it only while handling the command
// before, which has already passed in this case.
void VirtualSpiFlashDevice::setKnobs(const Knobs &knobs)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->knobs = knobs;
    if (knobs.fault == Fault::RefusedWrite && knobs.atCommand == d->commands.size())
        d->hid->failWrites(1);
}

// Replaces the whole flash with `bytes` zero bytes, so any earlier content is lost.
void VirtualSpiFlashDevice::setFlashSize(int bytes)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->flash = QByteArray(bytes, char(0x00));
}

// Writes the bytes as they are, bypassing the AND rule and stray-write counting.
void VirtualSpiFlashDevice::setFlashContent(quint32 address, const QByteArray &bytes)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->flash.replace(int(address), bytes.size(), bytes);
}

void VirtualSpiFlashDevice::setBootVersion(const QByteArray &text)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->bootVersion = text;
}

void VirtualSpiFlashDevice::setAppVersion(const QByteArray &text)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->appVersion = text;
}

// Hands the device back to the HID fake so the host can see it again.
void VirtualSpiFlashDevice::plug() { hidfake::plug(d->hid); }

void VirtualSpiFlashDevice::unplug() { d->hid->unplug(); }

QString VirtualSpiFlashDevice::path() const { return d->identity.path; }

hidfake::VirtualHidDevicePtr VirtualSpiFlashDevice::hidDevice() const { return d->hid; }

// QByteArray::mid returns fewer bytes when the range runs past the end of the flash.
QByteArray VirtualSpiFlashDevice::flashAt(quint32 address, int length) const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->flash.mid(int(address), length);
}

QList<QByteArray> VirtualSpiFlashDevice::commandReports() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->commands;
}

// Byte 1 of each recorded report, in the order received.
QList<quint8> VirtualSpiFlashDevice::commandCodes() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    QList<quint8> codes;
    for (const QByteArray &report : d->commands)
        codes.append(quint8(report[1]));
    return codes;
}

QList<int> VirtualSpiFlashDevice::erasedBlocks() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->erased;
}

int VirtualSpiFlashDevice::strayWrites() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->stray;
}

int VirtualSpiFlashDevice::badCrcReports() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->badCrc;
}

int VirtualSpiFlashDevice::otherReports() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->others;
}

int VirtualSpiFlashDevice::inputReports() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->inputs;
}

// Covers the whole array. answer() applies it to bytes 4..63 of each report.
quint8 VirtualSpiFlashDevice::crc8Of(const QByteArray &bytes) { return chipside::crc8(bytes, bytes.size()); }

quint32 VirtualSpiFlashDevice::crc32Of(const QByteArray &bytes) { return chipside::crc32(bytes); }
