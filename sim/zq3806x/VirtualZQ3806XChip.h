#pragma once

// A virtual ZQ3806X boot loader, written from the chip's side of its boot
// protocol: sync, the chip-model reply (ending with its sum8), the parameter
// frame, the clock switch followed by the switch of its UART to the new baud
// rate, 1 KiB data frames with their CRC-32 stored at 0x8000 + offset, the
// closing frame, the download stop, the MD5 digest of what it holds and the
// reset. The byte stream is the same on every link: a pty serves it as a
// serial or CDC port (PtyRunner), Zq3806xHidLink as the HID device 5AD7:FFF8.
//
// Its flash model is NOR flash: erase code 0 erases the 4 KiB sector of the
// frame's address, code 3 everything from 0x8000 to the end, code 7 nothing;
// programming only clears bits, so a frame written over an area that was not
// erased, or a write where none belongs, shows up in the flash contents.
//
// Knobs make it misbehave: a wrong chip model, a wrong digest, a wrong sum
// byte after the digest, the digest reply split after its 17th byte, silence
// from a given step on, or vanishing at a given step. Others take the readings
// of a good chip that the protocol leaves open: late replies, a chip reply in
// two pieces, an OK to every sync (by default only to the first of a session),
// a first OK that comes only once the tool has sent its sync again.

#include "VirtualSerialChip.h"

#include <QByteArray>
#include <QList>

class VirtualZQ3806XChip : public VirtualSerialChip
{
public:
    // The steps of the protocol as the chip sees them.
    enum class Step {
        None,
        Sync,          // 0x1E "ZQM"
        ChipQuery,     // 0xD2 "CHP"
        Parameters,    // the 10-byte parameter frame
        ClockSwitch,   // "<PWO": the acknowledge at the old baud rate
        BaudSwitch,    // the acknowledge at the new baud rate
        DownloadStart, // "KSTA"
        Data,          // data frames (all of them)
        Closing,       // the closing frame (16 bytes at 0x8000)
        DownloadStop,  // 0x96 "STP"
        Digest,        // 0xF0 "FM5"
        Reset,         // "ZRST"
    };

    struct Knobs
    {
        bool wrongDigest = false;     // the digest reply carries a digest off by one bit
        bool wrongDigestSum = false;  // the digest reply's last byte is off by one
        bool splitDigest = false;     // the digest reply: 17 bytes, then the last after a gap
        Step silentFrom = Step::None; // no reply from this step on
        Step vanishAt = Step::None;   // the device goes away when this step arrives
        int splitGapMs = 400;         // the gap of the split digest reply
        int replyDelayMs = 0;         // every reply this late
        bool splitChipReply = false;  // the chip reply in two pieces, 30 ms apart
        bool answerEverySync = false; // also the syncs that come after the first
        // The syncs of a session go unanswered until this many have come; then the
        // first OK goes out (with answerEverySync, one OK for each of them).
        int firstAnswerAtSync = 1;
    };

    static constexpr quint32 kFlashSize = 512 * 1024;
    static constexpr quint32 kAppBase = 0x8000;

    VirtualZQ3806XChip();

    void setKnobs(const Knobs &knobs) { k = knobs; }
    // The model text the chip reports (at most 8 bytes, zero-padded).
    void setChipModel(const QByteArray &model) { chipModel = model; }

    // What happened (read under the lock of whatever serves the chip).
    struct Frame
    {
        quint32 address = 0;
        int length = 0;
        int eraseCode = 0;
        bool crcOk = false;
        qint32 lineBaud = 0;
    };
    QByteArray flash() const { return mem; }
    QByteArray flashAt(quint32 address, int length) const { return mem.mid(int(address), length); }
    QList<Frame> frames() const { return frameLog; }
    QList<QByteArray> commands() const { return cmds; } // every command and frame head, in order
    qint32 syncBaud() const { return syncRate; }
    qint32 negotiatedBaud() const { return newBaud; }
    int bytesGarbled() const { return garbled; } // bytes that came at a baud rate it did not run at
    int resets() const { return resetCount; }
    bool vanished() const { return gone; }

    void received(const QByteArray &bytes, ChipLink &link) override;
    void baudChanged(qint32 baud, ChipLink &link) override;
    void tick(ChipLink &link) override;

private:
    int frameLength() const; // 0: need more bytes, -1: not a frame start
    void handle(const QByteArray &frame, ChipLink &link);
    void command(const QByteArray &cmd, ChipLink &link);
    void parameters(const QByteArray &frame, ChipLink &link);
    void dataFrame(const QByteArray &frame, ChipLink &link);
    void digest(const QByteArray &frame, ChipLink &link);
    bool arrive(Step step, ChipLink &link); // false: the chip is gone
    void reply(Step step, const QByteArray &bytes, ChipLink &link);
    void acknowledgeNewBaud(ChipLink &link);

    Knobs k;
    QByteArray chipModel = "ZQ3806X";

    QByteArray mem;
    QByteArray in;
    bool synced = false;
    int unansweredSyncs = 0; // syncs of this session held back by firstAnswerAtSync
    bool downloading = false;
    bool muted = false;
    bool gone = false;
    bool uartSwitched = false; // runs at newBaud since the clock switch
    bool awaitingNewBaud = false;
    qint64 newBaudDeadline = 0;
    qint32 newBaud = 0;
    qint32 syncRate = 0;
    int garbled = 0;
    int resetCount = 0;
    QList<Frame> frameLog;
    QList<QByteArray> cmds;
};
