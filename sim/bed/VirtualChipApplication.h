#pragma once

// A chip running its application, seen as a HID device in the hid fake (and
// as a USB device in the libusb fake). It answers memory-read requests with
// texts the test sets and, on the boot-switch report (0x54, the guard code,
// 0x00) or the libusb mode switch (SET_REPORT 0x21/9/0x0201/index 4 with
// 0x01 + guard code + zeros, 64 bytes), leaves the HID list and comes back
// after a configurable delay as its boot-mode device: a CDC port in the
// virtual serial catalogue served by a pty runner, or a HID device. A wrong
// guard code does nothing.
//
// Memory-read request: report 0x4B, u32 LE field (address or index), type
// byte, zeros. Reply: one 11-byte input report 0x4B with the word's four text
// bytes at 1..4 (texts set by address) or 7..10 (texts set by index); zeros
// for words nothing was set for.

#include "HidFake.h"
#include "PtyRunner.h"
#include "VirtualSerialChip.h"

#include <QByteArray>
#include <QString>

#include <memory>

class VirtualChipApplication
{
public:
    explicit VirtualChipApplication(const hidfake::HidIdentity &identity);
    ~VirtualChipApplication(); // unplugs everything it plugged, stops its runner

    // Memory contents. `text` is cut into 4-byte words (the last padded with
    // zeros) at address, address + 4, ... or at index, index + 1, ...
    void setTextAtAddress(quint8 type, quint32 address, const QByteArray &text);
    void setTextAtIndex(quint8 type, quint32 index, const QByteArray &text);
    // Memory-read replies come `delayMs` after the request; a negative value
    // means the application does not answer at all.
    void setReplyDelay(int delayMs);

    // Boot mode: a CDC port `portIds` (e.g. 8888:CDC0 or 5AD7:FFF8) served by
    // `chip` on a pty, listed in the virtual serial catalogue (install it).
    void setBootToSerial(quint16 vid, quint16 pid, std::shared_ptr<VirtualSerialChip> chip);
    // Boot mode: a HID device (e.g. 5AD7:FFF8) with its own report handler.
    void setBootToHid(const hidfake::HidIdentity &identity, hidfake::ReportHandler handler);
    // Time between the switch request and the boot-mode device appearing.
    void setSwitchDelay(int ms);

    // Appears as the application (hid fake and libusb fake).
    void plug();

    bool switchRequested() const; // a valid switch arrived
    bool inBootMode() const;      // the boot-mode device is there
    int rejectedSwitches() const; // switch reports with a wrong guard code
    // Blocks until the boot-mode device is there; false on time-out.
    bool waitForBootMode(int timeoutMs) const;

    hidfake::VirtualHidDevicePtr appDevice() const;
    hidfake::VirtualHidDevicePtr bootHidDevice() const; // null unless HID boot mode
    PtyRunner *bootRunner() const;                      // null unless serial boot mode
    QString bootPortName() const;                       // the runner's port name

    struct Private;

private:
    std::shared_ptr<Private> d;
};
