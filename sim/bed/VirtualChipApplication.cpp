/*
 * Fakes a chip's application firmware. A VirtualHidDevice answers memory-read output reports from
 * a word table, and a libusb fake device accepts a control-transfer mode switch. Both switch paths
 * end in requestSwitch, which unplugs the application at once. After switchDelay, either on a
 * switcher thread or at once on the caller's thread, it runs enterBootMode to list a serial port
 * or plug a boot HID device. All settings and state in Private share one mutex, and bootChanged
 * lets waitForBootMode block until booted is set.
 */
#include "VirtualChipApplication.h"

#include "BootGuard.h"
#include "UsbFake.h"
#include "VirtualSerialCatalogue.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace {

// Where a word's four bytes land in the 11-byte reply: bytes 1..4 for Address, 7..10 for Index.
enum class Position { Address, Index };

struct Word
{
    QByteArray bytes; // 4 bytes
    Position position = Position::Address;
};

// Picks the boot-mode device enterBootMode brings up; None still marks the chip booted but adds
// nothing.
enum class BootKind { None, Serial, Hid };

// The first 8 bytes of kBootGuardCode, compared byte for byte in both switch paths.
QByteArray guardCode() { return QByteArray(kBootGuardCode, 8); }

} // namespace

struct VirtualChipApplication::Private
{
    hidfake::HidIdentity identity;
    hidfake::VirtualHidDevicePtr app;

    mutable std::mutex mutex;
    std::condition_variable bootChanged;
    // Keyed by (type, field). Address and index texts share this key space, so a later set at the
    // same number replaces the earlier word whatever its position.
    std::map<std::pair<quint8, quint32>, Word> words;
    // A negative value means memory reads get no reply.
    int replyDelay = 0;
    int switchDelay = 50;
    BootKind bootKind = BootKind::None;
    quint16 bootVid = 0;
    quint16 bootPid = 0;
    std::unique_ptr<PtyRunner> runner;
    hidfake::HidIdentity bootIdentity;
    hidfake::ReportHandler bootHandler;
    hidfake::VirtualHidDevicePtr bootDevice;
    // Set by the first valid switch; later valid switches do nothing and are not counted as
    // rejected.
    bool requested = false;
    bool booted = false;
    // Counts switch attempts with a wrong payload, including a 0x54 report shorter than 10 bytes
    // and a 0x21/9/index-4 transfer with a wrong value.
    int rejected = 0;
    std::thread switcher;

    void onOutput(hidfake::VirtualHidDevice &device, const QByteArray &report);
    int onControl(const usbfake::ControlRequest &request);
    void requestSwitch();
    void enterBootMode();
};

void VirtualChipApplication::Private::onOutput(hidfake::VirtualHidDevice &device,
                                               const QByteArray &report)
{
    if (report.isEmpty())
        return;
    const quint8 id = quint8(report.at(0));
    // Example: report 4B 10 00 00 00 02 reads field 0x10 of type 2. After setTextAtAddress(2,
    // 0x10, "HELLO"), the reply carries "HELL" in bytes 1..4. A 0x4B report shorter than 6 bytes
    // falls through and is ignored.
    if (id == 0x4B && report.size() >= 6) {
        const quint32 field = quint32(quint8(report.at(1))) | quint32(quint8(report.at(2))) << 8 |
                              quint32(quint8(report.at(3))) << 16 |
                              quint32(quint8(report.at(4))) << 24;
        const quint8 type = quint8(report.at(5));
        QByteArray reply(11, '\0');
        reply[0] = char(0x4B);
        int delay;
        {
            std::lock_guard<std::mutex> lock(mutex);
            delay = replyDelay;
            const auto it = words.find({type, field});
            if (it != words.end())
                reply.replace(it->second.position == Position::Address ? 1 : 7, 4,
                              it->second.bytes);
        }
        // A negative delay drops the reply; otherwise the device releases it that many
        // milliseconds later.
        if (delay >= 0)
            device.queueInput(reply, delay);
        return;
    }
    if (id == 0x54) {
        // Bytes after index 9 are not checked.
        if (report.size() >= 10 && report.mid(1, 8) == guardCode() && report.at(9) == 0) {
            requestSwitch();
        } else {
            std::lock_guard<std::mutex> lock(mutex);
            ++rejected;
        }
    }
}

int VirtualChipApplication::Private::onControl(const usbfake::ControlRequest &request)
{
    // Any other request is stalled without being counted as rejected.
    if (request.requestType != 0x21 || request.request != 9 || request.index != 4)
        return -9; // LIBUSB_ERROR_PIPE: the interface stalls what it does not know
    // 64 bytes: 0x01, the 8-byte guard code, then 55 zeros. Data of any other length fails the
    // comparison.
    const QByteArray expected = QByteArray(1, '\x01') + guardCode() + QByteArray(55, '\0');
    if (request.value == 0x0201 && request.data == expected) {
        requestSwitch();
    } else {
        std::lock_guard<std::mutex> lock(mutex);
        ++rejected;
    }
    // The transfer reports every byte as taken whether or not the switch happened, so a wrong
    // payload shows only in rejectedSwitches().
    return request.data.size();
}

void VirtualChipApplication::Private::requestSwitch()
{
    int delay;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (requested)
            return;
        requested = true;
        // The mutex is released before unplugging and before enterBootMode, which takes it again;
        // std::mutex is not recursive.
        delay = switchDelay;
    }
    // The application stops at once; the boot loader enumerates later.
    app->unplug();
    usbfake::removeDevice(identity.vid, identity.pid);
    // With no delay the boot device appears before this returns, inside the tool's write or
    // control call.
    if (delay <= 0) {
        enterBootMode();
        return;
    }
    // The destructor joins this thread before tearing down, so the delayed enterBootMode finishes
    // first.
    switcher = std::thread([this, delay] {
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        enterBootMode();
    });
}

void VirtualChipApplication::Private::enterBootMode()
{
    std::lock_guard<std::mutex> lock(mutex);
    // Without a runner (setBootToSerial never called) nothing is listed, yet booted still becomes
    // true.
    if (bootKind == BootKind::Serial && runner)
        VirtualSerialCatalogue::addUsbPort(runner->portName(), bootVid, bootPid);
    if (bootKind == BootKind::Hid) {
        bootDevice = hidfake::makeDevice(bootIdentity);
        bootDevice->setOutputHandler(bootHandler);
        hidfake::plug(bootDevice);
    }
    booted = true;
    bootChanged.notify_all();
}

VirtualChipApplication::VirtualChipApplication(const hidfake::HidIdentity &identity)
    : d(std::make_shared<Private>())
{
    d->identity = identity;
    d->app = hidfake::makeDevice(identity);
    Private *p = d.get();
    // The handler holds a raw Private pointer; d keeps Private alive for this object's lifetime.
    d->app->setOutputHandler([p](hidfake::VirtualHidDevice &device, const QByteArray &report) {
        p->onOutput(device, report);
    });
}

VirtualChipApplication::~VirtualChipApplication()
{
    if (d->switcher.joinable())
        d->switcher.join();
    d->app->unplug();
    usbfake::removeDevice(d->identity.vid, d->identity.pid);
    if (d->bootDevice)
        d->bootDevice->unplug();
    if (d->runner) {
        VirtualSerialCatalogue::remove(d->runner->portName());
        d->runner->stop();
    }
}

// Example: "HELLO" with step 4 from 0x10 gives "HELL" at 0x10 and "O" plus three zeros at 0x14.
// Empty text stores nothing and leaves earlier words in place.
static void storeText(std::map<std::pair<quint8, quint32>, Word> &words, quint8 type, quint32 start,
                      quint32 step, Position position, const QByteArray &text)
{
    for (int offset = 0, i = 0; offset < text.size(); offset += 4, ++i) {
        QByteArray word = text.mid(offset, 4);
        word.append(QByteArray(4 - word.size(), '\0'));
        words[{type, start + step * quint32(i)}] = Word{word, position};
    }
}

void VirtualChipApplication::setTextAtAddress(quint8 type, quint32 address, const QByteArray &text)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    storeText(d->words, type, address, 4, Position::Address, text);
}

void VirtualChipApplication::setTextAtIndex(quint8 type, quint32 index, const QByteArray &text)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    storeText(d->words, type, index, 1, Position::Index, text);
}

void VirtualChipApplication::setReplyDelay(int delayMs)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->replyDelay = delayMs;
}

void VirtualChipApplication::setBootToSerial(quint16 vid, quint16 pid,
                                             std::shared_ptr<VirtualSerialChip> chip)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->bootKind = BootKind::Serial;
    d->bootVid = vid;
    d->bootPid = pid;
    // The first call creates and starts the runner. Later calls keep the running pty and its port
    // name and swap only the chip.
    if (!d->runner) {
        d->runner = std::make_unique<PtyRunner>(std::move(chip));
        d->runner->start();
    } else {
        d->runner->setChip(std::move(chip));
    }
}

void VirtualChipApplication::setBootToHid(const hidfake::HidIdentity &identity,
                                          hidfake::ReportHandler handler)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->bootKind = BootKind::Hid;
    d->bootIdentity = identity;
    d->bootHandler = std::move(handler);
}

void VirtualChipApplication::setSwitchDelay(int ms)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->switchDelay = ms;
}

// Registers the same Private with both fakes: HID output reports go to onOutput, libusb control
// transfers to onControl.
void VirtualChipApplication::plug()
{
    hidfake::plug(d->app);
    Private *p = d.get();
    usbfake::addDevice(
        d->identity.vid, d->identity.pid,
        [p](const usbfake::ControlRequest &request) { return p->onControl(request); });
}

bool VirtualChipApplication::switchRequested() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->requested;
}

bool VirtualChipApplication::inBootMode() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->booted;
}

int VirtualChipApplication::rejectedSwitches() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->rejected;
}

bool VirtualChipApplication::waitForBootMode(int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(d->mutex);
    // Returns at once when already booted. On time-out it returns the predicate's value, so a boot
    // landing at the deadline still counts.
    return d->bootChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                   [this] { return d->booted; });
}

hidfake::VirtualHidDevicePtr VirtualChipApplication::appDevice() const { return d->app; }

hidfake::VirtualHidDevicePtr VirtualChipApplication::bootHidDevice() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->bootDevice;
}

// Owned by Private; the pointer stays valid until this object is destroyed.
PtyRunner *VirtualChipApplication::bootRunner() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->runner.get();
}

QString VirtualChipApplication::bootPortName() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->runner ? d->runner->portName() : QString();
}
