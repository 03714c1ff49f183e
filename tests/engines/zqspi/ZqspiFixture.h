#pragma once

#include "EngineTestBed.h"
#include "VirtualSpiFlashDevice.h"

#include <QByteArray>
#include <QtEndian>

// A valid ZQSPI image of `size` bytes (at least 32): the tag, pseudo-random
// contents and its own size in the word at bytes 28..31.
inline QByteArray zqspiImage(int size, quint32 seed = 12)
{
    QByteArray img = randomBytes(size, seed);
    img.replace(0, 16, QByteArray("ZQM_QQ_V6_flash1"));
    const quint32 word = qToLittleEndian(quint32(size));
    img.replace(28, 4, reinterpret_cast<const char *>(&word), 4);
    return img;
}

// The parameter record of a burn of the device at `path`.
inline BootParam zqspiParam(const QString &path, bool eraseAll = false, bool read = false)
{
    BootParam p = usbLinkParam(path, QString(), 0x5AD7, 0x5350, 115200, eraseAll);
    p.spiFlashRead = read;
    return p;
}

// Knobs of a device that misbehaves the way `fault` says at command `at`
// (0-based), answering `status` where the fault is a status.
inline VirtualSpiFlashDevice::Knobs faultKnobs(VirtualSpiFlashDevice::Fault fault, int at,
                                               int status = 6)
{
    VirtualSpiFlashDevice::Knobs knobs;
    knobs.fault = fault;
    knobs.atCommand = at;
    knobs.status = quint8(status);
    return knobs;
}

// Knobs of a device polled like a full-speed HID device: one report each way
// per millisecond, so that a job lasts long enough to be watched.
inline VirtualSpiFlashDevice::Knobs pacedKnobs()
{
    VirtualSpiFlashDevice::Knobs knobs;
    knobs.reportIntervalMs = 1;
    return knobs;
}

inline quint32 le32Of(const QByteArray &bytes)
{
    return qFromLittleEndian<quint32>(bytes.constData());
}
