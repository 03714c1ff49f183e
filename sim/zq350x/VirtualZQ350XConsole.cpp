/*
 * Simulates the chip's serial boot console: typed keys walk an unlock and menu state machine, and
 * selecting download turns the console into a YMODEM-style receiver that writes incoming blocks
 * into mem. received() is the entry point for host bytes, routing them to key() until receiving
 * starts and then buffering them for takeBlock(), while tick() repeats the CRC request until block
 * 0 arrives. Every answer passes through reply(), where the k settings can mute the console from a
 * chosen step onward or split the menu into timed pieces. seen, keysSeen, eotCount and finished
 * keep a record of the session.
 */
#include "VirtualZQ350XConsole.h"

#include "ChipArithmetic.h"

namespace {

// The standard X/YMODEM control bytes: SOH starts a 128-byte block, STX a 1024-byte block; 'C'
// asks the sender to use CRC checks.
constexpr char kSoh = 0x01;
constexpr char kStx = 0x02;
constexpr char kEot = 0x04;
constexpr char kAck = 0x06;
constexpr char kNak = 0x15;
constexpr char kWantCrc = 'C';
constexpr int kCrcRequestRepeatMs = 1000;
constexpr int kMenuPiece = 48;
constexpr int kMenuPieceGapMs = 15;

} // namespace

QByteArray VirtualZQ350XConsole::menuText()
{
    // No 'C' in it: that byte is the receiver's request.
    return QByteArray("==================== zq boot v2.1 ====================\r\n"
                      " 0  download image to internal flash (ymodem-1k)\r\n"
                      " 1  upload image from internal flash\r\n"
                      " 2  run the application\r\n"
                      " 3  show boot version\r\n"
                      " 4  erase all flash\r\n"
                      "======================================================\r\n"
                      "select> ");
}

// Once the step named by k.silentFrom is reached, muted is set and this and every later reply are
// dropped; muted is set only here.
void VirtualZQ350XConsole::reply(Step step, const QByteArray &bytes, ChipLink &link)
{
    if (k.silentFrom != Step::None && step == k.silentFrom)
        muted = true;
    if (muted || gone)
        return;
    if (step == Step::Menu && k.menuInPieces)
        link.sendSplit(bytes, kMenuPiece, kMenuPieceGapMs);
    else
        link.send(bytes);
}

void VirtualZQ350XConsole::answer(Step step, char byte, ChipLink &link)
{
    reply(step, QByteArray(1, byte), link);
}

// Before receiving, bytes go one at a time to key(); if one of them starts the receiver, the rest
// of that chunk is kept as block data, so "\r" and a frame in one write both count. Then complete
// frames are consumed until a frame is incomplete or the device has vanished.
void VirtualZQ350XConsole::received(const QByteArray &bytes, ChipLink &link)
{
    if (gone)
        return;
    if (mode != Mode::Receiving) {
        for (int i = 0; i < bytes.size(); ++i) {
            key(bytes[i], link);
            if (mode == Mode::Receiving) {
                in.append(bytes.mid(i + 1));
                break;
            }
        }
    } else {
        in.append(bytes);
    }
    if (mode != Mode::Receiving)
        return;
    while (!gone && takeBlock(link)) {
    }
}

// The unlock sequence is "z", "q", then Enter for the menu, "0", then Enter again, for example
// "zq\r0\r" enters receive mode. A "0" before the menu has been shown leaves the mode unchanged,
// and any key other than Enter after "0" falls back to MenuShown.
void VirtualZQ350XConsole::key(char c, ChipLink &link)
{
    keysSeen.append(c);
    Step step = Step::None;
    Mode next = Mode::Idle;
    switch (mode) {
    case Mode::Idle:
        step = Step::KeyZ;
        next = c == 'z' ? Mode::GotZ : Mode::Idle;
        break;
    case Mode::GotZ:
        step = Step::KeyQ;
        next = c == 'q' ? Mode::Unlocked : Mode::Idle;
        break;
    case Mode::Unlocked:
    case Mode::MenuShown:
        if (c == '\r') {
            step = Step::Menu;
            next = Mode::MenuShown;
        } else {
            step = Step::KeyZero;
            next = (mode == Mode::MenuShown && c == '0') ? Mode::Chosen : mode;
        }
        break;
    case Mode::Chosen:
        step = Step::Start;
        next = c == '\r' ? Mode::Receiving : Mode::MenuShown;
        break;
    case Mode::Receiving:
        return;
    }

    QByteArray out;
    // Enter echoes as "\r\n"; the key equal to k.noEchoFor gets no echo, yet Enter still produces
    // the menu.
    if (c != k.noEchoFor)
        out = c == '\r' ? QByteArray("\r\n") : QByteArray(1, c);
    if (step == Step::Menu && next == Mode::MenuShown && c == '\r') {
        reply(Step::Menu, out + menuText(), link);
    } else if (next == Mode::Receiving) {
        reply(Step::Start, out, link);
        // The mode must be Receiving before the first 'C' goes out, since tick() only repeats
        // requests in that mode.
        mode = next;
        startReceiver(link);
        return;
    } else if (!out.isEmpty()) {
        reply(step, out, link);
    }
    mode = next;
}

void VirtualZQ350XConsole::startReceiver(ChipLink &link)
{
    expect = Expect::Header;
    lastCrcRequestMs = link.elapsedMs();
    answer(Step::Start, kWantCrc, link);
}

// Example: a request sent at 200 ms is repeated by the first tick at or after 1200 ms. Buffered
// bytes suppress repeats.
void VirtualZQ350XConsole::tick(ChipLink &link)
{
    // A receiver that has not seen block 0 asks again now and then.
    if (gone || mode != Mode::Receiving || expect != Expect::Header || !in.isEmpty())
        return;
    if (link.elapsedMs() - lastCrcRequestMs >= kCrcRequestRepeatMs) {
        lastCrcRequestMs = link.elapsedMs();
        answer(Step::Start, kWantCrc, link);
    }
}

// Returns true when it consumed bytes and should be called again, false when a frame is still
// incomplete.
bool VirtualZQ350XConsole::takeBlock(ChipLink &link)
{
    if (in.isEmpty())
        return false;
    const char start = in[0];
    if (start == kEot) {
        in.remove(0, 1);
        // Each EOT during data or after a previous EOT is answered with ACK plus 'C', asking for
        // the next header; an EOT before any data is refused.
        if (expect == Expect::Data || expect == Expect::BatchEnd) {
            ++eotCount;
            expect = Expect::BatchEnd;
            reply(Step::Eot, QByteArray(1, kAck) + kWantCrc, link);
        } else {
            answer(Step::Eot, kNak, link);
        }
        return true;
    }
    if (start != kStx && start != kSoh) {
        in.remove(0, 1); // line noise between blocks
        return true;
    }
    // A frame is start byte, block number, its complement, the data and a big-endian CRC, for
    // example 1024 + 5 = 1029 bytes for STX.
    const int dataSize = start == kStx ? 1024 : 128;
    if (in.size() < dataSize + 5)
        return false;
    const QByteArray frame = in.left(dataSize + 5);
    in.remove(0, dataSize + 5);

    Block b;
    b.number = quint8(frame[1]);
    b.dataSize = dataSize;
    const QByteArray data = frame.mid(3, dataSize);
    const quint16 sent = quint16(quint8(frame[3 + dataSize]) << 8 | quint8(frame[4 + dataSize]));
    b.intact = quint8(frame[2]) == quint8(~quint8(frame[1])) &&
               sent == chipside::crc16(data, 0, data.size());
    const int index = seen.size();
    seen.append(b);

    // Stores the answer in seen by index so the record of each frame matches what was sent.
    auto answered = [&](Step step, char byte) {
        seen[index].answer = byte;
        answer(step, byte, link);
    };
    const Step step = expect == Expect::Header     ? Step::Header
                      : expect == Expect::BatchEnd ? Step::EndOfBatch
                                                   : Step::Data;
    if (!b.intact) {
        answered(step, kNak);
        return true;
    }
    switch (expect) {
    case Expect::Header:
        if (b.number != 0) {
            answered(step, kNak);
            break;
        }
        // Set before header() so that a header it rejects can overwrite it through seen.last(),
        // which is this same entry.
        seen[index].answer = kAck;
        header(data, link);
        break;
    case Expect::Data:
        // Block numbers wrap at 256: after 255 stored blocks the next expected number is 0. The
        // stored > 0 test keeps a repeated header from being taken as a duplicate.
        if (b.number == ((stored + 1) & 0xFF)) {
            dataBlock(index, data, link);
        } else if (stored > 0 && b.number == (stored & 0xFF)) {
            answered(step, kAck); // the block before, again: already stored
        } else {
            answered(step, kNak);
        }
        break;
    case Expect::BatchEnd:
        // A block 0 of all zero bytes is the empty header that closes the batch.
        if (b.number == 0 && data.count('\0') == data.size()) {
            finished = true;
            expect = Expect::Nothing;
            answered(Step::EndOfBatch, kAck);
        } else {
            answered(Step::EndOfBatch, kNak); // one file per session
        }
        break;
    case Expect::Nothing:
        answered(Step::EndOfBatch, kNak);
        break;
    }
    return true;
}

// Expects the name, a NUL, the decimal size and another NUL; any extra text in the size field
// makes the conversion fail and the header is refused.
void VirtualZQ350XConsole::header(const QByteArray &data, ChipLink &link)
{
    const int nameEnd = data.indexOf('\0');
    name = data.left(nameEnd);
    const int sizeEnd = data.indexOf('\0', nameEnd + 1);
    bool ok = false;
    size = data.mid(nameEnd + 1, sizeEnd - nameEnd - 1).toLongLong(&ok);
    if (name.isEmpty() || !ok || size < 0 || size > Zq350xFlash::kSize) {
        seen.last().answer = kNak;
        answer(Step::Header, kNak, link);
        return;
    }
    mem.beginSession();
    mem.eraseRange(0, int(size));
    stored = 0;
    expect = Expect::Data;
    // The delayed 'C' bypasses reply(), so the muted check must be made here.
    if (k.eraseMs > 0) {
        // The ACK at once, the request for data once the flash is erased.
        answer(Step::Header, kAck, link);
        if (!muted)
            link.send(QByteArray(1, kWantCrc), k.eraseMs);
    } else {
        reply(Step::Header, QByteArray(1, kAck) + kWantCrc, link);
    }
}

// number counts stored blocks from 1 without wrapping and is what k.nakBlock and k.crcRequestBlock
// are compared with; each of those injections happens once and stores nothing, so the sender must
// resend the block.
void VirtualZQ350XConsole::dataBlock(int index, const QByteArray &data, ChipLink &link)
{
    const int number = stored + 1;
    if (number == k.nakBlock && !nakDone) {
        nakDone = true;
        seen[index].answer = kNak;
        answer(Step::Data, kNak, link);
        return;
    }
    if (number == k.crcRequestBlock && !crcRequestDone) {
        crcRequestDone = true;
        seen[index].answer = kWantCrc;
        answer(Step::Data, kWantCrc, link);
        return;
    }
    // The file ends at its declared size; the rest of the last block is fill.
    const qint64 offset = qint64(stored) * 1024;
    // Example: with a declared size of 2500, the third block has offset 2048 and programs only 452
    // bytes; blocks past the size program none.
    const int length = int(qBound<qint64>(0, size - offset, data.size()));
    mem.program(quint32(offset), data.left(length));
    ++stored;
    // The block is written but never acknowledged: the device hangs up and drops every later
    // input.
    if (stored == k.vanishAfterBlocks) {
        gone = true;
        link.hangUp();
        return;
    }
    seen[index].answer = kAck;
    answer(Step::Data, kAck, link);
}
