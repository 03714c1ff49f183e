#pragma once

// Serves a virtual ZQ3806X boot loader as a HID device of the hid fake. The
// tool's output reports (0x01, n, n bytes) are joined into the chip's byte
// stream; the chip's replies go back as 64-byte input reports whose first
// byte is the number of payload bytes that follow (zeros pad the rest). One
// reply goes out as one report (cut into 63-byte pieces when longer), a split
// reply as one report per piece. Vanishing unplugs the device.
//
// With pacing on, reports move as on a full-speed interrupt endpoint: at most
// one report each way per millisecond (a write then blocks like the host
// controller's).

#include "HidFake.h"
#include "VirtualSerialChip.h"
#include "VirtualZQ3806XChip.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <mutex>

class Zq3806xHidLink
{
public:
    explicit Zq3806xHidLink(std::shared_ptr<VirtualZQ3806XChip> chip);
    ~Zq3806xHidLink();
    Zq3806xHidLink(const Zq3806xHidLink &) = delete;
    Zq3806xHidLink &operator=(const Zq3806xHidLink &) = delete;

    // The identity of the boot-mode device: 5AD7:FFF8.
    static hidfake::HidIdentity bootIdentity();

    // The handler to give the boot-mode device (VirtualChipApplication::
    // setBootToHid, or a device plugged by the test).
    hidfake::ReportHandler handler();
    // Makes and plugs the boot-mode device at once (a chip already in its
    // boot loader).
    hidfake::VirtualHidDevicePtr plugNow();

    void setPacing(bool on);

    // Locks out the chip while a test reads its state.
    std::unique_lock<std::mutex> lockChip();

    // Reports that crossed the link so far.
    quint64 reportsFromTool() const;
    quint64 reportsToTool() const;
    quint64 bytesFromTool() const;
    quint64 bytesToTool() const;

    struct Private;

private:
    std::shared_ptr<Private> d;
};
