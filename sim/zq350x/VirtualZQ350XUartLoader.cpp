/*
 * Emulates the ZQ350X serial loader from the chip's side. tick runs the reset timing until the
 * chip listens; received then waits for the first 0x80, cuts the input into commands with
 * commandLength and hands each to command. Frames go to frame, which checks them and stores them
 * in the Zq350xFlash. Each reply goes through ack or refuse, where the silence and vanish knobs
 * take effect.
 */
#include "VirtualZQ350XUartLoader.h"

#include "ChipArithmetic.h"

namespace {

constexpr char kAck = 0x06;
constexpr char kRefused = 0x15;
constexpr char kNoise = char(0xFE);
constexpr char kSync = char(0x80);
// The 0xFE goes out at reset and the chip starts listening this much later, so sync bytes sent in
// that gap are lost.
constexpr int kNoiseLeadMs = 50;
// Fixed part of a 0x8C frame: command byte, LE32 address, LE16 length and two bytes that must be
// zero; then the data and two CRC bytes.
constexpr int kFrameHeader = 9;

using chipside::le;

} // namespace

void VirtualZQ350XUartLoader::tick(ChipLink &link)
{
    // Once the chip is listening there is nothing left to time, so the reset and noise steps
    // happen only once.
    if (gone || listening)
        return;
    const qint64 now = link.elapsedMs();
    if (!outOfReset && now >= k.resetAfterMs) {
        outOfReset = true;
        if (k.noiseAtReset) {
            link.send(QByteArray(1, kNoise));
            listenFromMs = now + kNoiseLeadMs;
        } else {
            listenFromMs = now;
        }
    }
    if (outOfReset && now >= listenFromMs) {
        listening = true;
        in.clear(); // what came while in reset is lost
    }
}

void VirtualZQ350XUartLoader::ack(Step step, ChipLink &link, int delayMs)
{
    if (k.silentFrom != Step::None && step == k.silentFrom)
        muted = true;
    if (muted || gone)
        return;
    link.send(k.ackWithTrailer ? QByteArray("\x06\x00", 2) : QByteArray(1, kAck), delayMs);
}

void VirtualZQ350XUartLoader::refuse(ChipLink &link)
{
    ++rejected;
    if (!muted && !gone)
        link.send(QByteArray(1, kRefused));
}

void VirtualZQ350XUartLoader::received(const QByteArray &bytes, ChipLink &link)
{
    if (gone)
        return;
    // Bytes can arrive before any tick has passed the reset time, so the reset check runs here
    // first. tick clears the buffer before this call appends its bytes, so those bytes are kept.
    if (!listening) {
        tick(link);
        if (!listening)
            return;
    }
    in.append(bytes);
    while (!in.isEmpty() && !gone) {
        if (!synced) {
            // Before the first 0x80, bytes that precede it and buffers without one are dropped.
            const int at = in.indexOf(kSync);
            if (at < 0) {
                in.clear();
                return;
            }
            in.remove(0, at + 1);
            ++syncs;
            synced = true;
            // The first sync starts a new erase session. Its ACK waits ackEverySyncMs, and the
            // default -1 becomes no delay.
            mem.beginSession();
            ack(Step::Sync, link, qMax(0, k.ackEverySyncMs));
            continue;
        }
        const int len = commandLength();
        if (len == 0)
            return;
        // An unknown byte is dropped on its own and answered with 0x15, and parsing resumes at the
        // next byte.
        if (len < 0) {
            in.remove(0, 1);
            refuse(link);
            continue;
        }
        const QByteArray cmd = in.left(len);
        in.remove(0, len);
        command(cmd, link);
    }
}

int VirtualZQ350XUartLoader::commandLength() const
{
    switch (quint8(in[0])) {
    case 0x80:
    case 0x82:
    case 0x83:
        return 1;
    case 0x81:
        return in.size() >= 5 ? 5 : 0;
    case 0x8C:
        if (in.size() < kFrameHeader)
            return 0;
        // The length counts the 9-byte header, the data and the 2 CRC bytes. For example, 256 data
        // bytes make 267.
        return in.size() >= kFrameHeader + int(le(in, 5, 2)) + 2
                   ? kFrameHeader + int(le(in, 5, 2)) + 2
                   : 0;
    default:
        return -1;
    }
}

void VirtualZQ350XUartLoader::command(const QByteArray &cmd, ChipLink &link)
{
    switch (quint8(cmd[0])) {
    case 0x80:
        ++syncs; // late sync bytes of the tool
        // Late syncs are always counted, but they are acknowledged only with the knob set and
        // before any baud command.
        if (k.ackEverySyncMs >= 0 && baud == 0)
            ack(Step::Sync, link, k.ackEverySyncMs);
        break;
    case 0x81:
        baud = qint32(le(cmd, 1, 4));
        ack(Step::Baud, link);
        break;
    case 0x8C:
        frame(cmd, link);
        break;
    case 0x82:
    case 0x83:
        finals.append(cmd[0]);
        finalBauds.append(link.baud());
        ack(quint8(cmd[0]) == 0x82 ? Step::Final1 : Step::Final2, link);
        break;
    }
}

void VirtualZQ350XUartLoader::frame(const QByteArray &f, ChipLink &link)
{
    Frame fr;
    fr.address = le(f, 1, 4);
    fr.length = int(le(f, 5, 2));
    const quint16 sent =
        quint16(quint8(f[kFrameHeader + fr.length]) << 8 | quint8(f[kFrameHeader + fr.length + 1]));
    // Nonzero padding bytes count as a CRC failure, just like a checksum mismatch.
    fr.crcOk = quint8(f[7]) == 0 && quint8(f[8]) == 0 &&
               sent == chipside::crc16(f, 1, kFrameHeader + fr.length);
    const int index = seen.size();
    seen.append(fr);
    lineBauds.append(link.baud());

    // index counts every frame that arrives, damaged ones included, so rejectFrame refers to
    // arrival order.
    if (!fr.crcOk || index == k.rejectFrame) {
        refuse(link);
        return;
    }
    if (!mem.programWithErase(fr.address, f.mid(kFrameHeader, fr.length))) {
        refuse(link);
        return;
    }
    seen[index].stored = true;
    ++storedFrames;
    // The frame is already stored when the chip hangs up, but it never gets its ACK.
    if (storedFrames == k.vanishAfterFrames) {
        gone = true;
        link.hangUp();
        return;
    }
    // The 256-byte frame at kClosingAddress is reported as Closing so silentFrom can target it.
    const bool closing = fr.address == kClosingAddress && fr.length == 256;
    ack(closing ? Step::Closing : Step::Data, link);
}
