#pragma once

// A virtual ZQ570X / ZQ460X boot loader, written from the chip's side of its
// framed serial protocol. It takes link frames (5A A5, control, length, CRC-8
// of the head, payload, CRC-32 of the payload), drops every frame whose head
// or payload checksum fails or that arrives at a line rate it is not set to
// (57600 baud until "ZPWO", then the rate of "KSET"), and answers each command
// with its status byte; the status query repeats the last status byte.
//
// It keeps a RAM model (the loader is written there and its MD5 confirmed
// with 0x78, or 0x87 on a mismatch; "STA" runs it only after that) and a
// 4 MiB NOR flash model that starts with old contents: the first flash packet
// that touches a 4 KiB sector erases it, programming only clears bits, so a
// missed erase or a stray write shows in the flash. Flash packets go by the
// toggle bit: a packet with the awaited toggle is written and answered 0x0E
// (toggle 0) or 0x0D (toggle 1); a repeat of the packet just taken is only
// answered again. "RST" ends the session: the next one starts with a
// handshake at 57600 baud.
//
// Knobs make it misbehave the ways a chip or a line does.

#include "VirtualSerialChip.h"

#include <QByteArray>
#include <QList>

class VirtualZQ570XChip : public VirtualSerialChip
{
public:
    enum class Step {
        None,
        Handshake,   // 1E "ZQM"
        ChipId,      // "<CHP"
        SetParams,   // "KSET"
        SwitchClock, // "ZPWO"
        RamLoad,     // "iRAM"
        RamPacket,   // the loader's "xDWN" packet
        RamStop,     // 87 "STP" after the loader
        RamDigest,   // MD5 request over the loader
        Start,       // A5 "STA"
        FlashBegin,  // B4 "FLS"
        FlashPacket, // flash "xDWN" packets
        FlashStop,   // 87 "STP" after the flash packets
        FlashDigest, // MD5 request over the flash image
        End,         // C3 "END"
        Reset,       // E1 "RST"
    };

    struct Knobs
    {
        bool answerEveryHandshake = true; // else only the first of a session
        int replyDelayMs = 0;             // every reply this late
        Step silentFrom = Step::None;     // no reply (status queries neither) from this step on
        Step babbleFrom = Step::None;     // from this step on: a byte every 5 ms, no status ever
        int losePacket = -1;              // this flash packet (arrival order) is lost once
        QByteArray corruptHead;           // a frame whose payload starts so arrives damaged,
        int corruptOccurrence = 0;        // the first one (0), the second (1), ...
        Step digestMismatch = Step::None; // RamDigest or FlashDigest: always 0x87
        int vanishAfterPackets = -1;      // hang up after taking this many flash packets
        int chipIdReplyLength = 9;        // "<CHP": 9 the ID and its sum, 8 the ID alone, fewer cut
        // Answers to the last handshakes that come so late that they arrive
        // just before the ID reply: this many OK bytes in front of it.
        int lateHandshakeOks = 0;
        bool vanishAfterReset = false;    // restarts into its application on "RST": the port goes
    };

    static constexpr quint32 kFlashSize = 4 * 1024 * 1024;
    static constexpr quint32 kRamSize = 64 * 1024;
    static constexpr int kStartBaud = 57600;

    VirtualZQ570XChip();

    void setKnobs(const Knobs &knobs) { k = knobs; }
    // The 8 identification bytes "<CHP" answers (then their sum).
    void setChipId(const QByteArray &id) { chipIdBytes = id.leftJustified(8, '\0', true); }

    // The contents a sector has before anything is written (old firmware).
    static char oldFlashByte(quint32 address) { return char((address * 31 + 7) % 251); }

    struct Frame
    {
        QByteArray payload;
        qint32 lineBaud = 0;
    };
    struct FlashPacket
    {
        quint32 address = 0;
        int toggle = 0;
        int length = 0;
        bool written = false; // false: lost, or a repeat of the packet just taken
        bool lost = false;    // lost on the way (the knob)
    };

    // What happened (read under PtyRunner::lockChip()).
    QByteArray flashAt(quint32 address, int length) const
    {
        return flash.mid(int(address), length);
    }
    QByteArray ramAt(quint32 address, int length) const { return ram.mid(int(address), length); }
    QList<Frame> frames() const { return accepted; } // every frame taken, in order
    QList<FlashPacket> flashPackets() const { return packets; }
    int droppedFrames() const { return dropped; }
    // Why each frame was dropped, with the start of its bytes (for diagnosis).
    QList<QByteArray> dropReasons() const { return reasons; }
    int handshakes() const { return shakes; }
    int statusQueries() const { return queries; }
    int resets() const { return resetCount; }
    qint32 lineRate() const { return rate; }
    bool vanished() const { return gone; }

    void received(const QByteArray &bytes, ChipLink &link) override;
    void tick(ChipLink &link) override;
    void baudChanged(qint32 baud, ChipLink &link) override;

private:
    void frame(const QByteArray &payload, ChipLink &link);
    void command(const QByteArray &payload, ChipLink &link);
    void download(const QByteArray &payload, ChipLink &link);
    void digest(const QByteArray &payload, ChipLink &link);
    void answer(Step step, char status, ChipLink &link);
    void answerBytes(Step step, const QByteArray &bytes, ChipLink &link);
    bool quiet(Step step);
    void endSession();
    void drop(const char *why, const QByteArray &bytes);
    bool atChipRate(const ChipLink &link) const;

    Knobs k;
    QByteArray chipIdBytes = QByteArray("ZQ4602A", 8);
    QByteArray in;
    QByteArray flash;
    QByteArray ram;
    QList<bool> sectorErased;
    QList<Frame> accepted;
    QList<FlashPacket> packets;
    QList<QByteArray> reasons;

    // Session.
    bool synced = false;
    bool ramMode = false;
    bool loaderRunning = false;
    bool flashMode = false;
    int awaitedToggle = 0;
    qint32 rate = kStartBaud;
    qint32 nextRate = 0;
    qint32 lineBaud = 0;
    qint32 previousLineBaud = 0;
    qint64 lineChangedAt = -1;
    char status = 0;

    bool muted = false;
    bool babbling = false;
    bool gone = false;
    bool packetLost = false;
    int corruptSeen = 0;
    int dropped = 0;
    int shakes = 0;
    int queries = 0;
    int resetCount = 0;
    int written = 0;
};
