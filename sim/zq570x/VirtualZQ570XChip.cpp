/*
 * Implements the virtual ZQ570X boot loader. received() cuts link frames out of the byte stream
 * and checks the head CRC-8 and payload CRC-32. frame() then drops frames that come at a rate
 * other than the chip's, and command() runs the session state machine, handing packets to
 * download() and MD5 requests to digest(). The code needs the steps in order: a handshake before
 * anything, KSET before ZPWO, a RAM digest answered 0x78 before STA, STA before FLS, and FLS
 * before flash packets. Every reply passes through answer or answerBytes, where quiet() applies
 * the silence, babble and vanish knobs. endSession resets only the session fields, so flash, RAM,
 * logs and counters outlive RST.
 */
#include "VirtualZQ570XChip.h"

#include "ChipArithmetic.h"

#include <QCryptographicHash>

using chipside::le;

namespace {

// Two start bytes, a control byte, a two-byte little-endian length and the CRC-8 over the first
// five.
constexpr int kHeadSize = 6;
// A head claiming a longer payload is treated as damaged instead of being waited for.
constexpr int kLongestPayload = 0x2100;
constexpr quint32 kSectorSize = 4096;
// Flash packets with more data are ignored without a reply.
constexpr int kMaxPacketData = 8192;
constexpr int kClockSwitchMs = 40; // the chip answers "ZPWO" once its clock runs at the new rate
// The status left after the ID reply, which a later status query repeats.
constexpr char kChipIdStatus = 0x02;
// The runner sees a change of the line's rate some time after the tool made
// it, so the bytes just around a change (the last ones before the tool closes
// its port, which puts the old rate back) may be counted at the other rate.
constexpr qint64 kRateChangeGraceMs = 200;

} // namespace

// Flash starts with the oldFlashByte pattern, not 0xFF, so a missed erase or a stray write changes
// visible bytes. RAM starts zeroed, and no sector counts as erased.
VirtualZQ570XChip::VirtualZQ570XChip()
    : flash(int(kFlashSize), Qt::Uninitialized)
    , ram(int(kRamSize), '\0')
{
    for (quint32 a = 0; a < kFlashSize; ++a)
        flash[int(a)] = oldFlashByte(a);
    for (quint32 s = 0; s < kFlashSize / kSectorSize; ++s)
        sectorErased.append(false);
}

// Both knobs latch at their step and nothing clears them, not even endSession.
bool VirtualZQ570XChip::quiet(Step step)
{
    if (k.silentFrom != Step::None && step == k.silentFrom)
        muted = true;
    if (k.babbleFrom != Step::None && step == k.babbleFrom)
        babbling = true;
    return muted || babbling || gone;
}

void VirtualZQ570XChip::answerBytes(Step step, const QByteArray &bytes, ChipLink &link)
{
    if (!quiet(step))
        link.send(bytes, k.replyDelayMs);
}

// The status is stored even when the reply is suppressed.
void VirtualZQ570XChip::answer(Step step, char value, ChipLink &link)
{
    status = value;
    answerBytes(step, QByteArray(1, value), link);
}

void VirtualZQ570XChip::drop(const char *why, const QByteArray &bytes)
{
    ++dropped;
    reasons.append(QByteArray(why) + ": " + bytes.left(12).toHex(' '));
}

void VirtualZQ570XChip::endSession()
{
    synced = false;
    ramMode = false;
    loaderRunning = false;
    flashMode = false;
    awaitedToggle = 0;
    rate = kStartBaud;
    nextRate = 0;
    status = 0;
}

// The previous rate and the time of the change feed the grace window in atChipRate.
void VirtualZQ570XChip::baudChanged(qint32 baud, ChipLink &link)
{
    previousLineBaud = lineBaud;
    lineBaud = baud;
    lineChangedAt = link.elapsedMs();
}

// With rate 115200 and the line switched to 57600 at 1000 ms, a frame seen at 1150 ms is still
// taken, since previousLineBaud matches and 150 < 200. The same frame at 1250 ms is not. Before
// any change lineChangedAt is -1, so only an exact match counts.
bool VirtualZQ570XChip::atChipRate(const ChipLink &link) const
{
    if (link.baud() == rate)
        return true;
    return lineChangedAt >= 0 && link.elapsedMs() - lineChangedAt < kRateChangeGraceMs &&
           previousLineBaud == rate;
}

void VirtualZQ570XChip::tick(ChipLink &link)
{
    // Babbling sends one zero byte on each tick.
    if (babbling && !gone)
        link.send(QByteArray(1, '\0'));
}

void VirtualZQ570XChip::received(const QByteArray &bytes, ChipLink &link)
{
    if (gone)
        return;
    in.append(bytes);
    for (;;) {
        const int at = in.indexOf(QByteArray("\x5a\xa5", 2));
        if (at < 0) {
            in = in.endsWith('\x5a') ? QByteArray(1, '\x5a') : QByteArray();
            return;
        }
        in.remove(0, at);
        if (in.size() < kHeadSize)
            return;
        const int length = int(le(in, 3, 2));
        if (chipside::crc8(in, 5) != quint8(in[5]) || length > kLongestPayload) {
            drop("head", in);
            // Removing a single byte lets a start pattern inside the damaged head still be found.
            in.remove(0, 1); // a damaged head: look for the next frame start
            continue;
        }
        // A whole frame is 6 + length + 4 bytes: a 4-byte payload needs 14 before it is taken.
        if (in.size() < kHeadSize + length + 4)
            return;
        QByteArray payload = in.mid(kHeadSize, length);
        const quint32 crc = le(in, kHeadSize + length, 4);
        in.remove(0, kHeadSize + length + 4);
        // corruptSeen counts only frames starting with corruptHead. The chosen one gets bit 4 of
        // its middle byte flipped, so it then fails its CRC like line damage.
        if (!k.corruptHead.isEmpty() && payload.startsWith(k.corruptHead) &&
            corruptSeen++ == k.corruptOccurrence)
            payload[payload.size() / 2] = char(payload[payload.size() / 2] ^ 0x10);
        if (chipside::crc32(payload) != crc) {
            drop("payload crc", payload);
            continue;
        }
        frame(payload, link);
        // Once the chip has hung up, the bytes still buffered are not parsed.
        if (gone)
            return;
    }
}

void VirtualZQ570XChip::frame(const QByteArray &payload, ChipLink &link)
{
    qint32 cameAt = link.baud();
    if (!atChipRate(link)) {
        // A frame at another rate than the chip's is noise on a real line,
        // unless it is the handshake of a new session at the starting rate.
        if (link.baud() != kStartBaud || payload != QByteArray("\x1eZQM", 4)) {
            drop(link.baud() == kStartBaud ? "at 57600" : "at another rate", payload);
            return;
        }
        endSession();
    } else if (cameAt != rate) {
        // Taken under the grace of a change: the frame crossed the line at
        // the rate before it, the runner saw the line only after the change.
        cameAt = previousLineBaud;
    }
    accepted.append(Frame{payload, cameAt});
    command(payload, link);
}

void VirtualZQ570XChip::command(const QByteArray &payload, ChipLink &link)
{
    if (payload == QByteArray("\x1eZQM", 4)) {
        ++shakes;
        // Every handshake is counted, but only the first of a session is answered unless
        // answerEveryHandshake, which defaults to true.
        if (!synced || k.answerEveryHandshake) {
            synced = true;
            answer(Step::Handshake, 0x01, link);
        }
        return;
    }
    // Before a handshake, every other command is ignored without a reply.
    if (!synced)
        return;
    if (payload == QByteArray("\x0fGST", 4)) {
        ++queries;
        // The status query bypasses quiet() and stays silent while the status is 0, that is before
        // anything was answered in this session.
        if (!muted && !babbling && status != 0)
            link.send(QByteArray(1, status), k.replyDelayMs);
    } else if (payload == "<CHP") {
        QByteArray reply = chipIdBytes;
        // With chipIdReplyLength 8 and lateHandshakeOks 2, the reply is 01 01 and the eight ID
        // bytes: ten bytes, without the sum.
        reply.append(char(chipside::sum8(reply, 0, 8)));
        reply.truncate(qBound(0, k.chipIdReplyLength, reply.size()));
        reply.prepend(QByteArray(qMax(0, k.lateHandshakeOks), char(0x01)));
        status = kChipIdStatus;
        answerBytes(Step::ChipId, reply, link);
    } else if (payload.startsWith("KSET")) {
        // A KSET that is not exactly 13 bytes, lacks 0xF0 at byte 4 or fails its sum gets no
        // reply. The rate, three little-endian bytes at 5, takes effect only at ZPWO.
        if (payload.size() != 13 || quint8(payload[4]) != 0xF0 ||
            chipside::sum8(payload, 4, 12) != quint8(payload[12]))
            return;
        nextRate = qint32(le(payload, 5, 3));
        answer(Step::SetParams, 0x04, link);
    } else if (payload == "ZPWO") {
        if (nextRate <= 0)
            return;
        // The rate switches at once, so the next frames must come at the new rate, while the 0x05
        // reply waits an extra kClockSwitchMs.
        rate = nextRate;
        status = 0x05;
        if (!quiet(Step::SwitchClock))
            link.send(QByteArray(1, status), kClockSwitchMs + k.replyDelayMs);
    } else if (payload == "iRAM") {
        ramMode = true;
        answer(Step::RamLoad, 0x09, link);
    } else if (payload.startsWith("xDWN")) {
        download(payload, link);
    } else if (payload == QByteArray("\x87STP", 4)) {
        // Without flash or RAM mode there is no reply, and the RAM stop leaves ramMode set.
        if (flashMode) {
            flashMode = false;
            answer(Step::FlashStop, 0x0F, link);
        } else if (ramMode) {
            answer(Step::RamStop, 0x0B, link);
        }
    } else if (payload.startsWith(QByteArray("\x96MD5", 4))) {
        digest(payload, link);
    } else if (payload == QByteArray("\xa5STA", 4)) {
        // STA needs the last status to be 0x78, so any other reply after the matching RAM digest
        // keeps the loader from starting.
        if (ramMode && status == 0x78) {
            ramMode = false;
            loaderRunning = true;
            answer(Step::Start, 0x0C, link);
        }
    } else if (payload == QByteArray("\xb4\x46LS", 4)) {
        if (!loaderRunning)
            return;
        flashMode = true;
        awaitedToggle = 0;
        // Every sector counts as unerased again, so the first packet into each sector erases it
        // anew.
        for (bool &erased : sectorErased)
            erased = false;
        answer(Step::FlashBegin, 0x0D, link);
    } else if (payload == QByteArray("\xc3\x45ND", 4)) {
        answer(Step::End, 0x0C, link);
    } else if (payload == QByteArray("\xe1RST", 4)) {
        // Called only to latch the knobs for Reset; RST gets no reply.
        quiet(Step::Reset);
        ++resetCount;
        endSession();
        if (k.vanishAfterReset) {
            gone = true;
            link.hangUp(); // like a USB chip that restarts into its application
        }
    }
}

void VirtualZQ570XChip::download(const QByteArray &payload, ChipLink &link)
{
    // Layout: byte 4 holds the toggle in bit 7 and the target below it, then a two-byte length, a
    // three-byte address, the data and its CRC-32. A 1024-byte packet must be exactly 1038 bytes.
    if (payload.size() < 14)
        return;
    const int length = int(le(payload, 5, 2));
    if (payload.size() != 10 + length + 4 ||
        chipside::crc32(payload.mid(10, length)) != le(payload, 10 + length, 4)) {
        drop("packet crc", payload);
        return;
    }
    const int toggle = quint8(payload[4]) >> 7;
    const int target = quint8(payload[4]) & 0x7F;
    const quint32 address = le(payload, 7, 3);
    const QByteArray data = payload.mid(10, length);

    // Target 7 loads RAM, only before the loader runs and within 64 KiB; any target other than 0
    // and 7 is ignored.
    if (target == 7) {
        if (!ramMode || loaderRunning || address + quint32(length) > kRamSize)
            return;
        ram.replace(int(address), length, data);
        answer(Step::RamPacket, 0x0A, link);
        return;
    }
    if (target != 0 || !flashMode)
        return;
    FlashPacket p;
    p.address = address;
    p.toggle = toggle;
    p.length = length;
    const int index = packets.size();
    // The index counts every flash packet, repeats included. The lost one is logged but not
    // written, the toggle stays, and the tool gets the previous status.
    if (index == k.losePacket && !packetLost) {
        // Lost on the way: the status still reports the packet before.
        packetLost = true;
        p.lost = true;
        packets.append(p);
        answerBytes(Step::FlashPacket, QByteArray(1, status), link);
        return;
    }
    if (toggle != awaitedToggle) {
        // The packet just taken, sent again: taken once is enough.
        packets.append(p);
        answerBytes(Step::FlashPacket, QByteArray(1, status), link);
        return;
    }
    // Packets outside 0x180000 up to the flash end are ignored unlogged and unanswered.
    if (length > kMaxPacketData || address < 0x180000 || address + quint32(length) > kFlashSize)
        return;
    // A packet at 0x180F00 of 0x200 bytes spans two sectors, and each is filled with 0xFF when its
    // first byte is reached.
    for (quint32 a = address; a < address + quint32(length); ++a) {
        const int sector = int(a / kSectorSize);
        if (!sectorErased[sector]) {
            flash.replace(sector * int(kSectorSize), int(kSectorSize),
                          QByteArray(int(kSectorSize), char(0xFF)));
            sectorErased[sector] = true;
        }
        // NOR flash: programming only clears bits.
        flash[int(a)] = char(quint8(flash[int(a)]) & quint8(data[int(a - address)]));
    }
    p.written = true;
    packets.append(p);
    awaitedToggle ^= 1;
    ++written;
    // Only written packets count, and the hang-up comes before the last one is answered.
    if (written == k.vanishAfterPackets) {
        gone = true;
        link.hangUp();
        return;
    }
    answer(Step::FlashPacket, toggle == 0 ? 0x0E : 0x0D, link);
}

void VirtualZQ570XChip::digest(const QByteArray &payload, ChipLink &link)
{
    // The request must be exactly 29 bytes with its sum at byte 28; the address sits at 4, the
    // length at 8 and the digest at 12 to 27.
    if (payload.size() != 29 || chipside::sum8(payload, 4, 28) != quint8(payload[28]))
        return;
    const quint32 address = le(payload, 4, 4);
    const quint32 length = le(payload, 8, 4);
    const Step step = loaderRunning ? Step::FlashDigest : Step::RamDigest;
    const QByteArray &memory = loaderRunning ? flash : ram;
    const quint32 size = quint32(memory.size());
    // Comparing against size - address keeps the sum from overflowing. Address 0x3FF000 with
    // length 0x2000 fails, since only 0x1000 bytes remain, and is answered 0x87.
    bool match = address <= size && length <= size - address;
    if (match) {
        const QByteArray own = QCryptographicHash::hash(memory.mid(int(address), int(length)),
                                                        QCryptographicHash::Md5);
        match = own == payload.mid(12, 16);
    }
    // The knob forces 0x87 only for the step it names, RAM or flash.
    if (k.digestMismatch == step)
        match = false;
    answer(step, match ? 0x78 : char(0x87), link);
}
