/*
 * Holds a process-wide, mutex-guarded list of serial port entries, unique by name. While
 * installed, the serial catalogue is served from it through a callback that returns a copy.
 */
#include "VirtualSerialCatalogue.h"

#include <QMutex>

namespace {

QMutex listMutex;
QList<SerialPortEntry> ports;

} // namespace

void VirtualSerialCatalogue::install()
{
    // Clearing first drops ports a previous user left behind.
    clear();
    setSerialCatalogue([] { return entries(); });
}

void VirtualSerialCatalogue::uninstall()
{
    setSerialCatalogue({});
    clear();
}

void VirtualSerialCatalogue::add(const SerialPortEntry &entry)
{
    QMutexLocker lock(&listMutex);
    // A matching name is replaced in place, so the list keeps the order in which names were first
    // added.
    for (SerialPortEntry &port : ports) {
        if (port.name == entry.name) {
            port = entry;
            return;
        }
    }
    ports.append(entry);
}

void VirtualSerialCatalogue::addUsbPort(const QString &name, quint16 vid, quint16 pid)
{
    SerialPortEntry entry;
    entry.name = name;
    entry.hasUsbIds = true;
    entry.vid = vid;
    entry.pid = pid;
    add(entry);
}

void VirtualSerialCatalogue::addPlainPort(const QString &name)
{
    SerialPortEntry entry;
    entry.name = name;
    add(entry);
}

void VirtualSerialCatalogue::remove(const QString &name)
{
    QMutexLocker lock(&listMutex);
    for (int i = 0; i < ports.size(); ++i) {
        if (ports.at(i).name == name) {
            ports.removeAt(i);
            return;
        }
    }
}

void VirtualSerialCatalogue::clear()
{
    QMutexLocker lock(&listMutex);
    ports.clear();
}

QList<SerialPortEntry> VirtualSerialCatalogue::entries()
{
    QMutexLocker lock(&listMutex);
    // Returns a copy, so callers iterate without holding the lock.
    return ports;
}
