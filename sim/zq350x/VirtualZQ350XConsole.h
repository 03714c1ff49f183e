#pragma once

// The virtual ZQ350X boot console, as the chip's boot-mode CDC port serves
// it: it echoes every key; "z", "q" open the console, "\r" prints the menu,
// "0" picks the download and "\r" starts a YMODEM-1K receiver. The receiver
// asks with 'C', checks each block's number, complement and CRC-16, erases
// the flash for the size block 0 declares, stores the file from address 0
// (up to that size) and answers ACK, 'C' and NAK as a YMODEM receiver does:
// ACK 'C' for block 0, ACK for a data block (also for the repeat of the
// block before), NAK for a damaged or unexpected one, ACK 'C' for the EOT,
// ACK for the empty block 0 that ends the batch.
//
// Knobs: silence from a step on, a key that is not echoed, a NAK or a 'C'
// in place of the ACK of one data block (which is then not stored), the menu
// in small pieces, an erase that delays the 'C' after block 0's ACK, and a
// chip that vanishes after some blocks.

#include "VirtualSerialChip.h"
#include "Zq350xFlash.h"

#include <QByteArray>
#include <QList>

class VirtualZQ350XConsole : public VirtualSerialChip
{
public:
    enum class Step {
        None,
        KeyZ,       // echo of "z"
        KeyQ,       // echo of "q"
        Menu,       // echo of "\r" and the menu
        KeyZero,    // echo of "0"
        Start,      // echo of "\r" and the receiver's 'C'
        Header,     // the answer to block 0
        Data,       // the answers to data blocks
        Eot,        // the answer to the EOT
        EndOfBatch, // the answer to the empty block 0
    };

    struct Knobs
    {
        Step silentFrom = Step::None; // no reply from this step on
        char noEchoFor = 0;           // this key is acted on but not echoed
        int nakBlock = -1;            // this data block (1, 2, ...) gets a NAK the first time
        int crcRequestBlock = -1;     // this data block gets a 'C' the first time
        int vanishAfterBlocks = -1;   // hang up once this many data blocks are stored
        bool menuInPieces = false;    // the menu in pieces of 48 bytes, 15 ms apart
        int eraseMs = 0;              // block 0's 'C' comes this long after its ACK
    };

    // What the receiver saw of one block.
    struct Block
    {
        int number = 0;
        int dataSize = 0; // 1024 (STX) or 128 (SOH)
        bool intact = false;
        char answer = 0; // ACK, NAK or 'C'
    };

    VirtualZQ350XConsole() = default;

    void setKnobs(const Knobs &knobs) { k = knobs; }
    // The menu the console prints (at least 210 bytes with the echo).
    static QByteArray menuText();

    // What happened (read under PtyRunner::lockChip()).
    const Zq350xFlash &flash() const { return mem; }
    QByteArray keys() const { return keysSeen; } // every byte taken as a key
    QByteArray fileName() const { return name; }
    qint64 declaredSize() const { return size; }
    QList<Block> blocks() const { return seen; }
    int storedBlocks() const { return stored; }
    int eots() const { return eotCount; }
    bool batchEnded() const { return finished; }
    bool vanished() const { return gone; }

    void received(const QByteArray &bytes, ChipLink &link) override;
    void tick(ChipLink &link) override;

private:
    enum class Mode { Idle, GotZ, Unlocked, MenuShown, Chosen, Receiving };
    enum class Expect { Header, Data, BatchEnd, Nothing };

    void key(char c, ChipLink &link);
    void startReceiver(ChipLink &link);
    bool takeBlock(ChipLink &link); // false: more bytes needed
    void header(const QByteArray &data, ChipLink &link);
    void dataBlock(int number, const QByteArray &data, ChipLink &link);
    void reply(Step step, const QByteArray &bytes, ChipLink &link);
    void answer(Step step, char byte, ChipLink &link);

    Knobs k;
    Zq350xFlash mem;
    Mode mode = Mode::Idle;
    Expect expect = Expect::Header;
    QByteArray in;
    QByteArray keysSeen;
    QByteArray name;
    qint64 size = -1;
    QList<Block> seen;
    int stored = 0;
    int eotCount = 0;
    bool finished = false;
    bool muted = false;
    bool gone = false;
    bool nakDone = false;
    bool crcRequestDone = false;
    qint64 lastCrcRequestMs = 0;
};
