#pragma once

#include <QString>
#include <QtGlobal>

// The settings of one engine call, filled field by field by the main window.
// Passed by value: every engine call gets its own copy.
struct BootParam
{
    QString device;        // serial-port name or HID device path to open
    QString chipNum;       // chip model, e.g. "ZQ3601L"
    QString interfaceName; // "USB", "串口", or for ZQ3806X "USB_CDC" / "串口" / "USB_HID"
    QString hidPath;       // path of the selected HID device
    qint32 baud = 0;       // baud rate of a serial link
    quint16 vid = 0;       // USB IDs of the selected HID device
    quint16 pid = 0;
    bool compareChip = false;  // check that image and chip are of the chosen model
    bool eraseAll = false;     // erase (or pad the image to) the whole flash
    bool spiFlashRead = false; // read the SPI flash back instead of writing it
};
