#pragma once

// A link-time stand-in for hidapi. Test executables link `zq_hidfake` instead
// of the real library: the functions declared in <hidapi.h> then talk to the
// virtual devices plugged here. Everything is thread-safe; handlers run on
// the caller's thread with no lock held, so they may queue input, plug or
// unplug devices.

#include <QByteArray>
#include <QList>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace hidfake {

// What hid_enumerate reports for a device.
struct HidIdentity
{
    QString path; // hidapi path (UTF-8 on the wire)
    quint16 vid = 0;
    quint16 pid = 0;
    QString product;
    QString manufacturer;
    QString serial;
    int interfaceNumber = 0;
};

class VirtualHidDevice;
using VirtualHidDevicePtr = std::shared_ptr<VirtualHidDevice>;

// Called for every output report (hid_write) or feature report
// (hid_send_feature_report) a device receives, with the bytes exactly as the
// tool passed them (first byte: report ID).
using ReportHandler = std::function<void(VirtualHidDevice &device, const QByteArray &report)>;

// One virtual HID device. Create it with makeDevice(), then plug() it.
class VirtualHidDevice : public std::enable_shared_from_this<VirtualHidDevice>
{
public:
    explicit VirtualHidDevice(const HidIdentity &identity);
    ~VirtualHidDevice();
    VirtualHidDevice(const VirtualHidDevice &) = delete;
    VirtualHidDevice &operator=(const VirtualHidDevice &) = delete;

    HidIdentity identity() const;

    void setOutputHandler(ReportHandler handler);
    void setFeatureHandler(ReportHandler handler);

    // Queues one input report (returned by hid_read* as is, cut to the
    // reader's buffer), readable `delayMs` after now. Reports come out in
    // the order they become due.
    void queueInput(const QByteArray &report, int delayMs = 0);
    // The same, readable `delay` after now, to the microsecond (a device
    // that answers on the host's polling frames).
    void queueInputAfter(const QByteArray &report, std::chrono::microseconds delay);
    void clearInput();
    int pendingInput() const;

    // Every output / feature report received, in order.
    QList<QByteArray> outputReports() const;
    QList<QByteArray> featureReports() const;
    void clearRecords();

    // The next `count` hid_write calls on this device fail with -1.
    void failWrites(int count);
    // The next `count` hid_read / hid_read_timeout calls fail with -1.
    void failReads(int count);

    // Removes the device from the bus: it is no longer listed nor opened, and
    // every call on a handle to it fails with -1 (blocked readers wake up).
    void unplug();
    bool isPlugged() const;
    // Handles to this device not yet closed.
    int openHandles() const;

    struct State;
    State *state() const { return d.get(); }

private:
    friend void plug(const VirtualHidDevicePtr &device);
    std::unique_ptr<State> d;
};

VirtualHidDevicePtr makeDevice(const HidIdentity &identity);

// Attaches a device: hid_enumerate lists devices in the order they were
// plugged. Plugging a second device with the same path replaces the first
// (which counts as unplugged).
void plug(const VirtualHidDevicePtr &device);
void unplug(const QString &path);
// Unplugs everything and zeroes the call counters. Call at the start of a
// test.
void reset();

QList<VirtualHidDevicePtr> attachedDevices();
VirtualHidDevicePtr findDevice(const QString &path);

// Counters of the calls made through the hidapi surface since reset().
int initCalls();
int exitCalls();
int openCalls(); // hid_open + hid_open_path, failed ones included
// Handles opened and not yet closed, over all devices, unplugged ones
// included (a handle outlives its device until hid_close).
int openHandles();
int closeCalls();

} // namespace hidfake
