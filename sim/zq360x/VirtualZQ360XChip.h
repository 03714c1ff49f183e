#pragma once

// A virtual ZQ360X boot loader, written from the chip's side of its serial
// boot protocol: handshake, the VER/KEY/CHP/INF replies, the parameter frame,
// the clock and baud switch, 1 KiB data packets with their CRC-32, the closing
// packet, end of data and reset. It owns a flash model addressed as the
// packets say: erase codes 0/1/2 erase a 4/32/64 KiB sector, writes can only
// clear bits (like NOR flash), so a packet written over an area that was not
// erased shows up as corrupted content.
//
// Knobs make it misbehave the ways a real chip or line does: stay silent from
// a given step on, reject one packet with 0x03, report a wrong CRC, split its
// multi-byte replies in two pieces, or vanish in the middle of the transfer.
// By default it answers the first handshake at once and ignores the tool's
// later ones; a knob makes it answer each of them, a little late.

#include "VirtualSerialChip.h"

#include <QByteArray>
#include <QList>
#include <QString>

class VirtualZQ360XChip : public VirtualSerialChip
{
public:
    // The steps of the protocol as the chip sees them.
    enum class Step {
        None,
        Handshake,     // 0x1E "ZQM"
        BootVersion,   // 0xF0 "VER"
        Key,           // 0xF0 "KEY"
        Chip,          // 0xD2 "CHP"
        Parameters,    // the 10-byte parameter frame
        Clock,         // "<PWO": first acknowledge (old baud)
        NewBaud,       // second acknowledge (at the new baud)
        StartDownload, // "KSTA"
        Data,          // data packets (all of them)
        Closing,       // the closing packet (16 bytes at the image base)
        EndOfData,     // 0x96 "STP"
        Info,          // 0xF0 "INF"
        Reset,         // "ZRST"
    };

    struct Knobs
    {
        Step silentFrom = Step::None;     // no reply from this step on
        int rejectPacket = -1;            // this packet (0-based, arrival order) gets 0x03
        bool wrongInfoCrc = false;        // INF reports a CRC off by one
        bool splitReplies = false;        // multi-byte replies in two pieces, 30 ms apart
        int vanishAfterPackets = -1;      // hang up after accepting this many packets
        bool bothClockAcksAtOnce = false; // answer "<PWO" with 78 78 in one go
        bool vanishAfterReset = false;    // the port goes away right after "ZRST" is acknowledged
        int answerEveryHandshakeMs = -1;  // >= 0: every handshake, also the late ones, is
                                          // answered this many ms after it arrived
    };

    static constexpr int kFlashSize = 0x40000;

    VirtualZQ360XChip();

    void setKnobs(const Knobs &knobs) { k = knobs; }
    void setChipName(const QByteArray &name) { chipName = name; }
    void setBootVersion(quint8 v) { bootVersion = v; }
    void setKeyState(quint8 v) { keyState = v; }

    // The chip's CRC-32: reflected 0xEDB88320, initial 0, no final XOR.
    static quint32 chipCrc(const QByteArray &bytes);

    // What happened (read under PtyRunner::lockChip()).
    struct Packet
    {
        quint32 address = 0;
        int length = 0;
        int eraseCode = 0;
        bool crcOk = false;
        qint32 lineBaud = 0;
    };
    QByteArray flash() const { return mem; }
    QByteArray flashAt(quint32 address, int length) const { return mem.mid(int(address), length); }
    QList<Packet> packets() const { return pkts; }
    QList<QByteArray> commands() const { return cmds; } // every 4-byte command, in order
    QByteArray paramFrame() const { return param; }
    qint32 negotiatedBaud() const { return newBaud; }
    qint32 handshakeBaud() const { return shakeBaud; }
    int handshakesSeen() const { return shakes; }
    int resets() const { return resetCount; }
    bool vanished() const { return gone; }

    void received(const QByteArray &bytes, ChipLink &link) override;
    void baudChanged(qint32 baud, ChipLink &link) override;
    void tick(ChipLink &link) override;

private:
    void handleFrame(ChipLink &link);
    int frameLength() const; // 0: need more bytes, -1: not a frame start
    void command(const QByteArray &cmd, ChipLink &link);
    void parameters(const QByteArray &frame, ChipLink &link);
    void packet(const QByteArray &frame, ChipLink &link);
    void reply(Step step, const QByteArray &bytes, ChipLink &link, int delayMs = 0);
    void sendSecondClockAck(ChipLink &link);

    Knobs k;
    QByteArray chipName = "ZQ3601L";
    quint8 bootVersion = 0x12;
    quint8 keyState = 0x01;

    QByteArray mem;
    QByteArray in;
    bool synced = false;
    bool downloading = false;
    bool muted = false;
    bool gone = false;
    bool waitingNewBaud = false;
    qint64 newBaudDeadline = 0;
    qint32 newBaud = 0;
    qint32 shakeBaud = 0;
    int shakes = 0;
    int resetCount = 0;
    int accepted = 0;
    quint32 lowest = 0xFFFFFFFF;
    quint32 highest = 0;
    QByteArray param;
    QList<Packet> pkts;
    QList<QByteArray> cmds;
};
