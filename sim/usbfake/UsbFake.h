#pragma once

// A link-time stand-in for the libusb-1.0 calls of the USB mode switch. Test
// executables link `zq_usbfake` instead of libusb: libusb_init,
// libusb_set_option, libusb_open_device_with_vid_pid,
// libusb_set_auto_detach_kernel_driver, libusb_claim_interface,
// libusb_release_interface, libusb_control_transfer, libusb_close and
// libusb_exit then act on the virtual devices added here. Every call is
// recorded; each step can be made to fail. Thread-safe.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace usbfake {

// One control transfer as the tool issued it (data: the buffer's bytes).
struct ControlRequest
{
    quint8 requestType = 0;
    quint8 request = 0;
    quint16 value = 0;
    quint16 index = 0;
    QByteArray data;
    unsigned int timeoutMs = 0;
};

// Answers a control transfer: the result libusb_control_transfer returns
// (bytes transferred, or a negative LIBUSB_ERROR_* code). Runs on the
// caller's thread with no lock held; it may remove or add devices.
using ControlHandler = std::function<int(const ControlRequest &request)>;

enum class Step {
    Init,            // libusb_init
    SetOption,       // libusb_set_option
    Open,            // libusb_open_device_with_vid_pid (fails: returns null)
    AutoDetach,      // libusb_set_auto_detach_kernel_driver
    Claim,           // libusb_claim_interface
    Release,         // libusb_release_interface
    ControlTransfer, // libusb_control_transfer
};

// Forgets devices, failures, records and counters. Call at the start of a test.
void reset();

// Attaches a device; without a handler a control transfer returns its length.
void addDevice(quint16 vid, quint16 pid, ControlHandler handler = {});
void removeDevice(quint16 vid, quint16 pid);
bool hasDevice(quint16 vid, quint16 pid);

// Makes every later call of `step` fail with `error` (a LIBUSB_ERROR_* code,
// default LIBUSB_ERROR_IO = -1) until clearFailures().
void failStep(Step step, int error = -1);
void clearFailures();

// Every call, in order, as one text each:
//   "libusb_init", "libusb_set_option <option> <value>",
//   "libusb_open_device_with_vid_pid <vid>:<pid>" (4 lower-case hex digits each),
//   "libusb_set_auto_detach_kernel_driver <0|1>",
//   "libusb_claim_interface <n>", "libusb_release_interface <n>",
//   "libusb_control_transfer <type> <request> <value> <index> <length>"
//       (hex: 2, 2, 4, 4 digits; length in decimal),
//   "libusb_close", "libusb_exit".
QStringList calls();
QList<ControlRequest> controlTransfers();

// What is still held: contexts initialised and not exited, handles opened
// and not closed, interfaces claimed and not released.
int liveContexts();
int openHandles();
int claimedInterfaces();

} // namespace usbfake
