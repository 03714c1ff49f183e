/*
 * Emulates the ZQ360X boot loader. received finds the handshake, cuts the input into frames with
 * frameLength and sends each to command, parameters or packet. The baud switch spans calls: "<PWO"
 * sets waitingNewBaud, and baudChanged or tick sends the second acknowledge. KSTA resets lowest,
 * highest and accepted; packet updates them, and INF and closing detection read them. Every reply
 * goes through reply, which applies the silence and split knobs.
 */
#include "VirtualZQ360XChip.h"

#include "ChipArithmetic.h"

using chipside::le;

namespace {

constexpr char kAck = 0x78;
constexpr char kAccepted = char(0xA5);
constexpr char kRejected = 0x03;
// Gap between the two halves of a split reply.
constexpr int kSplitGapMs = 30;
// How long the chip waits for the tool to follow it to the new baud rate
// when the line already runs at that rate (no change to notice).
constexpr int kNewBaudGraceMs = 100;

// Appends v in little-endian byte order.
void putLe32(QByteArray &out, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        out.append(char((v >> (8 * i)) & 0xFF));
}

// Three-byte reply: ACK, the value, then sum8 of those two bytes.
QByteArray valueReply(quint8 value)
{
    QByteArray r;
    r.append(kAck);
    r.append(char(value));
    r.append(char(chipside::sum8(r, 0, 2)));
    return r;
}

} // namespace

VirtualZQ360XChip::VirtualZQ360XChip()
    : mem(kFlashSize, char(0x00))
{}

quint32 VirtualZQ360XChip::chipCrc(const QByteArray &bytes) { return chipside::crc32(bytes); }

void VirtualZQ360XChip::reply(Step step, const QByteArray &bytes, ChipLink &link, int delayMs)
{
    // Reaching the silentFrom step mutes this reply and every later one. Nothing clears muted, not
    // even ZRST.
    if (k.silentFrom != Step::None && step == k.silentFrom)
        muted = true;
    if (muted || gone)
        return;
    // The first half gets the extra byte, so a 3-byte reply goes out as 2 bytes, then 1 byte 30 ms
    // later.
    if (k.splitReplies && bytes.size() > 1)
        link.sendSplit(bytes, (bytes.size() + 1) / 2, kSplitGapMs, delayMs);
    else
        link.send(bytes, delayMs);
}

void VirtualZQ360XChip::received(const QByteArray &bytes, ChipLink &link)
{
    if (gone)
        return;
    in.append(bytes);
    for (;;) {
        if (!synced) {
            // Before sync, only the handshake is looked for. The last 3 bytes are kept so a
            // handshake split across two reads is still found.
            const int at = in.indexOf(QByteArray("\x1eZQM", 4));
            if (at < 0) {
                in = in.right(3);
                return;
            }
            in.remove(0, at + 4);
            ++shakes;
            shakeBaud = link.baud();
            synced = true;
            // The default -1 becomes no delay, so the first handshake is answered at once.
            reply(Step::Handshake, QByteArray(1, kAck), link, qMax(0, k.answerEveryHandshakeMs));
            continue;
        }
        const int len = frameLength();
        if (len < 0) {
            in.remove(0, 1); // not a frame start: skip the byte
            continue;
        }
        // len is 0 when a packet's length bytes have not all arrived yet.
        if (len == 0 || in.size() < len)
            return;
        const QByteArray frame = in.left(len);
        in.remove(0, len);
        if (quint8(frame[0]) == 0x2D)
            parameters(frame, link);
        else if (quint8(frame[0]) == 0x69)
            packet(frame, link);
        else
            command(frame, link);
        // Once the chip has hung up, any bytes still buffered are not parsed.
        if (gone)
            return;
    }
}

int VirtualZQ360XChip::frameLength() const
{
    if (in.isEmpty())
        return 0;
    switch (quint8(in[0])) {
    case 0x1E:
    case 0xF0:
    case 0xD2:
    case '<':
    case 'K':
    case 0x96:
    case 'Z':
        return 4;
    case 0x2D:
        return 10;
    case 0x69:
        if (in.size() < 3)
            return 0;
        // The data length is 13 bits: byte 1 is the low part and the low 5 bits of byte 2 the high
        // part. For example, bytes 00 24 give 1024 data bytes and erase code 1, so the frame is 6
        // + 1024 + 4 = 1034 bytes.
        return 6 + int(quint8(in[1]) | (quint8(in[2]) & 0x1F) << 8) + 4;
    default:
        return -1;
    }
}

void VirtualZQ360XChip::command(const QByteArray &cmd, ChipLink &link)
{
    // Every 4-byte frame is logged, including ones that match no command below and get no answer.
    cmds.append(cmd);
    if (cmd == QByteArray("\x1eZQM", 4)) {
        ++shakes; // late handshakes of the tool: already in step
        if (k.answerEveryHandshakeMs >= 0)
            reply(Step::Handshake, QByteArray(1, kAck), link, k.answerEveryHandshakeMs);
    } else if (cmd == QByteArray("\xf0VER", 4)) {
        reply(Step::BootVersion, valueReply(bootVersion), link);
    } else if (cmd == QByteArray("\xf0KEY", 4)) {
        reply(Step::Key, valueReply(keyState), link);
    } else if (cmd == QByteArray("\xd2\x43HP", 4)) {
        // ACK and three zero bytes, followed by the name truncated or zero-padded to 8 bytes: 12
        // bytes in all.
        QByteArray r("\x78\x00\x00\x00", 4);
        r.append(chipName.left(8).leftJustified(8, '\0'));
        reply(Step::Chip, r, link);
    } else if (cmd == "<PWO") {
        // Both ACKs go out at once and no wait for the new rate is armed, unless the second ACK is
        // meant to stay silent.
        if (k.bothClockAcksAtOnce && !(k.silentFrom == Step::NewBaud)) {
            reply(Step::Clock, QByteArray(2, kAck), link);
            return;
        }
        reply(Step::Clock, QByteArray(1, kAck), link);
        waitingNewBaud = true;
        // The deadline only matters when the line is already at the new rate; otherwise
        // baudChanged sends the second ACK.
        newBaudDeadline = link.elapsedMs() + kNewBaudGraceMs;
    } else if (cmd == "KSTA") {
        // Each download session tracks its own address range, which feeds INF and closing
        // detection.
        downloading = true;
        lowest = 0xFFFFFFFF;
        highest = 0;
        accepted = 0;
        reply(Step::StartDownload, QByteArray(1, kAck), link);
    } else if (cmd == QByteArray("\x96STP", 4)) {
        downloading = false;
        reply(Step::EndOfData, QByteArray(1, kAck), link);
    } else if (cmd == QByteArray("\xf0INF", 4)) {
        // The image held: from the lowest address written to the last byte
        // that is not 0xFF (an erase-all fill is not part of the image).
        quint32 end = highest;
        while (end > lowest && quint8(mem[int(end - 1)]) == 0xFF)
            --end;
        // When nothing was written since KSTA, lowest is above end and the length is 0.
        const quint32 length = lowest <= end ? end - lowest : 0;
        quint32 crc = chipCrc(mem.mid(int(lowest), int(length)));
        if (k.wrongInfoCrc)
            crc += 1;
        QByteArray r(1, kAck);
        putLe32(r, length);
        putLe32(r, crc);
        // 10-byte reply: ACK, LE32 length, LE32 CRC, then the sum of those 9 bytes.
        r.append(char(chipside::sum8(r, 0, 9)));
        reply(Step::Info, r, link);
    } else if (cmd == "ZRST") {
        // The ACK is sent before the state is cleared, so it still goes out when vanishAfterReset
        // hangs up right after.
        reply(Step::Reset, QByteArray(1, kAck), link);
        // Restarts: the next handshake starts a new session.
        synced = false;
        downloading = false;
        waitingNewBaud = false;
        ++resetCount;
        if (k.vanishAfterReset) {
            gone = true;
            link.hangUp(); // like a USB chip that restarts into its application
        }
    }
}

void VirtualZQ360XChip::parameters(const QByteArray &frame, ChipLink &link)
{
    // The frame is kept even if its checksum fails.
    param = frame;
    // The checksum is the sum of bytes 1 to 8, stored in byte 9.
    if (quint8(frame[9]) != chipside::sum8(frame, 1, 9))
        return; // a damaged frame is not answered
    // Frame A carries the rate as LE24 at byte 2. Frame B has four fixed bytes and the rate as
    // LE24 at byte 5. Any other frame is dropped without an answer and newBaud stays unchanged.
    if (quint8(frame[1]) == 0x29)
        newBaud = qint32(le(frame, 2, 3)); // frame A
    else if (frame.mid(1, 4) == QByteArray("\x02\xdc\x05\x7c", 4))
        newBaud = qint32(le(frame, 5, 3)); // frame B
    else
        return;
    reply(Step::Parameters, QByteArray(1, kAck), link);
}

void VirtualZQ360XChip::sendSecondClockAck(ChipLink &link)
{
    // Clearing the flag first makes the second ACK go out only once, whichever of baudChanged or
    // tick fires first.
    waitingNewBaud = false;
    reply(Step::NewBaud, QByteArray(1, kAck), link);
}

void VirtualZQ360XChip::baudChanged(qint32 baud, ChipLink &link)
{
    if (waitingNewBaud && baud == newBaud)
        sendSecondClockAck(link);
}

void VirtualZQ360XChip::tick(ChipLink &link)
{
    // When the line already runs at the new rate, baudChanged never fires, so the ACK comes once
    // the grace period has passed.
    if (waitingNewBaud && link.elapsedMs() >= newBaudDeadline && link.baud() == newBaud)
        sendSecondClockAck(link);
}

void VirtualZQ360XChip::packet(const QByteArray &frame, ChipLink &link)
{
    Packet p;
    p.length = int(quint8(frame[1]) | (quint8(frame[2]) & 0x1F) << 8);
    p.eraseCode = quint8(frame[2]) >> 5;
    p.address = le(frame, 3, 3);
    p.crcOk = chipCrc(frame.left(6 + p.length)) == le(frame, 6 + p.length, 4);
    p.lineBaud = link.baud();
    // The closing packet goes below everything written since "KSTA".
    const bool closing = downloading && accepted > 0 && p.address < lowest;
    const int index = pkts.size();
    pkts.append(p);

    // index counts every packet that arrives, rejected ones included. The chip hangs up when that
    // packet arrives, before checking or storing it.
    if (k.vanishAfterPackets >= 0 && index == k.vanishAfterPackets) {
        gone = true;
        link.hangUp();
        return;
    }
    const Step step = closing ? Step::Closing : Step::Data;
    const quint32 end = p.address + quint32(p.length);
    // Erase codes 3 to 6 are refused; 7 means write without erasing.
    if (!downloading || !p.crcOk || index == k.rejectPacket || end > quint32(kFlashSize) ||
        (p.eraseCode > 2 && p.eraseCode != 7)) {
        reply(step, QByteArray(1, kRejected), link);
        return;
    }
    if (p.eraseCode <= 2) {
        // Code 0 shifts by 0, 1 by 3 and 2 by 4, giving 4, 32 and 64 KiB. For example, address
        // 0x12345 with code 1 clears 0x10000 to 0x17FFF.
        const quint32 sector = quint32(4 * 1024) << (p.eraseCode == 0 ? 0 : p.eraseCode + 2);
        const quint32 start = p.address & ~(sector - 1);
        for (quint32 a = start; a < start + sector && a < quint32(kFlashSize); ++a)
            mem[int(a)] = char(0xFF);
    }
    // NOR flash: programming only clears bits.
    for (int i = 0; i < p.length; ++i)
        mem[int(p.address) + i] = char(quint8(mem[int(p.address) + i]) & quint8(frame[6 + i]));
    lowest = qMin(lowest, p.address);
    highest = qMax(highest, end);
    ++accepted;
    reply(step, QByteArray(1, kAccepted), link);
}
