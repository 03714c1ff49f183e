/*
 * Wraps one hidapi device handle behind a process-wide object: opening closes any earlier handle,
 * and every transfer checks the handle first and returns false without it. Memory reads go through
 * readMemoryText, which sends one request per 32-bit word, collects each reply's four bytes into a
 * buffer and decodes it as text. Enumeration filters hidapi's device list by path, product and
 * serial text before returning entries or "product|path" names.
 */
#include "HidPort.h"

#include "BootGuard.h"

#include <cstring>
#include <hidapi.h>

namespace {

// The most recently constructed HidPort; a destructor clears it only when it still points at that
// instance.
HidPort *registered = nullptr;

constexpr int kReportTimeoutMs = 10;
constexpr int kMemoryReplyTimeoutMs = 1000;
// A report carries this many data bytes after its 0x01 ID and length byte.
constexpr int kChunkPayload = 63;

QString fromWide(const wchar_t *text) { return text ? QString::fromWCharArray(text) : QString(); }

bool containsAny(const QString &text, std::initializer_list<const char *> words)
{
    for (const char *word : words) {
        if (text.contains(QLatin1String(word), Qt::CaseSensitive))
            return true;
    }
    return false;
}

enum class Stepping { ByAddress, ByIndex };
enum class Decoding { Local8Bit, Utf8 };

} // namespace

HidPort::HidPort(QObject *parent)
    : QObject(parent)
{
    // Called by each construction; instance() then returns the newest object.
    hid_init();
    registered = this;
}

HidPort::~HidPort()
{
    close();
    if (registered == this)
        registered = nullptr;
}

HidPort *HidPort::instance() { return registered; }

bool HidPort::openByIds(quint16 vid, quint16 pid)
{
    close();
    handle = hid_open(vid, pid, nullptr);
    if (!handle)
        return false;
    // Blocking mode, so reads wait up to their time-out instead of returning at once.
    hid_set_nonblocking(handle, 0);
    return true;
}

bool HidPort::openByPath(const QString &path)
{
    close();
    handle = hid_open_path(path.toUtf8().constData());
    return handle != nullptr;
}

bool HidPort::isOpen() const { return handle != nullptr; }

bool HidPort::close()
{
    if (handle) {
        hid_close(handle);
        handle = nullptr;
    }
    return true;
}

bool HidPort::write(const QByteArray &data)
{
    if (!handle)
        return false;
    return hid_write(handle, reinterpret_cast<const unsigned char *>(data.constData()),
                     size_t(data.size())) != -1;
}

bool HidPort::writeChunked(const QByteArray &data)
{
    if (!handle)
        return false;
    // For example, 130 bytes go out as three reports of 63, 63 and 4 data bytes, each prefixed by
    // 0x01 and its count. A failed write stops the loop, so earlier reports stay sent.
    for (int offset = 0; offset < data.size(); offset += kChunkPayload) {
        const QByteArray piece = data.mid(offset, kChunkPayload);
        QByteArray report;
        report.reserve(piece.size() + 2);
        report.append(char(0x01));
        report.append(char(piece.size()));
        report.append(piece);
        if (!write(report))
            return false;
    }
    return true;
}

bool HidPort::switchToBoot()
{
    if (!handle)
        return false;
    unsigned char report[10] = {};
    report[0] = 0x54;
    std::memcpy(report + 1, kBootGuardCode, 8);
    hid_write(handle, report, sizeof report);
    return true;
}

bool HidPort::readReport(QByteArray &report)
{
    if (!handle)
        return false;
    unsigned char buffer[64];
    // A time-out (n == 0) appends nothing and still returns true.
    const int n = hid_read_timeout(handle, buffer, sizeof buffer, kReportTimeoutMs);
    if (n > 0)
        report.append(reinterpret_cast<const char *>(buffer), n);
    return true;
}

// One memory read of `words` 32-bit words; the caller's text is replaced only
// when every request and reply went through.
static bool readMemoryText(hid_device *handle, quint32 start, quint8 type, int words,
                           Stepping stepping, Decoding decoding, QString &text)
{
    if (!handle)
        return false;
    // The text buffer holds four words, so larger counts are cut to 4; zero or negative counts
    // send nothing and set an empty text.
    if (words > 4)
        words = 4;
    unsigned char textBuffer[20] = {}; // four words and a terminating zero word
    unsigned char reply[11] = {};
    // Each reply carries its word at byte 1 for address reads and at byte 7 for index reads.
    const int replyOffset = stepping == Stepping::ByAddress ? 1 : 7;
    for (int i = 0; i < words; ++i) {
        // For start 0x100 and three words, address stepping asks for 0x100, 0x104, 0x108; index
        // stepping asks for 0x100, 0x101, 0x102.
        const quint32 field =
            stepping == Stepping::ByAddress ? start + 4u * quint32(i) : start + quint32(i);
        unsigned char request[11] = {};
        request[0] = 0x4B;
        // The field goes out little-endian in bytes 1 to 4, the type in byte 5.
        request[1] = quint8(field);
        request[2] = quint8(field >> 8);
        request[3] = quint8(field >> 16);
        request[4] = quint8(field >> 24);
        request[5] = type;
        if (hid_write(handle, request, sizeof request) == -1)
            return false;
        // A time-out keeps the previous reply: that word repeats it.
        if (hid_read_timeout(handle, reply, sizeof reply, kMemoryReplyTimeoutMs) == -1)
            return false;
        std::memcpy(textBuffer + 4 * i, reply + replyOffset, 4);
    }
    // The text ends at the first zero byte, or after 16 bytes when none comes sooner.
    const int length = int(strnlen(reinterpret_cast<const char *>(textBuffer), 16));
    const char *bytes = reinterpret_cast<const char *>(textBuffer);
    text = decoding == Decoding::Utf8 ? QString::fromUtf8(bytes, length)
                                      : QString::fromLocal8Bit(bytes, length);
    return true;
}

bool HidPort::readTextAtAddress(quint32 address, quint8 type, int words, QString &text)
{
    return readMemoryText(handle, address, type, words, Stepping::ByAddress, Decoding::Local8Bit,
                          text);
}

bool HidPort::readTextByIndex(quint32 index, quint8 type, int words, QString &text)
{
    return readMemoryText(handle, index, type, words, Stepping::ByIndex, Decoding::Local8Bit, text);
}

bool HidPort::readUtf8TextAtAddress(quint32 address, int words, QString &text)
{
    return readMemoryText(handle, address, 0x08, words, Stepping::ByAddress, Decoding::Utf8, text);
}

QList<HidDeviceEntry> HidPort::enumerateDevices(quint16 vid, bool requireSerial)
{
    QList<HidDeviceEntry> entries;
    // A product ID of 0 makes hidapi list every product of `vid`.
    hid_device_info *devices = hid_enumerate(vid, 0);
    for (const hid_device_info *info = devices; info; info = info->next) {
        HidDeviceEntry entry;
        entry.path = QString::fromUtf8(info->path ? info->path : "");
        entry.vid = info->vendor_id;
        entry.pid = info->product_id;
        entry.product = fromWide(info->product_string);
        entry.manufacturer = fromWide(info->manufacturer_string);
        entry.serial = fromWide(info->serial_number);
        // Matching is case-sensitive, on both path and product text, to drop keyboards and
        // receivers.
        if (containsAny(entry.path, {"Rapoo", "USB Receiver", "kbd", "keyboard"}))
            continue;
        if (containsAny(entry.product, {"Rapoo", "USB Receiver", "kbd", "keyboard", "OrayV"}))
            continue;
        // With `requireSerial`, an empty or one-character serial excludes the device.
        if (requireSerial && entry.serial.size() < 2)
            continue;
        entries.append(entry);
    }
    hid_free_enumeration(devices);
    return entries;
}

QStringList HidPort::deviceNames(quint16 vid)
{
    QStringList names;
    hid_device_info *devices = hid_enumerate(vid, 0);
    for (const hid_device_info *info = devices; info; info = info->next) {
        const QString product = fromWide(info->product_string);
        // Only the product text is checked here, and only for "kbd"; no serial rule applies.
        if (product.contains(QLatin1String("kbd")))
            continue;
        names.append(product + QLatin1Char('|') + QString::fromUtf8(info->path ? info->path : ""));
    }
    hid_free_enumeration(devices);
    return names;
}

bool HidPort::sendFeatureReport(const quint8 *data, int length)
{
    // A null buffer or a length of zero or less is refused before hidapi is called.
    if (!handle || !data || length <= 0)
        return false;
    return hid_send_feature_report(handle, data, size_t(length)) != -1;
}
