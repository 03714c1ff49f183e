#include "PtyRunner.h"

#include "LineSpeed.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

using Clock = std::chrono::steady_clock;
using Nanos = std::chrono::nanoseconds;

namespace {

constexpr int kTickMs = 5;
// Bytes read from the tool but not yet delivered (paced): beyond this the
// runner stops reading, so the tool feels the line's speed.
constexpr size_t kRxBacklogLimit = 4096;
// A chip that hangs up right after its last reply: the line stays up until
// the tool has read that reply, or this long after it was handed over (a
// hang-up flushes whatever the tool has not read yet).
constexpr auto kHangUpGrace = std::chrono::milliseconds(500);
// Bytes written to the master reach the slave's input queue shortly after
// (the kernel hands them over from a work queue).
constexpr auto kSettle = std::chrono::milliseconds(10);

struct TxItem
{
    QByteArray bytes;
    Clock::time_point notBefore;
    Nanos gapAfterPrevious{0};
    bool started = false;
    Clock::time_point cursor; // completion time of the last byte handed out
    int handedOut = 0;
};

struct RxByte
{
    char byte;
    Clock::time_point due;
};

Nanos byteTime(qint32 baud)
{
    if (baud <= 0)
        return Nanos(0);
    return Nanos(qint64(10) * 1000000000LL / baud);
}

} // namespace

struct PtyRunner::Private : public ChipLink
{
    // Set up once.
    int master = -1;
    int slaveKeeper = -1; // keeps the line alive while the tool's port is closed
    int wake = -1;
    int openWatch = -1;   // inotify: the tool's opens of the slave (countToolOpens)
    int opens = 0;        // counted from openWatch so far (under `mutex`)
    QByteArray slavePath; // the pty slave itself
    QString slaveName;
    QByteArray linkDir; // holds the link the tool opens (see start())
    QString error;
    std::thread thread;
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> running{false};
    QElapsedTimer started;

    // Chip and its lock.
    std::mutex chipMutex;
    std::shared_ptr<VirtualSerialChip> chip;

    // Everything below is under `mutex`.
    mutable std::mutex mutex;
    std::condition_variable progress;
    std::deque<TxItem> txQueue;
    QByteArray outBuffer; // due bytes the pty has not taken yet
    Clock::time_point txFree;
    Clock::time_point lastOut; // last write to the master
    std::deque<RxByte> rxQueue;
    Clock::time_point rxCursor;
    QByteArray received;
    quint64 fromTool = 0;
    quint64 toTool = 0;
    bool pacingOn = false;
    std::atomic<qint32> baudNow{0};
    bool hangUpWhenDrained = false;
    bool hangUpNow = false;
    bool hungUp = false;

    // ChipLink
    qint32 baud() const override { return baudNow; }
    void send(const QByteArray &bytes, int delayMs) override { enqueue(bytes, delayMs, 0); }
    void sendSplit(const QByteArray &bytes, int pieceSize, int gapMs, int delayMs) override
    {
        if (pieceSize <= 0)
            pieceSize = bytes.size();
        for (int offset = 0; offset < bytes.size(); offset += pieceSize)
            enqueue(bytes.mid(offset, pieceSize), offset == 0 ? delayMs : 0,
                    offset == 0 ? 0 : gapMs);
    }
    void discardPending() override
    {
        std::lock_guard<std::mutex> lock(mutex);
        txQueue.clear();
        outBuffer.clear();
    }
    void hangUp() override
    {
        std::lock_guard<std::mutex> lock(mutex);
        hangUpWhenDrained = true;
        poke();
    }
    qint64 elapsedMs() const override { return started.isValid() ? started.elapsed() : 0; }

    void enqueue(const QByteArray &bytes, int delayMs, int gapMs)
    {
        if (bytes.isEmpty())
            return;
        TxItem item;
        item.bytes = bytes;
        item.notBefore = Clock::now() + std::chrono::milliseconds(std::max(0, delayMs));
        item.gapAfterPrevious = std::chrono::milliseconds(std::max(0, gapMs));
        std::lock_guard<std::mutex> lock(mutex);
        txQueue.push_back(item);
        poke();
    }

    void poke()
    {
        if (wake >= 0) {
            const uint64_t one = 1;
            ssize_t ignored = ::write(wake, &one, sizeof one);
            (void)ignored;
        }
    }

    void closeLine()
    {
        if (master >= 0)
            ::close(master);
        if (slaveKeeper >= 0)
            ::close(slaveKeeper);
        if (openWatch >= 0) {
            countOpens();
            ::close(openWatch);
        }
        master = slaveKeeper = openWatch = -1;
        // The device node goes with the line.
        if (!linkDir.isEmpty()) {
            ::unlink((linkDir + "/tty").constData());
            ::rmdir(linkDir.constData());
            linkDir.clear();
        }
    }

    // Adds the tool's opens that the watch has seen since the last call.
    void countOpens();
    void run();
    // Each returns the next time it wants to run (max(): nothing pending).
    Clock::time_point pumpTx(Clock::time_point now);
    Clock::time_point pumpRx(Clock::time_point now);
    void readFromTool(Clock::time_point now);
    void flushOut();
    bool toolHasReadEverything(Clock::time_point now) const;
};

bool PtyRunner::Private::toolHasReadEverything(Clock::time_point now) const
{
    if (!txQueue.empty() || !outBuffer.isEmpty())
        return false;
    if (now - lastOut >= kHangUpGrace)
        return true;
    int unread = 0;
    return now - lastOut >= kSettle && slaveKeeper >= 0 &&
           ::ioctl(slaveKeeper, TIOCINQ, &unread) == 0 && unread == 0;
}

void PtyRunner::Private::flushOut()
{
    while (!outBuffer.isEmpty() && master >= 0) {
        const ssize_t n = ::write(master, outBuffer.constData(), size_t(outBuffer.size()));
        if (n <= 0)
            return; // the pty is full (EAGAIN) or gone: retry later
        toTool += quint64(n);
        lastOut = Clock::now();
        outBuffer.remove(0, int(n));
    }
}

Clock::time_point PtyRunner::Private::pumpTx(Clock::time_point now)
{
    const Nanos perByte = pacingOn ? byteTime(baudNow) : Nanos(0);
    while (!txQueue.empty()) {
        TxItem &item = txQueue.front();
        if (!item.started) {
            const auto start = std::max(item.notBefore, txFree + item.gapAfterPrevious);
            if (start > now)
                return start;
            item.started = true;
            item.cursor = perByte.count() ? std::max(start, txFree) : now;
        }
        int ready = item.bytes.size() - item.handedOut;
        if (perByte.count()) {
            // Bytes whose last bit has left the wire by now.
            const qint64 fit = (now - item.cursor) / perByte;
            ready = int(std::min<qint64>(ready, std::max<qint64>(0, fit)));
            item.cursor += perByte * ready;
        }
        outBuffer += item.bytes.mid(item.handedOut, ready);
        item.handedOut += ready;
        if (item.handedOut < item.bytes.size())
            return item.cursor + perByte;
        txFree = perByte.count() ? item.cursor : now;
        txQueue.pop_front();
    }
    return Clock::time_point::max();
}

void PtyRunner::Private::readFromTool(Clock::time_point now)
{
    char buffer[4096];
    const size_t room = kRxBacklogLimit - std::min(kRxBacklogLimit, rxQueue.size());
    if (room == 0)
        return;
    const ssize_t n = ::read(master, buffer, std::min(room, sizeof buffer));
    if (n <= 0)
        return;
    // The tool may have set a new rate just before it wrote: these bytes
    // cross the line at that rate.
    const qint32 baudRead = readLineBaud(master);
    if (baudRead > 0)
        baudNow = baudRead;
    const Nanos perByte = pacingOn ? byteTime(baudNow) : Nanos(0);
    rxCursor = std::max(rxCursor, now);
    for (ssize_t i = 0; i < n; ++i) {
        rxCursor += perByte;
        rxQueue.push_back(RxByte{buffer[i], rxCursor});
    }
}

Clock::time_point PtyRunner::Private::pumpRx(Clock::time_point now)
{
    QByteArray due;
    while (!rxQueue.empty() && rxQueue.front().due <= now) {
        due.append(rxQueue.front().byte);
        rxQueue.pop_front();
    }
    const auto next = rxQueue.empty() ? Clock::time_point::max() : rxQueue.front().due;
    if (!due.isEmpty()) {
        fromTool += quint64(due.size());
        received += due;
        progress.notify_all();
        mutex.unlock();
        {
            std::lock_guard<std::mutex> chipLock(chipMutex);
            if (chip)
                chip->received(due, *this);
        }
        mutex.lock();
    }
    return next;
}

void PtyRunner::Private::run()
{
    qint32 reportedBaud = -1;
    auto nextTick = Clock::now();
    std::unique_lock<std::mutex> lock(mutex);
    while (!stopRequested) {
        auto now = Clock::now();
        const qint32 baudRead = master >= 0 ? readLineBaud(master) : 0;
        if (baudRead > 0)
            baudNow = baudRead;
        if (baudNow != reportedBaud) {
            reportedBaud = baudNow;
            lock.unlock();
            {
                std::lock_guard<std::mutex> chipLock(chipMutex);
                if (chip)
                    chip->baudChanged(reportedBaud, *this);
            }
            lock.lock();
        }
        if (now >= nextTick) {
            nextTick = now + std::chrono::milliseconds(kTickMs);
            lock.unlock();
            {
                std::lock_guard<std::mutex> chipLock(chipMutex);
                if (chip)
                    chip->tick(*this);
            }
            lock.lock();
        }
        now = Clock::now();
        auto wakeAt = pumpRx(now);
        wakeAt = std::min(wakeAt, pumpTx(Clock::now()));
        flushOut();
        if (hangUpWhenDrained && toolHasReadEverything(Clock::now()))
            hangUpNow = true;
        if (hangUpNow && !hungUp) {
            closeLine();
            hungUp = true;
            progress.notify_all();
        }
        progress.notify_all();
        wakeAt = std::min(wakeAt, nextTick);

        pollfd fds[2] = {};
        fds[0].fd = wake;
        fds[0].events = POLLIN;
        int count = 1;
        if (master >= 0) {
            fds[1].fd = master;
            fds[1].events = short((rxQueue.size() < kRxBacklogLimit ? POLLIN : 0) |
                                  (outBuffer.isEmpty() ? 0 : POLLOUT));
            count = 2;
        }
        const auto wait =
            std::max(Nanos(0), std::chrono::duration_cast<Nanos>(wakeAt - Clock::now()));
        timespec timeout;
        timeout.tv_sec = time_t(wait.count() / 1000000000LL);
        timeout.tv_nsec = long(wait.count() % 1000000000LL);
        lock.unlock();
        const int ready = ::ppoll(fds, nfds_t(count), &timeout, nullptr);
        lock.lock();
        if (ready > 0 && (fds[0].revents & POLLIN)) {
            uint64_t value;
            ssize_t ignored = ::read(wake, &value, sizeof value);
            (void)ignored;
        }
        if (ready > 0 && count == 2 && master >= 0 && (fds[1].revents & POLLIN))
            readFromTool(Clock::now());
    }
}

PtyRunner::PtyRunner(std::shared_ptr<VirtualSerialChip> chip)
    : d(new Private)
{
    d->chip = std::move(chip);
}

PtyRunner::~PtyRunner()
{
    stop();
    d->closeLine();
    if (d->wake >= 0)
        ::close(d->wake);
}

bool PtyRunner::start()
{
    if (d->running)
        return true;
    d->closeLine(); // a start after stop() makes a new pair
    // Close-on-exec: a child process the tool starts must not keep the line
    // up after a hang-up.
    d->master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (d->master < 0 || ::grantpt(d->master) != 0 || ::unlockpt(d->master) != 0) {
        d->error = QString::fromLocal8Bit(std::strerror(errno));
        d->closeLine();
        return false;
    }
    char name[128] = {};
    if (::ptsname_r(d->master, name, sizeof name) != 0) {
        d->error = QString::fromLocal8Bit(std::strerror(errno));
        d->closeLine();
        return false;
    }
    d->slavePath = name;
    d->slaveName = QString::fromLocal8Bit(name);
    // The tool opens a link with a name of its own: QSerialPort locks a port
    // by its name, the kernel hands a freed pty number to the next process at
    // once, and a lock another test program still holds under that number
    // would make the open fail.
    QByteArray dir = QFile::encodeName(QDir::tempPath()) + "/zqpty-XXXXXX";
    if (::mkdtemp(dir.data())) {
        if (::symlink(name, (dir + "/tty").constData()) == 0) {
            d->linkDir = dir;
            d->slaveName = QFile::decodeName(dir + "/tty");
        } else {
            ::rmdir(dir.constData());
        }
    }
    d->slaveKeeper = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (d->slaveKeeper >= 0) {
        // Raw from the start: nothing the chip sends is echoed or translated
        // before the tool opens the port.
        termios raw;
        if (::tcgetattr(d->slaveKeeper, &raw) == 0) {
            ::cfmakeraw(&raw);
            ::cfsetspeed(&raw, B115200);
            ::tcsetattr(d->slaveKeeper, TCSANOW, &raw);
        }
    }
    if (d->wake < 0)
        d->wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    d->started.start();
    d->txFree = d->rxCursor = d->lastOut = Clock::now();
    d->hungUp = d->hangUpNow = d->hangUpWhenDrained = false;
    d->baudNow = readLineBaud(d->master);
    d->stopRequested = false;
    d->running = true;
    d->thread = std::thread([this] { d->run(); });
    return true;
}

void PtyRunner::stop()
{
    if (!d->running)
        return;
    d->stopRequested = true;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        d->poke();
    }
    d->thread.join();
    d->running = false;
}

bool PtyRunner::isRunning() const { return d->running; }
QString PtyRunner::errorString() const { return d->error; }
QString PtyRunner::portName() const { return d->slaveName; }

void PtyRunner::setPacing(bool on)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->pacingOn = on;
}

bool PtyRunner::pacing() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->pacingOn;
}

qint32 PtyRunner::lineBaud() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    const qint32 now = d->master >= 0 ? readLineBaud(d->master) : 0;
    return now > 0 ? now : d->baudNow.load();
}

bool PtyRunner::setLineBaud(qint32 baud)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->master >= 0 && writeLineBaud(d->master, baud);
}

void PtyRunner::setChip(std::shared_ptr<VirtualSerialChip> chip)
{
    std::lock_guard<std::mutex> lock(d->chipMutex);
    d->chip = std::move(chip);
}

std::unique_lock<std::mutex> PtyRunner::lockChip()
{
    return std::unique_lock<std::mutex>(d->chipMutex);
}

void PtyRunner::send(const QByteArray &bytes, int delayMs) { d->send(bytes, delayMs); }

void PtyRunner::hangUp()
{
    std::unique_lock<std::mutex> lock(d->mutex);
    if (!d->running) {
        d->closeLine();
        d->hungUp = true;
        return;
    }
    d->hangUpNow = true;
    d->poke();
    d->progress.wait(lock, [this] { return d->hungUp; });
}

bool PtyRunner::isHungUp() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->hungUp;
}

quint64 PtyRunner::bytesFromTool() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->fromTool;
}

quint64 PtyRunner::bytesToTool() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->toTool;
}

QByteArray PtyRunner::receivedFromTool() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->received;
}

void PtyRunner::clearReceived()
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->received.clear();
}

bool PtyRunner::waitForBytesToTool(quint64 count, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(d->mutex);
    return d->progress.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                [&] { return d->toTool >= count; });
}

bool PtyRunner::waitForBytesFromTool(quint64 count, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(d->mutex);
    return d->progress.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                [&] { return d->fromTool >= count; });
}

bool PtyRunner::sendQueueEmpty() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->txQueue.empty() && d->outBuffer.isEmpty();
}

void PtyRunner::Private::countOpens()
{
    alignas(inotify_event) char events[4096];
    ssize_t n;
    while (openWatch >= 0 && (n = ::read(openWatch, events, sizeof events)) > 0) {
        for (ssize_t at = 0; at < n;) {
            const auto *event = reinterpret_cast<const inotify_event *>(events + at);
            if (event->mask & IN_OPEN)
                ++opens;
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    }
}

bool PtyRunner::countToolOpens()
{
    std::lock_guard<std::mutex> lock(d->mutex);
    if (d->openWatch >= 0)
        return true;
    if (d->master < 0)
        return false;
    // Watched only now: the keeper's own open is none of the tool's.
    d->openWatch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // Closes are watched too: inotify folds an event into an identical one
    // still unread, so only alternating events count every open.
    if (d->openWatch >= 0 &&
        ::inotify_add_watch(d->openWatch, d->slavePath.constData(), IN_OPEN | IN_CLOSE) < 0) {
        ::close(d->openWatch);
        d->openWatch = -1;
    }
    d->opens = 0;
    return d->openWatch >= 0;
}

int PtyRunner::toolOpens() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->countOpens();
    return d->opens;
}
