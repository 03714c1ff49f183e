/*
 * Models NOR flash as a byte array that starts zeroed, together with a per-byte write counter and
 * per-sector erase flags for the current session. programWithErase erases each sector the first
 * time it is touched after beginSession and then calls program, which can only clear bits.
 */
#include "Zq350xFlash.h"

Zq350xFlash::Zq350xFlash()
    : mem(kSize, char(0x00))
{
    writes.fill(0, kSize);
    beginSession();
}

void Zq350xFlash::beginSession() { erasedThisSession.fill(false, kSize / kSectorSize); }

bool Zq350xFlash::fits(quint32 address, int length) const
{
    // The sum is taken in 64 bits so it cannot wrap. For example, 0x7FF00 + 0x100 ends exactly at
    // kSize and fits; one more byte does not.
    return length >= 0 && quint64(address) + quint64(length) <= quint64(kSize);
}

void Zq350xFlash::eraseRange(quint32 address, int length)
{
    if (length <= 0 || !fits(address, 0))
        return;
    const int first = int(address) / kSectorSize;
    // The end is clipped to the flash. For example, address 0x1FFF with length 2 erases sectors 1
    // and 2.
    const int last =
        int(qMin<quint64>(quint64(address) + quint64(length), kSize) - 1) / kSectorSize;
    for (int sector = first; sector <= last; ++sector) {
        mem.replace(sector * kSectorSize, kSectorSize, QByteArray(kSectorSize, char(0xFF)));
        erasedThisSession[sector] = true;
        ++erases;
    }
}

bool Zq350xFlash::program(quint32 address, const QByteArray &bytes)
{
    if (!fits(address, bytes.size()))
        return false;
    for (int i = 0; i < bytes.size(); ++i) {
        const int a = int(address) + i;
        // The new byte is ANDed with the old one; the write is counted even when the byte does not
        // change.
        mem[a] = char(quint8(mem[a]) & quint8(bytes[i]));
        ++writes[a];
    }
    return true;
}

bool Zq350xFlash::programWithErase(quint32 address, const QByteArray &bytes)
{
    if (!fits(address, bytes.size()))
        return false;
    if (!bytes.isEmpty()) {
        const int first = int(address) / kSectorSize;
        const int last = (int(address) + bytes.size() - 1) / kSectorSize;
        for (int sector = first; sector <= last; ++sector) {
            // A sector erased earlier in this session is left alone, so a second write to it ANDs
            // with the first.
            if (!erasedThisSession[sector])
                eraseRange(quint32(sector * kSectorSize), kSectorSize);
        }
    }
    return program(address, bytes);
}

QByteArray Zq350xFlash::writtenMap() const
{
    QByteArray map(kSize, '\0');
    for (int i = 0; i < kSize; ++i)
        map[i] = writes[i] > 0 ? '\1' : '\0';
    return map;
}
