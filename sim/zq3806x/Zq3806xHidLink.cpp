/*
 * Bridges a VirtualZQ3806XChip to a virtual HID device. Output reports from the tool reach
 * Private::output through the handler, which strips the 0x01 and count bytes and feeds the payload
 * to the chip. The chip answers through Private's ChipLink methods, which cut replies into 63-byte
 * payloads and queue them as 64-byte input reports. One mutex guards the chip, the device pointer,
 * the pacing times and the counters, and lockChip hands that mutex to tests. The handler holds
 * Private only weakly, so a report that arrives after the link is gone is ignored.
 */
#include "Zq3806xHidLink.h"

#include <QElapsedTimer>

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kReportSize = 64;
// One byte of each 64-byte report holds the payload count, which leaves 63 for data.
constexpr int kMaxPayload = 63;
constexpr auto kFrameTime = std::chrono::milliseconds(1);

} // namespace

struct Zq3806xHidLink::Private : public ChipLink
{
    std::shared_ptr<VirtualZQ3806XChip> chip;
    mutable std::mutex mutex; // the chip and everything below
    hidfake::VirtualHidDevicePtr device;
    QElapsedTimer clock;
    bool pacing = false;
    Clock::time_point nextOut;
    Clock::time_point nextIn;
    quint64 reportsOut = 0;
    quint64 reportsIn = 0;
    quint64 bytesOut = 0;
    quint64 bytesIn = 0;

    void output(hidfake::VirtualHidDevice &dev, const QByteArray &report);
    void queueReport(const QByteArray &payload, int delayMs);

    // ChipLink, called by the chip with the mutex held.
    qint32 baud() const override { return 0; }
    // A 130-byte reply becomes three reports carrying 63, 63 and 4 bytes, all queued with the same
    // delay.
    void send(const QByteArray &bytes, int delayMs) override
    {
        for (int at = 0; at < bytes.size(); at += kMaxPayload)
            queueReport(bytes.mid(at, kMaxPayload), delayMs);
    }
    // Piece i is delayed by delayMs + i * gapMs and goes through send, so each piece is its own
    // report. An 18-byte reply with pieceSize 17 and gap 400 gives 17 bytes at delayMs and 1 byte
    // 400 ms later.
    void sendSplit(const QByteArray &bytes, int pieceSize, int gapMs, int delayMs) override
    {
        for (int at = 0, i = 0; at < bytes.size(); at += pieceSize, ++i)
            send(bytes.mid(at, pieceSize), delayMs + i * gapMs);
    }
    void discardPending() override
    {
        if (device)
            device->clearInput();
    }
    void hangUp() override
    {
        if (device)
            device->unplug();
    }
    qint64 elapsedMs() const override { return clock.elapsed(); }
};

// With no device yet, the reply is dropped and not counted.
void Zq3806xHidLink::Private::queueReport(const QByteArray &payload, int delayMs)
{
    if (!device)
        return;
    QByteArray report(1, char(payload.size()));
    report.append(payload);
    report.append(QByteArray(kReportSize - report.size(), '\0'));
    // nextIn is when the previous input report was due. Each report is due at least 1 ms after it
    // and not before now + delayMs, and the wait is rounded up to whole milliseconds. With delay 0
    // and nextIn 0.4 ms in the past, nextIn becomes now + 0.6 ms and delayMs becomes 1.
    if (pacing) {
        const auto now = Clock::now();
        const auto earliest = now + std::chrono::milliseconds(delayMs);
        nextIn = std::max(nextIn + kFrameTime, earliest);
        const auto wait = std::chrono::duration_cast<std::chrono::microseconds>(nextIn - now);
        delayMs = int((wait.count() + 999) / 1000);
    }
    ++reportsIn;
    bytesIn += quint64(payload.size());
    device->queueInput(report, delayMs);
}

void Zq3806xHidLink::Private::output(hidfake::VirtualHidDevice &dev, const QByteArray &report)
{
    // Reports shorter than two bytes, or not starting with 0x01, are ignored. The count is clamped
    // to the bytes present: a 10-byte report claiming 200 yields 8.
    if (report.size() < 2 || quint8(report.at(0)) != 0x01)
        return;
    const int n = qMin(int(quint8(report.at(1))), report.size() - 2);
    Clock::time_point sleepUntil;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (pacing) {
            // The host controller sends one report per frame.
            nextOut = std::max(nextOut + kFrameTime, Clock::now());
            sleepUntil = nextOut;
        }
    }
    // The sleep runs outside the lock, so replies and counter reads are not held up while an
    // output report waits for its frame.
    if (pacing)
        std::this_thread::sleep_until(sleepUntil);
    std::lock_guard<std::mutex> lock(mutex);
    // Replies go to whichever device delivered the latest report, which covers devices plugged by
    // a test with handler() rather than by plugNow.
    device = dev.shared_from_this();
    ++reportsOut;
    bytesOut += quint64(n);
    chip->received(report.mid(2, n), *this);
}

Zq3806xHidLink::Zq3806xHidLink(std::shared_ptr<VirtualZQ3806XChip> chip)
    : d(std::make_shared<Private>())
{
    d->chip = std::move(chip);
    d->clock.start();
}

Zq3806xHidLink::~Zq3806xHidLink()
{
    // Clearing the handler under the mutex means no output report reaches the chip once this
    // returns.
    std::lock_guard<std::mutex> lock(d->mutex);
    if (d->device)
        d->device->setOutputHandler({});
}

hidfake::HidIdentity Zq3806xHidLink::bootIdentity()
{
    return {QStringLiteral("/dev/hidraw-zq3806x-boot"),
            0x5AD7,
            0xFFF8,
            QStringLiteral("ZQ3806X boot"),
            QStringLiteral("Zenquor"),
            QStringLiteral("B3806"),
            0};
}

hidfake::ReportHandler Zq3806xHidLink::handler()
{
    std::weak_ptr<Private> weak = d;
    return [weak](hidfake::VirtualHidDevice &device, const QByteArray &report) {
        if (auto p = weak.lock())
            p->output(device, report);
    };
}

hidfake::VirtualHidDevicePtr Zq3806xHidLink::plugNow()
{
    auto device = hidfake::makeDevice(bootIdentity());
    // The device is stored before it is plugged, so replies have a target even before the first
    // output report arrives.
    device->setOutputHandler(handler());
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        d->device = device;
    }
    hidfake::plug(device);
    return device;
}

void Zq3806xHidLink::setPacing(bool on)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->pacing = on;
}

// While the returned lock is held, output blocks, so the chip's state cannot change during a read.
std::unique_lock<std::mutex> Zq3806xHidLink::lockChip()
{
    return std::unique_lock<std::mutex>(d->mutex);
}

quint64 Zq3806xHidLink::reportsFromTool() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->reportsOut;
}

quint64 Zq3806xHidLink::reportsToTool() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->reportsIn;
}

quint64 Zq3806xHidLink::bytesFromTool() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->bytesOut;
}

quint64 Zq3806xHidLink::bytesToTool() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->bytesIn;
}
