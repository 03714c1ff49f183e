/*
 * Emulates the ZQ3806X boot loader. received handles syncing, then frameLength and handle route
 * frames to command, parameters, dataFrame or digest. Every step first goes through arrive, where
 * vanishAt can hang up, and replies go through reply, which applies muting, the reply delay and
 * the chip-reply split. Parameters store newBaud; "<PWO" needs it, marks the UART as switched and
 * waits in baudChanged or tick for the new rate; ZRST clears both.
 */
#include "VirtualZQ3806XChip.h"

#include "ChipArithmetic.h"

#include <QCryptographicHash>

namespace {

using chipside::le;
using chipside::sum8;

constexpr char kOk = 0x78;
constexpr char kStored = char(0xA5);
// Gap between the halves of a split chip reply. digest uses k.splitGapMs instead.
constexpr int kSplitGapMs = 30;
// How long the chip waits for the tool to follow it to the new baud rate
// when the line already runs at that rate (no change to notice).
constexpr int kNewBaudGraceMs = 50;

const QByteArray kSync("\x1eZQM", 4);

// The chip's unique number, reported after its model.
const QByteArray kUid("\x38\x06\x11\x22\x33\x44\x55\x66", 8);

} // namespace

VirtualZQ3806XChip::VirtualZQ3806XChip()
    : mem(int(kFlashSize), char(0x00))
{}

bool VirtualZQ3806XChip::arrive(Step step, ChipLink &link)
{
    // Returns false when the chip is gone or has just hung up because vanishAt names this step.
    // Callers then do nothing more.
    if (gone)
        return false;
    if (k.vanishAt != Step::None && step == k.vanishAt) {
        gone = true;
        link.hangUp();
        return false;
    }
    return true;
}

void VirtualZQ3806XChip::reply(Step step, const QByteArray &bytes, ChipLink &link)
{
    if (k.silentFrom != Step::None && step == k.silentFrom)
        muted = true;
    if (muted || gone)
        return;
    // Only the chip reply is split, at half its length; every reply waits replyDelayMs.
    if (step == Step::ChipQuery && k.splitChipReply)
        link.sendSplit(bytes, bytes.size() / 2, kSplitGapMs, k.replyDelayMs);
    else
        link.send(bytes, k.replyDelayMs);
}

void VirtualZQ3806XChip::received(const QByteArray &bytes, ChipLink &link)
{
    if (gone)
        return;
    // After the clock switch the UART runs at the new rate: what comes at
    // another rate is noise (a link without a rate, HID, has none).
    if (uartSwitched && link.baud() > 0 && link.baud() != newBaud) {
        garbled += bytes.size();
        return;
    }
    in.append(bytes);
    for (;;) {
        if (!synced) {
            const int at = in.indexOf(kSync);
            if (at < 0) {
                in = in.right(3);
                return;
            }
            in.remove(0, at + 4);
            cmds.append(kSync);
            if (!arrive(Step::Sync, link))
                return;
            // Syncs before firstAnswerAtSync stay unanswered and the search goes on. For example,
            // with a value of 3 the third sync is the first answered, with three 0x78 bytes when
            // answerEverySync is set and one otherwise.
            if (++unansweredSyncs < k.firstAnswerAtSync)
                continue;
            syncRate = link.baud();
            synced = true;
            reply(Step::Sync, QByteArray(k.answerEverySync ? unansweredSyncs : 1, kOk), link);
            unansweredSyncs = 0;
            continue;
        }
        const int len = frameLength();
        if (len < 0) {
            in.remove(0, 1); // not a frame start: skip the byte
            continue;
        }
        if (len == 0 || in.size() < len)
            return;
        const QByteArray frame = in.left(len);
        in.remove(0, len);
        handle(frame, link);
        if (gone)
            return;
    }
}

int VirtualZQ3806XChip::frameLength() const
{
    if (in.isEmpty())
        return 0;
    switch (quint8(in[0])) {
    case 0x1E:
    case 0xD2:
    case '<':
    case 'K':
    case 0x96:
    case 'Z':
        return 4;
    case 0x2D:
        return 10;
    case 0xF0:
        return 13;
    case 0x69:
        if (in.size() < 3)
            return 0;
        // Same layout as the ZQ360X packet: 13-bit length, erase code in the top 3 bits of byte 2,
        // LE24 address, then a 4-byte CRC.
        return 6 + int(quint8(in[1]) | (quint8(in[2]) & 0x1F) << 8) + 4;
    default:
        return -1;
    }
}

void VirtualZQ3806XChip::handle(const QByteArray &frame, ChipLink &link)
{
    // Logs the first 4 bytes of every frame; for a data frame that is part of its header.
    cmds.append(frame.left(4));
    switch (quint8(frame[0])) {
    case 0x2D:
        parameters(frame, link);
        break;
    case 0x69:
        dataFrame(frame, link);
        break;
    case 0xF0:
        digest(frame, link);
        break;
    default:
        command(frame, link);
        break;
    }
}

void VirtualZQ3806XChip::command(const QByteArray &cmd, ChipLink &link)
{
    // A late sync is answered only with answerEverySync set.
    if (cmd == kSync) {
        // A late sync of the tool: already in step.
        if (k.answerEverySync && arrive(Step::Sync, link))
            reply(Step::Sync, QByteArray(1, kOk), link);
    } else if (cmd == QByteArray("\xd2\x43HP", 4)) {
        if (!arrive(Step::ChipQuery, link))
            return;
        // 21-byte reply: ACK and three zeros, the model padded to 8 bytes, the 8-byte UID, then a
        // sum over all of them.
        QByteArray r("\x78\x00\x00\x00", 4);
        r.append(chipModel.left(8).leftJustified(8, '\0'));
        r.append(kUid);
        r.append(char(sum8(r, 0, r.size())));
        reply(Step::ChipQuery, r, link);
    } else if (cmd == "<PWO") {
        // Without an accepted parameter frame, newBaud is 0 and "<PWO" goes unanswered.
        if (!arrive(Step::ClockSwitch, link) || newBaud == 0)
            return;
        reply(Step::ClockSwitch, QByteArray(1, kOk), link);
        uartSwitched = true;
        if (link.baud() <= 0) {
            // No line rate to follow: the second acknowledge comes on its own.
            acknowledgeNewBaud(link);
        } else {
            awaitingNewBaud = true;
            newBaudDeadline = link.elapsedMs() + kNewBaudGraceMs;
        }
    } else if (cmd == "KSTA") {
        if (!arrive(Step::DownloadStart, link))
            return;
        downloading = true;
        reply(Step::DownloadStart, QByteArray(1, kOk), link);
    } else if (cmd == QByteArray("\x96STP", 4)) {
        if (!arrive(Step::DownloadStop, link))
            return;
        downloading = false;
        reply(Step::DownloadStop, QByteArray(1, kOk), link);
    } else if (cmd == "ZRST") {
        if (!arrive(Step::Reset, link))
            return;
        // newBaud is cleared too, so the next clock switch needs a new parameter frame.
        reply(Step::Reset, QByteArray(1, kOk), link);
        // Restarts: the next session begins with a sync at the old rate.
        ++resetCount;
        synced = false;
        downloading = false;
        uartSwitched = false;
        awaitingNewBaud = false;
        newBaud = 0;
    }
}

void VirtualZQ3806XChip::parameters(const QByteArray &frame, ChipLink &link)
{
    if (!arrive(Step::Parameters, link))
        return;
    // Bytes 1 to 5 are fixed, the rate is LE24 at byte 6, and byte 9 holds the sum of bytes 1 to
    // 8. A frame that does not match is not answered.
    if (frame.mid(1, 5) != QByteArray("\xf7\x00\x00\x56\x06", 5) ||
        quint8(frame[9]) != sum8(frame, 1, 9))
        return; // a damaged frame is not answered
    newBaud = qint32(le(frame, 6, 3));
    reply(Step::Parameters, QByteArray(1, kOk), link);
}

void VirtualZQ3806XChip::acknowledgeNewBaud(ChipLink &link)
{
    // Cleared first so baudChanged and tick cannot both acknowledge.
    awaitingNewBaud = false;
    if (arrive(Step::BaudSwitch, link))
        reply(Step::BaudSwitch, QByteArray(1, kOk), link);
}

void VirtualZQ3806XChip::baudChanged(qint32 baud, ChipLink &link)
{
    if (awaitingNewBaud && baud == newBaud)
        acknowledgeNewBaud(link);
}

void VirtualZQ3806XChip::tick(ChipLink &link)
{
    if (awaitingNewBaud && link.elapsedMs() >= newBaudDeadline && link.baud() == newBaud)
        acknowledgeNewBaud(link);
}

void VirtualZQ3806XChip::dataFrame(const QByteArray &frame, ChipLink &link)
{
    Frame f;
    f.length = int(quint8(frame[1]) | (quint8(frame[2]) & 0x1F) << 8);
    f.eraseCode = quint8(frame[2]) >> 5;
    f.address = le(frame, 3, 3);
    f.crcOk = chipside::crc32(frame.left(6 + f.length)) == le(frame, 6 + f.length, 4);
    f.lineBaud = link.baud();
    // Every frame is logged before any check, so refused frames appear too.
    frameLog.append(f);

    const Step step = f.address == kAppBase && f.length == 16 ? Step::Closing : Step::Data;
    if (!arrive(step, link))
        return;
    const quint32 end = f.address + quint32(f.length);
    // Refused frames get no reply at all, unlike on the ZQ360X.
    if (!downloading || !f.crcOk || f.address < kAppBase || end > kFlashSize)
        return; // refused: not stored, not answered
    if (f.eraseCode == 0) {
        // Code 0 erases the 4 KiB sector holding the address. For example, 0x12345 clears 0x12000
        // to 0x12FFF.
        const quint32 sector = f.address & ~quint32(0xFFF);
        for (quint32 a = sector; a < sector + 0x1000 && a < kFlashSize; ++a)
            mem[int(a)] = char(0xFF);
    } else if (f.eraseCode == 3) {
        // Code 3 erases from kAppBase to the end of the flash; other codes erase nothing.
        for (quint32 a = kAppBase; a < kFlashSize; ++a)
            mem[int(a)] = char(0xFF);
    }
    // NOR flash: programming only clears bits.
    for (int i = 0; i < f.length; ++i) {
        const int at = int(f.address) + i;
        mem[at] = char(quint8(mem[at]) & quint8(frame[6 + i]));
    }
    reply(step, QByteArray(1, kStored), link);
}

void VirtualZQ3806XChip::digest(const QByteArray &frame, ChipLink &link)
{
    if (!arrive(Step::Digest, link))
        return;
    // Byte 12 is the sum of bytes 4 to 11, which hold the LE32 base and LE32 size.
    if (frame.left(4) != QByteArray("\xf0\x46\x4d\x35", 4) ||
        quint8(frame[12]) != sum8(frame, 4, 12))
        return;
    const quint32 base = le(frame, 4, 4);
    const quint32 size = le(frame, 8, 4);
    // The range is clipped to the flash end, and a base past the end hashes an empty range.
    const QByteArray held =
        base <= kFlashSize ? mem.mid(int(base), int(qMin(size, kFlashSize - base))) : QByteArray();
    QByteArray md5 = QCryptographicHash::hash(held, QCryptographicHash::Md5);
    if (k.wrongDigest)
        md5[7] = char(md5[7] ^ 0x01);
    QByteArray r(1, kOk);
    r.append(md5);
    // 18-byte reply: ACK, the 16-byte MD5, then a sum over both, off by one when wrongDigestSum is
    // set.
    r.append(char(sum8(r, 0, r.size()) + (k.wrongDigestSum ? 1 : 0)));
    // This reply bypasses reply(), so the silence check is repeated here and replyDelayMs is
    // applied directly.
    if (k.silentFrom == Step::Digest)
        muted = true;
    if (muted || gone)
        return;
    // Splitting at 17 bytes sends the checksum byte alone, k.splitGapMs later.
    if (k.splitDigest)
        link.sendSplit(r, 17, k.splitGapMs, k.replyDelayMs);
    else
        link.send(r, k.replyDelayMs);
}
