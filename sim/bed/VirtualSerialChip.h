#pragma once

// The interface between a virtual serial chip and the pty runner that serves
// it. A chip is a protocol state machine: the runner feeds it the bytes the
// tool sent (as they arrive on the line, paced at the line's baud when pacing
// is on) and the chip queues its reply bytes through the link. The runner
// calls every chip method on its own thread, one call at a time, under the
// lock that PtyRunner::lockChip() also takes.

#include <QByteArray>
#include <QtGlobal>

class ChipLink
{
public:
    virtual ~ChipLink() = default;

    // The baud rate the tool has set on the line now (both directions).
    virtual qint32 baud() const = 0;

    // Queues reply bytes, sent after `delayMs` (counted from now) and after
    // every byte queued before them.
    virtual void send(const QByteArray &bytes, int delayMs = 0) = 0;

    // Queues the bytes as pieces of `pieceSize` bytes with `gapMs` of silence
    // between them (the first piece after `delayMs`).
    virtual void sendSplit(const QByteArray &bytes, int pieceSize, int gapMs, int delayMs = 0) = 0;

    // Drops every reply byte not yet sent.
    virtual void discardPending() = 0;

    // The device vanishes: the line is hung up once the bytes already queued
    // have been sent and the tool has read them (at most 500 ms after the
    // last of them reached the line); the tool's port then fails.
    virtual void hangUp() = 0;

    // Milliseconds since the runner started (a monotonic clock).
    virtual qint64 elapsedMs() const = 0;
};

class VirtualSerialChip
{
public:
    virtual ~VirtualSerialChip() = default;

    // Bytes received from the tool, in order; `link.baud()` is the line's rate.
    virtual void received(const QByteArray &bytes, ChipLink &link) = 0;

    // The tool changed the line's baud rate (also called once with the rate
    // found when the runner starts).
    virtual void baudChanged(qint32 baud, ChipLink &link)
    {
        Q_UNUSED(baud);
        Q_UNUSED(link);
    }

    // Called about every 5 ms while the runner runs (time-driven behaviour).
    virtual void tick(ChipLink &link) { Q_UNUSED(link); }
};
