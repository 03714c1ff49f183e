#pragma once

#include "BootParam.h"
#include "HidFake.h"
#include "PtyRunner.h"
#include "VirtualChipApplication.h"
#include "VirtualSerialCatalogue.h"
#include "VirtualZQ3806XChip.h"
#include "Zq3806xHidLink.h"

#include <QByteArray>
#include <QList>
#include <QMetaType>

#include <memory>

// A ZQ3806X firmware image: the tag "zq_pomaro_v5c_f_", the chip model at
// 16..23 (zero-padded), then reproducible content.
inline QByteArray zq3806xImage(int size, const QByteArray &model = "ZQ3806X", quint32 seed = 1)
{
    QByteArray img(size, Qt::Uninitialized);
    quint32 x = seed * 2654435761u + 777u;
    for (char &c : img) {
        x = x * 1103515245u + 12345u;
        c = char(x >> 16);
    }
    img.replace(0, qMin(size, 16), QByteArray("zq_pomaro_v5c_f_").left(size));
    if (size >= 24)
        img.replace(16, 8, model.leftJustified(8, '\0', true));
    return img;
}

// The links of the engine, as the interface box names them.
enum class Link { Cdc, Serial, Hid };

inline QString linkName(Link link)
{
    switch (link) {
    case Link::Cdc:
        return QStringLiteral("USB_CDC");
    case Link::Serial:
        return QStringLiteral("串口");
    case Link::Hid:
        return QStringLiteral("USB_HID");
    }
    return QString();
}

// A ZQ3806X running its application: the HID device that gets the boot switch.
inline hidfake::HidIdentity zq3806xAppIdentity()
{
    return {QStringLiteral("/dev/hidraw-zq3806x-app"),
            0x5AD7,
            0x3806,
            QStringLiteral("ZQ3806X app"),
            QStringLiteral("Zenquor"),
            QStringLiteral("A3806"),
            0};
}

// What an update left in the boot loader, copied out under the chip lock.
struct Zq3806xRecord
{
    QByteArray flash;
    QList<VirtualZQ3806XChip::Frame> frames;
    QList<QByteArray> commands;
    qint32 syncBaud = 0;
    qint32 negotiatedBaud = 0;
    int garbled = 0;
    int resets = 0;

    static Zq3806xRecord of(const VirtualZQ3806XChip &chip)
    {
        Zq3806xRecord r;
        r.flash = chip.flash();
        r.frames = chip.frames();
        r.commands = chip.commands();
        r.syncBaud = chip.syncBaud();
        r.negotiatedBaud = chip.negotiatedBaud();
        r.garbled = chip.bytesGarbled();
        r.resets = chip.resets();
        return r;
    }
};

// One virtual ZQ3806X on one link, either already in its boot loader or
// running its application until the boot switch arrives:
// - serial: a pty the engine opens by name;
// - CDC: a pty listed in the serial catalogue as 5AD7:FFF8;
// - HID: the HID device 5AD7:FFF8.
// The device the window would select is `selected` (the application, or the
// boot-mode device itself).
struct Zq3806xDevice
{
    Zq3806xDevice(Link link, bool fromApplication, const VirtualZQ3806XChip::Knobs &knobs = {})
        : chip(std::make_shared<VirtualZQ3806XChip>())
        , hidLink(chip)
        , link(link)
    {
        chip->setKnobs(knobs);
        if (fromApplication && link != Link::Serial) {
            app = std::make_unique<VirtualChipApplication>(zq3806xAppIdentity());
            if (link == Link::Cdc)
                app->setBootToSerial(0x5AD7, 0xFFF8, chip);
            else
                app->setBootToHid(Zq3806xHidLink::bootIdentity(), hidLink.handler());
            app->setSwitchDelay(300); // a few searches find nothing first
            app->plug();
            selected = zq3806xAppIdentity();
            return;
        }
        selected = Zq3806xHidLink::bootIdentity();
        if (link == Link::Hid) {
            bootHid = hidLink.plugNow();
            return;
        }
        runner = std::make_unique<PtyRunner>(chip);
        runner->start();
        if (link == Link::Cdc)
            VirtualSerialCatalogue::addUsbPort(runner->portName(), 0x5AD7, 0xFFF8);
    }

    ~Zq3806xDevice()
    {
        if (runner) {
            VirtualSerialCatalogue::remove(runner->portName());
            runner->stop();
        }
    }

    // The pty serving the chip (null on HID).
    PtyRunner *pty() const { return runner ? runner.get() : (app ? app->bootRunner() : nullptr); }
    QString portName() const { return pty() ? pty()->portName() : QString(); }

    Zq3806xRecord record()
    {
        if (PtyRunner *r = pty()) {
            const auto lock = r->lockChip();
            return Zq3806xRecord::of(*chip);
        }
        const auto lock = hidLink.lockChip();
        return Zq3806xRecord::of(*chip);
    }

    std::shared_ptr<VirtualZQ3806XChip> chip;
    Zq3806xHidLink hidLink;
    Link link;
    hidfake::HidIdentity selected;
    std::unique_ptr<VirtualChipApplication> app;
    std::unique_ptr<PtyRunner> runner;
    hidfake::VirtualHidDevicePtr bootHid;
};

// The parameter record the window fills for a burn of `dev`.
inline BootParam zq3806xParam(const Zq3806xDevice &dev, qint32 baud, bool eraseAll = false)
{
    BootParam p;
    p.interfaceName = linkName(dev.link);
    p.chipNum = QStringLiteral("ZQ3806X");
    p.baud = baud;
    p.eraseAll = eraseAll;
    if (dev.link == Link::Serial) {
        p.device = dev.portName();
    } else {
        p.device = dev.selected.path;
        p.hidPath = dev.selected.path;
        p.vid = dev.selected.vid;
        p.pid = dev.selected.pid;
    }
    return p;
}

Q_DECLARE_METATYPE(Link)
