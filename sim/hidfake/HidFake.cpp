/*
 * Implements the hidapi C entry points over an in-process bus of VirtualHidDevice objects that
 * tests plug, unplug and script. Under its own mutex, each device keeps queued input reports with
 * due times, records of written output and feature reports, write handlers, counts of reads and
 * writes to fail, and its open-handle count. A hid_device handle holds a shared pointer to its
 * device, so it outlives an unplug, and its calls then return -1. Where both locks are held, the
 * bus lock comes first. Global counters tally init, exit, open and close calls.
 */
#include "HidFake.h"

#include <QMutex>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <hidapi.h>
#include <mutex>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace hidfake {

struct VirtualHidDevice::State
{
    // order breaks ties between equal due times, so such reports come out in the order they were
    // queued.
    struct Pending
    {
        QByteArray report;
        Clock::time_point due;
        quint64 order = 0;
    };

    mutable std::mutex mutex;
    std::condition_variable changed;
    HidIdentity identity;
    ReportHandler outputHandler;
    ReportHandler featureHandler;
    std::vector<Pending> input;
    quint64 nextOrder = 0;
    QList<QByteArray> outputs;
    QList<QByteArray> features;
    // Counts of upcoming hid_write and read calls to fail; feature reports are not failed.
    int failingWrites = 0;
    int failingReads = 0;
    bool plugged = false;
    int handles = 0;
};

namespace {

std::mutex busMutex;
QList<VirtualHidDevicePtr> bus;
std::atomic<int> inits{0};
std::atomic<int> exits{0};
std::atomic<int> opens{0};
std::atomic<int> closes{0};
// Not zeroed by reset(): a handle stays open until it is closed.
std::atomic<int> liveHandles{0};

// Wakes every reader blocked on this device so it sees plugged false and returns -1. The device's
// handles stay open.
void markUnplugged(const VirtualHidDevicePtr &device)
{
    auto *s = device->state();
    std::lock_guard<std::mutex> lock(s->mutex);
    s->plugged = false;
    s->changed.notify_all();
}

} // namespace

VirtualHidDevice::VirtualHidDevice(const HidIdentity &identity)
    : d(new State)
{
    d->identity = identity;
}

VirtualHidDevice::~VirtualHidDevice() = default;

HidIdentity VirtualHidDevice::identity() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->identity;
}

void VirtualHidDevice::setOutputHandler(ReportHandler handler)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->outputHandler = std::move(handler);
}

void VirtualHidDevice::setFeatureHandler(ReportHandler handler)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->featureHandler = std::move(handler);
}

void VirtualHidDevice::queueInput(const QByteArray &report, int delayMs)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    State::Pending pending;
    pending.report = report;
    // Negative delays count as zero. Example: A queued with 50 ms and then B with 0 ms are read as
    // B, then A.
    pending.due = Clock::now() + std::chrono::milliseconds(std::max(0, delayMs));
    pending.order = d->nextOrder++;
    d->input.push_back(pending);
    std::stable_sort(d->input.begin(), d->input.end(), [](const auto &a, const auto &b) {
        return a.due != b.due ? a.due < b.due : a.order < b.order;
    });
    // Wakes blocked readers so they recompute how long to wait.
    d->changed.notify_all();
}

void VirtualHidDevice::queueInputAfter(const QByteArray &report, std::chrono::microseconds delay)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    State::Pending pending;
    pending.report = report;
    // Same ordering as queueInput, at microsecond resolution.
    pending.due = Clock::now() + std::max(std::chrono::microseconds(0), delay);
    pending.order = d->nextOrder++;
    d->input.push_back(pending);
    std::stable_sort(d->input.begin(), d->input.end(), [](const auto &a, const auto &b) {
        return a.due != b.due ? a.due < b.due : a.order < b.order;
    });
    d->changed.notify_all();
}

void VirtualHidDevice::clearInput()
{
    std::lock_guard<std::mutex> lock(d->mutex);
    // No notification is sent: a reader waiting for a cleared report wakes at its old due time,
    // finds nothing, and waits again.
    d->input.clear();
}

int VirtualHidDevice::pendingInput() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return int(d->input.size());
}

QList<QByteArray> VirtualHidDevice::outputReports() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->outputs;
}

QList<QByteArray> VirtualHidDevice::featureReports() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->features;
}

void VirtualHidDevice::clearRecords()
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->outputs.clear();
    d->features.clear();
}

void VirtualHidDevice::failWrites(int count)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    // Replaces the remaining count rather than adding to it.
    d->failingWrites = count;
}

void VirtualHidDevice::failReads(int count)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->failingReads = count;
}

void VirtualHidDevice::unplug()
{
    {
        std::lock_guard<std::mutex> lock(busMutex);
        // shared_from_this needs the device to be owned by a shared_ptr, as makeDevice makes it.
        // The bus lock is dropped before markUnplugged takes the device lock.
        bus.removeAll(shared_from_this());
    }
    markUnplugged(shared_from_this());
}

bool VirtualHidDevice::isPlugged() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->plugged;
}

int VirtualHidDevice::openHandles() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->handles;
}

VirtualHidDevicePtr makeDevice(const HidIdentity &identity)
{
    return std::make_shared<VirtualHidDevice>(identity);
}

void plug(const VirtualHidDevicePtr &device)
{
    const QString path = device->identity().path;
    VirtualHidDevicePtr replaced;
    {
        std::lock_guard<std::mutex> lock(busMutex);
        // A different device with the same path is taken off and marked unplugged after the bus
        // lock is released. Plugging the same device again just moves it to the end of the list.
        for (int i = 0; i < bus.size(); ++i) {
            if (bus.at(i)->identity().path == path) {
                replaced = bus.takeAt(i);
                break;
            }
        }
        bus.append(device);
        std::lock_guard<std::mutex> deviceLock(device->d->mutex);
        // Also revives a device unplugged earlier, so its still-open handles work again.
        device->d->plugged = true;
    }
    if (replaced && replaced != device)
        markUnplugged(replaced);
}

void unplug(const QString &path)
{
    if (VirtualHidDevicePtr device = findDevice(path))
        device->unplug();
}

void reset()
{
    QList<VirtualHidDevicePtr> all;
    {
        std::lock_guard<std::mutex> lock(busMutex);
        // Swapping empties the bus under the lock; the devices are then marked unplugged without
        // holding it.
        all.swap(bus);
    }
    for (const auto &device : all)
        markUnplugged(device);
    inits = 0;
    exits = 0;
    opens = 0;
    closes = 0;
}

QList<VirtualHidDevicePtr> attachedDevices()
{
    std::lock_guard<std::mutex> lock(busMutex);
    return bus;
}

VirtualHidDevicePtr findDevice(const QString &path)
{
    std::lock_guard<std::mutex> lock(busMutex);
    for (const auto &device : bus) {
        if (device->identity().path == path)
            return device;
    }
    return {};
}

int initCalls() { return inits; }
int exitCalls() { return exits; }
int openCalls() { return opens; }
int closeCalls() { return closes; }

int openHandles() { return liveHandles; }

} // namespace hidfake

// ---- the hidapi surface ------------------------------------------------------

using hidfake::VirtualHidDevice;
using hidfake::VirtualHidDevicePtr;

// The shared pointer keeps the device alive after unplug or reset; nonblocking affects only
// hid_read.
struct hid_device_
{
    VirtualHidDevicePtr device;
    bool nonblocking = false;
};

namespace {

wchar_t *copyWide(const QString &text)
{
    const std::wstring wide = text.toStdWString();
    // calloc zero-fills, so the copy ends in a terminator; hid_free_enumeration releases it with
    // free.
    auto *copy = static_cast<wchar_t *>(std::calloc(wide.size() + 1, sizeof(wchar_t)));
    std::wmemcpy(copy, wide.c_str(), wide.size());
    return copy;
}

hid_device *openHandle(const VirtualHidDevicePtr &device)
{
    if (!device)
        return nullptr;
    auto *state = device->state();
    std::lock_guard<std::mutex> lock(state->mutex);
    // An unplugged device refuses new handles, and a null device (no match) gives nullptr.
    if (!state->plugged)
        return nullptr;
    ++state->handles;
    ++hidfake::liveHandles;
    auto *handle = new hid_device_;
    handle->device = device;
    return handle;
}

// Negative milliseconds waits until a report is due or the device goes away; zero polls once.
// Example: with 100 ms and a report due in 30 ms, it sleeps until that due time and returns the
// report. A report due in 200 ms gives 0 after 100 ms.
int readReport(hid_device *dev, unsigned char *data, size_t length, int milliseconds)
{
    if (!dev || !data)
        return -1;
    auto *s = dev->device->state();
    std::unique_lock<std::mutex> lock(s->mutex);
    const bool untilReport = milliseconds < 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(0, milliseconds));
    for (;;) {
        if (!s->plugged)
            return -1;
        // A pending forced failure uses up one read even when a report is ready.
        if (s->failingReads > 0) {
            --s->failingReads;
            return -1;
        }
        const auto now = Clock::now();
        if (!s->input.empty() && s->input.front().due <= now) {
            const QByteArray report = s->input.front().report;
            s->input.erase(s->input.begin());
            // A longer report is cut to the buffer, the rest is lost, and the return is the number
            // of bytes copied.
            const size_t n = std::min(length, size_t(report.size()));
            std::memcpy(data, report.constData(), n);
            return int(n);
        }
        if (!untilReport && now >= deadline)
            return 0;
        auto wakeAt = untilReport ? Clock::time_point::max() : deadline;
        if (!s->input.empty())
            wakeAt = std::min(wakeAt, s->input.front().due);
        // Each wake, spurious ones included, loops back to re-check plugged, forced failures and
        // the queue.
        if (wakeAt == Clock::time_point::max())
            s->changed.wait(lock);
        else
            s->changed.wait_until(lock, wakeAt);
    }
}

// Records the report, then calls the handler outside the device lock. A handler may therefore call
// queueInput on the same device, as the chip application's reply path does.
int deliver(hid_device *dev, const unsigned char *data, size_t length, bool feature)
{
    if (!dev || !data)
        return -1;
    auto *s = dev->device->state();
    hidfake::ReportHandler handler;
    const QByteArray report(reinterpret_cast<const char *>(data), int(length));
    {
        std::lock_guard<std::mutex> lock(s->mutex);
        if (!s->plugged)
            return -1;
        // A forced write failure records nothing and skips the handler.
        if (!feature && s->failingWrites > 0) {
            --s->failingWrites;
            return -1;
        }
        (feature ? s->features : s->outputs).append(report);
        handler = feature ? s->featureHandler : s->outputHandler;
    }
    if (handler)
        handler(*dev->device, report);
    // Success always reports the full length as written.
    return int(length);
}

} // namespace

extern "C" {

int HID_API_EXPORT HID_API_CALL hid_init(void)
{
    // Only counted; no state is set up or torn down.
    ++hidfake::inits;
    return 0;
}

int HID_API_EXPORT HID_API_CALL hid_exit(void)
{
    ++hidfake::exits;
    return 0;
}

struct hid_device_info HID_API_EXPORT *HID_API_CALL hid_enumerate(unsigned short vendor_id,
                                                                  unsigned short product_id)
{
    hid_device_info *first = nullptr;
    hid_device_info **tail = &first;
    const auto devices = hidfake::attachedDevices();
    for (const auto &device : devices) {
        const hidfake::HidIdentity id = device->identity();
        // A zero vendor or product ID matches any. The list follows bus order, and an empty result
        // is nullptr.
        if ((vendor_id && id.vid != vendor_id) || (product_id && id.pid != product_id))
            continue;
        // calloc leaves every field not set below, next included, zeroed.
        auto *info = static_cast<hid_device_info *>(std::calloc(1, sizeof(hid_device_info)));
        info->path = strdup(id.path.toUtf8().constData());
        info->vendor_id = id.vid;
        info->product_id = id.pid;
        info->serial_number = copyWide(id.serial);
        info->manufacturer_string = copyWide(id.manufacturer);
        info->product_string = copyWide(id.product);
        info->interface_number = id.interfaceNumber;
        info->bus_type = HID_API_BUS_USB;
        *tail = info;
        tail = &info->next;
    }
    return first;
}

void HID_API_EXPORT HID_API_CALL hid_free_enumeration(struct hid_device_info *devs)
{
    while (devs) {
        hid_device_info *next = devs->next;
        std::free(devs->path);
        std::free(devs->serial_number);
        std::free(devs->manufacturer_string);
        std::free(devs->product_string);
        std::free(devs);
        devs = next;
    }
}

HID_API_EXPORT hid_device *HID_API_CALL hid_open(unsigned short vendor_id,
                                                 unsigned short product_id,
                                                 const wchar_t *serial_number)
{
    // Counted even when no device matches or the open fails.
    ++hidfake::opens;
    const auto devices = hidfake::attachedDevices();
    // Only the first device with matching IDs and serial is tried; a null serial matches any.
    for (const auto &device : devices) {
        const hidfake::HidIdentity id = device->identity();
        if (id.vid != vendor_id || id.pid != product_id)
            continue;
        if (serial_number && id.serial != QString::fromWCharArray(serial_number))
            continue;
        return openHandle(device);
    }
    return nullptr;
}

HID_API_EXPORT hid_device *HID_API_CALL hid_open_path(const char *path)
{
    ++hidfake::opens;
    if (!path)
        return nullptr;
    return openHandle(hidfake::findDevice(QString::fromUtf8(path)));
}

int HID_API_EXPORT HID_API_CALL hid_write(hid_device *dev, const unsigned char *data, size_t length)
{
    return deliver(dev, data, length, false);
}

int HID_API_EXPORT HID_API_CALL hid_send_feature_report(hid_device *dev, const unsigned char *data,
                                                        size_t length)
{
    return deliver(dev, data, length, true);
}

int HID_API_EXPORT HID_API_CALL hid_read_timeout(hid_device *dev, unsigned char *data,
                                                 size_t length, int milliseconds)
{
    return readReport(dev, data, length, milliseconds);
}

int HID_API_EXPORT HID_API_CALL hid_read(hid_device *dev, unsigned char *data, size_t length)
{
    if (!dev)
        return -1;
    // In blocking mode it waits until a report is due or the device is unplugged.
    return readReport(dev, data, length, dev->nonblocking ? 0 : -1);
}

int HID_API_EXPORT HID_API_CALL hid_set_nonblocking(hid_device *dev, int nonblock)
{
    if (!dev)
        return -1;
    dev->nonblocking = nonblock != 0;
    return 0;
}

void HID_API_EXPORT HID_API_CALL hid_close(hid_device *dev)
{
    if (!dev)
        return;
    ++hidfake::closes;
    {
        auto *s = dev->device->state();
        std::lock_guard<std::mutex> lock(s->mutex);
        // Deleting the handle drops its reference to the device.
        --s->handles;
    }
    --hidfake::liveHandles;
    delete dev;
}

HID_API_EXPORT const wchar_t *HID_API_CALL hid_error(hid_device *)
{
    // The same fixed text for every handle, null included.
    return L"virtual HID device error";
}

} // extern "C"
