#pragma once

// The virtual ZQ350X serial download loader. Out of reset it waits for the
// sync byte 0x80 and acknowledges the first one with ACK (0x06); sync bytes
// that follow are ignored. Then: the baud command (0x81, LE32 rate), 0x8C
// frames (LE32 address, LE16 length, two zero bytes, the data, CRC-16/XMODEM
// of all but the 0x8C, high byte first) stored at their address, erasing
// each 4 KiB sector on its first write of the session, and the final
// commands 0x82 and 0x83. Each is answered with ACK; a frame with a wrong
// CRC, one that does not fit the flash, or any other byte gets a non-ACK
// byte (0x15).
//
// Knobs: when the chip comes out of reset, a stray byte on the line as it
// does, silence from a step on, one frame answered with a non-ACK byte, an
// ACK followed by a status byte in one piece, a chip that vanishes after
// some frames, and a loader that acknowledges every sync byte it gets before
// the baud command, each a little late.

#include "VirtualSerialChip.h"
#include "Zq350xFlash.h"

#include <QByteArray>
#include <QList>

class VirtualZQ350XUartLoader : public VirtualSerialChip
{
public:
    enum class Step { None, Sync, Baud, Data, Closing, Final1, Final2 };

    struct Knobs
    {
        Step silentFrom = Step::None; // no reply from this step on
        int resetAfterMs = 0;         // sync bytes before this (runner clock) are lost
        bool noiseAtReset = false;    // 0xFE on the line 50 ms before the chip listens
        int rejectFrame = -1;         // this 0x8C frame (0-based, arrival order) gets 0x15
        bool ackWithTrailer = false;  // every ACK followed by 0x00 in the same piece
        int vanishAfterFrames = -1;   // hang up once this many frames are stored
        int ackEverySyncMs = -1;      // >= 0: every sync byte before the baud command is
                                      // acknowledged, this many ms after it arrived
    };

    struct Frame
    {
        quint32 address = 0;
        int length = 0;
        bool crcOk = false;
        bool stored = false;
    };

    static constexpr quint32 kClosingAddress = 0x3FF00;

    VirtualZQ350XUartLoader() = default;

    void setKnobs(const Knobs &knobs) { k = knobs; }

    // What happened (read under PtyRunner::lockChip()).
    const Zq350xFlash &flash() const { return mem; }
    QList<Frame> frames() const { return seen; }
    qint32 commandedBaud() const { return baud; } // 0: no baud command yet
    QList<qint32> lineBaudAtFrames() const { return lineBauds; }
    int syncBytes() const { return syncs; }
    QByteArray finalCommands() const { return finals; } // 0x82 / 0x83 in arrival order
    QList<qint32> lineBaudAtFinals() const { return finalBauds; } // the line's rate as each came
    bool finished() const { return finals.endsWith(char(0x83)); }
    int nonAcks() const { return rejected; }
    bool vanished() const { return gone; }

    void received(const QByteArray &bytes, ChipLink &link) override;
    void tick(ChipLink &link) override;

private:
    // >0: frame length; 0: more bytes needed; -1: not a command
    int commandLength() const;
    void command(const QByteArray &cmd, ChipLink &link);
    void frame(const QByteArray &f, ChipLink &link);
    void ack(Step step, ChipLink &link, int delayMs = 0);
    void refuse(ChipLink &link);

    Knobs k;
    Zq350xFlash mem;
    QByteArray in;
    bool outOfReset = false;
    bool listening = false;
    qint64 listenFromMs = 0;
    bool synced = false;
    bool muted = false;
    bool gone = false;
    qint32 baud = 0;
    int syncs = 0;
    int rejected = 0;
    int storedFrames = 0;
    QList<Frame> seen;
    QList<qint32> lineBauds;
    QByteArray finals;
    QList<qint32> finalBauds;
};
