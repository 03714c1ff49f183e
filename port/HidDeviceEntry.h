#pragma once

#include <QString>

// One enumerated HID device.
struct HidDeviceEntry
{
    QString path; // hidapi path, decoded from UTF-8
    quint16 vid = 0;
    quint16 pid = 0;
    QString product;
    QString manufacturer;
    QString serial;
};
