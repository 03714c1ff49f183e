#pragma once

#include "ChipOnPty.h"
#include "HidFake.h"
#include "PtyRunner.h"
#include "VirtualZQ570XChip.h"

// A virtual ZQ570X boot loader served on a pty, ready for the engine to open.
using Zq570xSerialChip = ChipOnPty<VirtualZQ570XChip>;

// A ZQ4602 running its application: the HID device that is sent the boot
// command (plug it as a VirtualChipApplication).
inline hidfake::HidIdentity zq4602AppIdentity()
{
    hidfake::HidIdentity id;
    id.path = QStringLiteral("/dev/hidraw-zq4602");
    id.vid = 0x5AD7;
    id.pid = 0x4602;
    id.product = QStringLiteral("ZQ4602 app");
    id.manufacturer = QStringLiteral("Zenquor");
    id.serial = QStringLiteral("B0001");
    return id;
}

// What an update left in the boot loader, copied out under the chip lock.
struct Zq570xChipRecord
{
    QByteArray flash; // the whole flash
    QByteArray ramLoader;
    QList<VirtualZQ570XChip::Frame> frames;
    QList<VirtualZQ570XChip::FlashPacket> packets;
    int dropped = 0;
    QList<QByteArray> dropReasons;
    int handshakes = 0;
    int resets = 0;

    static Zq570xChipRecord of(PtyRunner &runner, const VirtualZQ570XChip &chip,
                               int ramLength = 224)
    {
        const auto lock = runner.lockChip();
        Zq570xChipRecord r;
        r.flash = chip.flashAt(0, int(VirtualZQ570XChip::kFlashSize));
        r.ramLoader = chip.ramAt(0, ramLength);
        r.frames = chip.frames();
        r.packets = chip.flashPackets();
        r.dropped = chip.droppedFrames();
        r.dropReasons = chip.dropReasons();
        r.handshakes = chip.handshakes();
        r.resets = chip.resets();
        return r;
    }

    // The payloads of the frames taken, in order.
    QList<QByteArray> payloads() const
    {
        QList<QByteArray> out;
        for (const auto &f : frames)
            out.append(f.payload);
        return out;
    }
    // The line rate the first frame starting with `head` came at (0: none).
    qint32 baudOf(const QByteArray &head) const
    {
        for (const auto &f : frames)
            if (f.payload.startsWith(head))
                return f.lineBaud;
        return 0;
    }
};
