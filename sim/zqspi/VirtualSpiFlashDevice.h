#pragma once

// A virtual SPI-flash device on the hid fake, written from the device's side
// of its command reports: 64-byte output reports 0x46 (code, 0x00, CRC-8 of
// bytes 4..63, 24-bit address, length, up to 56 data bytes), each answered by
// a 64-byte input report 0x46 (code, status, CRC-8 of bytes 4..63, address
// and length echoed, 56 data bytes).
//
// It checks every report's CRC-8 (status 1), erases 64 KiB blocks to 0xFF,
// programs chunks of up to 56 bytes the way NOR flash does (a write can only
// clear bits, so a write over bytes that were not erased shows as corrupted
// content and is counted as a stray write), answers the CRC read with the
// CRC-32 of its own contents, serves reads, and answers the memory read of
// the boot version (report 0x4B) and the application-version request
// (report 0x4D).
//
// Knobs make it misbehave: a status 1..6 on the n-th command report, a
// report with a foreign first byte or a 2-byte report before the n-th reply,
// silence from the n-th command on, unplugging on the n-th command, a wrong
// CRC-8 in the n-th reply, a refused write of the n-th command, a CRC read
// that answers another word, a slow block erase, and a report interval (one
// report each way per interval, as a full-speed HID device polled every
// millisecond).

#include "HidFake.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>

class VirtualSpiFlashDevice
{
public:
    enum class Fault {
        None,
        Status,           // the n-th command is answered with `status`
        ForeignFirstByte, // a report beginning 0x01 comes before the n-th reply
        ShortReply,       // a 2-byte report 46 xx comes before the n-th reply
        Silence,          // no reply from the n-th command on
        Unplug,           // the device leaves the bus on the n-th command, unanswered
        BadReplyCrc8,     // the n-th reply carries a wrong CRC-8
        RefusedWrite,     // the write of the n-th command fails (hid_write -1), later ones go
    };

    struct Knobs
    {
        Fault fault = Fault::None;
        int atCommand = -1; // 0-based, counting every 0x46 report received
        quint8 status = 6;
        int eraseDelayMs = 0;     // a block erase is answered this late
        int reportIntervalMs = 0; // at most one report each way per interval
        qint64 crcWord = -1;      // >= 0: the CRC read answers this word instead
    };

    // The flash's size unless setFlashSize() says otherwise.
    static constexpr int kFlashSize = 1024 * 1024;
    static constexpr int kBlockSize = 0x10000;

    explicit VirtualSpiFlashDevice(const hidfake::HidIdentity &identity = defaultIdentity());
    ~VirtualSpiFlashDevice(); // unplugs it
    VirtualSpiFlashDevice(const VirtualSpiFlashDevice &) = delete;
    VirtualSpiFlashDevice &operator=(const VirtualSpiFlashDevice &) = delete;

    static hidfake::HidIdentity defaultIdentity();

    void setKnobs(const Knobs &knobs);
    // A flash of `bytes` (a multiple of 64 KiB, at most 16 MiB), filled with 0x00.
    void setFlashSize(int bytes);
    // Puts `bytes` into the flash at `address` as they are (no erase needed).
    void setFlashContent(quint32 address, const QByteArray &bytes);
    void setBootVersion(const QByteArray &text);
    void setAppVersion(const QByteArray &text);

    void plug();
    void unplug();
    QString path() const;
    hidfake::VirtualHidDevicePtr hidDevice() const;

    // What it holds and what happened.
    QByteArray flashAt(quint32 address, int length) const;
    QList<QByteArray> commandReports() const; // every 0x46 report, in order
    QList<quint8> commandCodes() const;
    QList<int> erasedBlocks() const; // in the order erased
    int strayWrites() const;         // program writes over bytes not erased
    int badCrcReports() const;       // reports answered with status 1
    int otherReports() const;        // reports that are not 0x46, 0x4B or 0x4D
    int inputReports() const;        // input reports it has queued for the tool

    // The device's own checksums: CRC-8 poly 0x1D MSB first from 0; CRC-32
    // reflected 0xEDB88320 from 0 without final XOR, bit by bit.
    static quint8 crc8Of(const QByteArray &bytes);
    static quint32 crc32Of(const QByteArray &bytes);

    struct Private;

private:
    std::shared_ptr<Private> d;
};
