/*
 * Implements the libusb calls named in UsbFake.h over one process-wide registry guarded by a
 * single mutex: test code adds devices and failure settings through the usbfake functions, and
 * each libusb entry point logs its call, checks for a configured failure, then acts on the
 * registry. Contexts and handles are heap objects tracked in sets, so the counters report what is
 * still held and reset() frees whatever a test leaked. Device handlers are copied out under the
 * lock and called after it is released, which lets a handler add or remove devices without
 * deadlocking.
 */
#include "UsbFake.h"

#include <cstdarg>
#include <cstring>
#include <libusb.h>
#include <map>
#include <mutex>
#include <set>

// Only the address and serial matter; the serial counts up across tests because reset() leaves
// nextContextSerial alone.
struct libusb_context
{
    int serial = 0;
};

// Remembers the vid/pid it was opened for rather than pointing at a Device, so removing the device
// leaves the handle valid and later transfers on it fail with LIBUSB_ERROR_NO_DEVICE.
struct libusb_device_handle
{
    quint16 vid = 0;
    quint16 pid = 0;
    std::set<int> claimed;
};

namespace usbfake {
namespace {

struct Device
{
    quint16 vid;
    quint16 pid;
    ControlHandler handler;
};

std::mutex mutex;
QList<Device> devices;
std::map<Step, int> failures;
QStringList callLog;
QList<ControlRequest> transfers;
std::set<libusb_context *> contexts;
std::set<libusb_device_handle *> handles;
// Stands for the context passed as null: libusb_init(nullptr) registers it and
// libusb_exit(nullptr) unregisters it, and it is never deleted.
libusb_context defaultContext;
int nextContextSerial = 1;

// Records a call; returns the failure set for its step (0 when none).
int record(const QString &call, Step step)
{
    callLog.append(call);
    const auto it = failures.find(step);
    return it == failures.end() ? 0 : it->second;
}

// Pads with zeros to a fixed width in lower-case hex, for example hex(0x483, 4) gives "0483".
QString hex(unsigned value, int digits)
{
    return QStringLiteral("%1").arg(value, digits, 16, QLatin1Char('0'));
}

} // namespace

// Frees every live context except the static default one and every open handle.
void reset()
{
    std::lock_guard<std::mutex> lock(mutex);
    devices.clear();
    failures.clear();
    callLog.clear();
    transfers.clear();
    for (libusb_context *context : contexts) {
        if (context != &defaultContext)
            delete context;
    }
    contexts.clear();
    for (libusb_device_handle *handle : handles)
        delete handle;
    handles.clear();
}

// Keeps at most one entry per vid/pid: adding an existing pair swaps its handler in place and
// keeps its position.
void addDevice(quint16 vid, quint16 pid, ControlHandler handler)
{
    std::lock_guard<std::mutex> lock(mutex);
    for (Device &device : devices) {
        if (device.vid == vid && device.pid == pid) {
            device.handler = std::move(handler);
            return;
        }
    }
    devices.append(Device{vid, pid, std::move(handler)});
}

// Stops at the first match, which is enough because addDevice never creates duplicates.
void removeDevice(quint16 vid, quint16 pid)
{
    std::lock_guard<std::mutex> lock(mutex);
    for (int i = 0; i < devices.size(); ++i) {
        if (devices.at(i).vid == vid && devices.at(i).pid == pid) {
            devices.removeAt(i);
            return;
        }
    }
}

bool hasDevice(quint16 vid, quint16 pid)
{
    std::lock_guard<std::mutex> lock(mutex);
    for (const Device &device : devices) {
        if (device.vid == vid && device.pid == pid)
            return true;
    }
    return false;
}

// Replaces any earlier error set for the same step; a value of 0 makes record() report no failure.
void failStep(Step step, int error)
{
    std::lock_guard<std::mutex> lock(mutex);
    failures[step] = error;
}

void clearFailures()
{
    std::lock_guard<std::mutex> lock(mutex);
    failures.clear();
}

QStringList calls()
{
    std::lock_guard<std::mutex> lock(mutex);
    return callLog;
}

QList<ControlRequest> controlTransfers()
{
    std::lock_guard<std::mutex> lock(mutex);
    return transfers;
}

int liveContexts()
{
    std::lock_guard<std::mutex> lock(mutex);
    return int(contexts.size());
}

int openHandles()
{
    std::lock_guard<std::mutex> lock(mutex);
    return int(handles.size());
}

// Interfaces of closed handles are gone with the handle, so only open handles contribute.
int claimedInterfaces()
{
    std::lock_guard<std::mutex> lock(mutex);
    int count = 0;
    for (const libusb_device_handle *handle : handles)
        count += int(handle->claimed.size());
    return count;
}

} // namespace usbfake

// ---- the libusb surface --------------------------------------------------------

using namespace usbfake;

extern "C" {

// On a configured failure no context is created. Since contexts is a set, calling it twice with
// null still counts the default context once.
int LIBUSB_CALL libusb_init(libusb_context **ctx)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (const int error = record(QStringLiteral("libusb_init"), Step::Init))
        return error;
    libusb_context *context = &defaultContext;
    if (ctx) {
        context = new libusb_context;
        context->serial = nextContextSerial++;
        *ctx = context;
    }
    contexts.insert(context);
    return LIBUSB_SUCCESS;
}

// Never fails. Only deletes a context that was still registered, so a second exit on the same
// pointer does nothing.
void LIBUSB_CALL libusb_exit(libusb_context *ctx)
{
    std::lock_guard<std::mutex> lock(mutex);
    callLog.append(QStringLiteral("libusb_exit"));
    libusb_context *context = ctx ? ctx : &defaultContext;
    if (contexts.erase(context) && context != &defaultContext)
        delete context;
}

// Only the log-level option takes its variadic int here; every other option is logged with value
// 0. The arguments are read before locking.
int LIBUSB_CALL libusb_set_option(libusb_context *, enum libusb_option option, ...)
{
    int value = 0;
    if (option == LIBUSB_OPTION_LOG_LEVEL) {
        va_list args;
        va_start(args, option);
        value = va_arg(args, int);
        va_end(args);
    }
    std::lock_guard<std::mutex> lock(mutex);
    return record(QStringLiteral("libusb_set_option %1 %2").arg(int(option)).arg(value),
                  Step::SetOption);
}

// Any configured Open failure yields null whatever error value was set, as does an unknown
// vid/pid.
libusb_device_handle *LIBUSB_CALL libusb_open_device_with_vid_pid(libusb_context *,
                                                                  uint16_t vendor_id,
                                                                  uint16_t product_id)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (record(QStringLiteral("libusb_open_device_with_vid_pid %1:%2")
                   .arg(hex(vendor_id, 4), hex(product_id, 4)),
               Step::Open))
        return nullptr;
    for (const Device &device : devices) {
        if (device.vid == vendor_id && device.pid == product_id) {
            auto *handle = new libusb_device_handle;
            handle->vid = vendor_id;
            handle->pid = product_id;
            handles.insert(handle);
            return handle;
        }
    }
    return nullptr;
}

// Only checks the handle; the flag itself is just logged.
int LIBUSB_CALL libusb_set_auto_detach_kernel_driver(libusb_device_handle *dev_handle, int enable)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (const int error =
            record(QStringLiteral("libusb_set_auto_detach_kernel_driver %1").arg(enable ? 1 : 0),
                   Step::AutoDetach))
        return error;
    return handles.count(dev_handle) ? LIBUSB_SUCCESS : LIBUSB_ERROR_INVALID_PARAM;
}

int LIBUSB_CALL libusb_claim_interface(libusb_device_handle *dev_handle, int interface_number)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (const int error =
            record(QStringLiteral("libusb_claim_interface %1").arg(interface_number), Step::Claim))
        return error;
    if (!handles.count(dev_handle))
        return LIBUSB_ERROR_INVALID_PARAM;
    // A set, so claiming the same interface twice counts once in claimedInterfaces().
    dev_handle->claimed.insert(interface_number);
    return LIBUSB_SUCCESS;
}

int LIBUSB_CALL libusb_release_interface(libusb_device_handle *dev_handle, int interface_number)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (const int error = record(
            QStringLiteral("libusb_release_interface %1").arg(interface_number), Step::Release))
        return error;
    // Releasing an interface that was never claimed gives LIBUSB_ERROR_NOT_FOUND, as does an
    // unknown handle.
    if (!handles.count(dev_handle) || !dev_handle->claimed.erase(interface_number))
        return LIBUSB_ERROR_NOT_FOUND;
    return LIBUSB_SUCCESS;
}

int LIBUSB_CALL libusb_control_transfer(libusb_device_handle *dev_handle, uint8_t request_type,
                                        uint8_t bRequest, uint16_t wValue, uint16_t wIndex,
                                        unsigned char *data, uint16_t wLength, unsigned int timeout)
{
    ControlHandler handler;
    ControlRequest request;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The first four fields fill %1 to %4 in one arg() call and the decimal length fills %5
        // separately.
        if (const int error = record(
                QStringLiteral("libusb_control_transfer %1 %2 %3 %4 %5")
                    .arg(hex(request_type, 2), hex(bRequest, 2), hex(wValue, 4), hex(wIndex, 4))
                    .arg(wLength),
                Step::ControlTransfer))
            return error;
        if (!handles.count(dev_handle))
            return LIBUSB_ERROR_INVALID_PARAM;
        request.requestType = request_type;
        request.request = bRequest;
        request.value = wValue;
        request.index = wIndex;
        // Data is copied only when there is a buffer and a nonzero length; for a device-to-host
        // request this records whatever the caller's buffer held, and nothing is written back into
        // it.
        if (data && wLength)
            request.data = QByteArray(reinterpret_cast<const char *>(data), wLength);
        request.timeoutMs = timeout;
        // The request is recorded before the presence check, so transfers to a removed device
        // still appear in controlTransfers().
        transfers.append(request);
        bool present = false;
        for (const Device &device : devices) {
            if (device.vid == dev_handle->vid && device.pid == dev_handle->pid) {
                present = true;
                handler = device.handler;
            }
        }
        if (!present)
            return LIBUSB_ERROR_NO_DEVICE;
    }
    // Called outside the lock. Without a handler the transfer reports all wLength bytes moved.
    return handler ? handler(request) : int(wLength);
}

// Claimed interfaces are discarded with the handle; an unknown or already closed handle is only
// logged.
void LIBUSB_CALL libusb_close(libusb_device_handle *dev_handle)
{
    std::lock_guard<std::mutex> lock(mutex);
    callLog.append(QStringLiteral("libusb_close"));
    if (handles.erase(dev_handle))
        delete dev_handle;
}

} // extern "C"
