#pragma once

// The 512 KiB NOR flash of a ZQ350X chip as its boot loaders see it: 4 KiB
// sectors that an erase sets to 0xFF, programming that can only clear bits.
// It starts with zero bytes (an old firmware), so a write over an area that
// was not erased comes out corrupted, and every byte programmed is counted,
// so a write where none belongs shows.

#include <QByteArray>
#include <QVector>
#include <QtGlobal>

class Zq350xFlash
{
public:
    static constexpr int kSize = 0x80000;
    static constexpr int kSectorSize = 4096;

    Zq350xFlash();

    // A new download session: every sector is erased again on its first
    // write of the session (programWithErase).
    void beginSession();
    // Erases every sector that holds a byte of [address, address + length).
    void eraseRange(quint32 address, int length);
    // Programs the bytes (AND into what is there). False when they do not fit.
    bool program(quint32 address, const QByteArray &bytes);
    // Programs the bytes after erasing each sector they touch that this
    // session has not erased yet.
    bool programWithErase(quint32 address, const QByteArray &bytes);

    QByteArray bytes() const { return mem; }
    QByteArray at(quint32 address, int length) const { return mem.mid(int(address), length); }
    // How often the byte at `address` was programmed.
    int writesAt(quint32 address) const { return writes.value(int(address)); }
    // The bytes programmed at least once, as a map of the whole flash.
    QByteArray writtenMap() const;
    int erasedSectors() const { return erases; }

private:
    bool fits(quint32 address, int length) const;

    QByteArray mem;
    QVector<int> writes;
    QVector<bool> erasedThisSession;
    int erases = 0;
};
