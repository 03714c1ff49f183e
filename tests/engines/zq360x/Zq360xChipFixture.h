#pragma once

#include "ChipOnPty.h"
#include "HidFake.h"
#include "PtyRunner.h"
#include "VirtualZQ360XChip.h"

// A virtual ZQ360X boot loader served on a pty, ready for the engine to open.
using Zq360xSerialChip = ChipOnPty<VirtualZQ360XChip>;

// A ZQ3601L running its application: the HID device that is sent the boot
// command (plug it as a VirtualChipApplication).
inline hidfake::HidIdentity zq3601AppIdentity()
{
    hidfake::HidIdentity id;
    id.path = QStringLiteral("/dev/hidraw-zq3601");
    id.vid = 0x5AD7;
    id.pid = 0x1001;
    id.product = QStringLiteral("ZQ3601L app");
    id.manufacturer = QStringLiteral("Zenquor");
    id.serial = QStringLiteral("A0001");
    return id;
}

// What an update left in the boot loader, copied out under the chip lock.
struct Zq360xChipRecord
{
    QByteArray flash;
    QList<VirtualZQ360XChip::Packet> packets;
    QList<QByteArray> commands;
    QByteArray paramFrame;
    qint32 handshakeBaud = 0;
    int handshakes = 0;
    int resets = 0;

    static Zq360xChipRecord of(PtyRunner &runner, const VirtualZQ360XChip &chip)
    {
        const auto lock = runner.lockChip();
        Zq360xChipRecord r;
        r.flash = chip.flash();
        r.packets = chip.packets();
        r.commands = chip.commands();
        r.paramFrame = chip.paramFrame();
        r.handshakeBaud = chip.handshakeBaud();
        r.handshakes = chip.handshakesSeen();
        r.resets = chip.resets();
        return r;
    }
};
