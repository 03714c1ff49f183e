#pragma once

#include "ChipOnPty.h"
#include "HidFake.h"
#include "PtyRunner.h"
#include "VirtualChipApplication.h"
#include "VirtualZQ350XConsole.h"
#include "VirtualZQ350XUartLoader.h"

#include <QList>

#include <memory>

// The virtual ZQ350X serial download loader on a pty, ready to be opened.
using Zq350xUartChip = ChipOnPty<VirtualZQ350XUartLoader>;

// A ZQ350X running its application: the HID device that is asked for its
// FlashBoot text and sent the boot command, after which it comes back as its
// boot console on a CDC port.
inline hidfake::HidIdentity zq350xAppIdentity()
{
    hidfake::HidIdentity id;
    id.path = QStringLiteral("/dev/hidraw-zq3506");
    id.vid = 0x5AD7;
    id.pid = 0x3506;
    id.product = QStringLiteral("ZQ3506 app");
    id.manufacturer = QStringLiteral("Zenquor");
    id.serial = QStringLiteral("B0042");
    return id;
}

constexpr quint32 kFlashBootTextAddress = 0x801F0;

struct Zq350xUsbChip
{
    explicit Zq350xUsbChip(const VirtualZQ350XConsole::Knobs &knobs = {},
                           const QByteArray &flashBootText = "QRN4C_BOOT_V2",
                           quint16 bootVid = 0x8888, quint16 bootPid = 0xCDC0)
        : console(std::make_shared<VirtualZQ350XConsole>())
        , app(zq350xAppIdentity())
    {
        console->setKnobs(knobs);
        if (!flashBootText.isEmpty())
            app.setTextAtAddress(0x08, kFlashBootTextAddress, flashBootText);
        app.setBootToSerial(bootVid, bootPid, console);
        app.setSwitchDelay(300); // a search tick or so finds nothing first
        app.plug();
    }

    std::shared_ptr<VirtualZQ350XConsole> console;
    VirtualChipApplication app;
};

// What an update left in the boot console, copied out under the chip lock.
struct Zq350xConsoleRecord
{
    QByteArray flash;
    QByteArray written; // 1 for every byte programmed
    QByteArray keys;
    QByteArray fileName;
    qint64 declaredSize = -1;
    QList<VirtualZQ350XConsole::Block> blocks;
    int storedBlocks = 0;
    int eots = 0;
    bool batchEnded = false;

    static Zq350xConsoleRecord of(PtyRunner &runner, const VirtualZQ350XConsole &chip)
    {
        const auto lock = runner.lockChip();
        Zq350xConsoleRecord r;
        r.flash = chip.flash().bytes();
        r.written = chip.flash().writtenMap();
        r.keys = chip.keys();
        r.fileName = chip.fileName();
        r.declaredSize = chip.declaredSize();
        r.blocks = chip.blocks();
        r.storedBlocks = chip.storedBlocks();
        r.eots = chip.eots();
        r.batchEnded = chip.batchEnded();
        return r;
    }
};

// What an update left in the serial loader, copied out under the chip lock.
struct Zq350xUartRecord
{
    QByteArray flash;
    QByteArray written;
    QList<VirtualZQ350XUartLoader::Frame> frames;
    QList<qint32> lineBauds;
    qint32 commandedBaud = 0;
    QByteArray finals;
    QList<qint32> finalBauds;
    int syncBytes = 0;

    static Zq350xUartRecord of(PtyRunner &runner, const VirtualZQ350XUartLoader &chip)
    {
        const auto lock = runner.lockChip();
        Zq350xUartRecord r;
        r.flash = chip.flash().bytes();
        r.written = chip.flash().writtenMap();
        r.frames = chip.frames();
        r.lineBauds = chip.lineBaudAtFrames();
        r.commandedBaud = chip.commandedBaud();
        r.finals = chip.finalCommands();
        r.finalBauds = chip.lineBaudAtFinals();
        r.syncBytes = chip.syncBytes();
        return r;
    }
};
