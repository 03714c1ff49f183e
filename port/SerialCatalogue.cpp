/*
 * Lists the attached serial ports as names with USB IDs, either from a replacement function when
 * one is set or from QSerialPortInfo otherwise. The replacement is shared state behind one mutex,
 * so it can be swapped from any thread while listings run.
 */
#include "SerialCatalogue.h"

#include <QMutex>
#include <QSerialPortInfo>

namespace {

QMutex catalogueMutex;
SerialCatalogue replacement;

QList<SerialPortEntry> systemPorts()
{
    QList<SerialPortEntry> ports;
    const auto infos = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : infos) {
        SerialPortEntry entry;
        entry.name = info.portName();
        // A port counts as having IDs only when both IDs are known; otherwise vid and pid stay 0.
        entry.hasUsbIds = info.hasVendorIdentifier() && info.hasProductIdentifier();
        if (entry.hasUsbIds) {
            entry.vid = info.vendorIdentifier();
            entry.pid = info.productIdentifier();
        }
        ports.append(entry);
    }
    return ports;
}

} // namespace

QList<SerialPortEntry> listSerialPorts()
{
    SerialCatalogue catalogue;
    {
        QMutexLocker lock(&catalogueMutex);
        catalogue = replacement;
    }
    // The copy is called after the lock is released, so a slow catalogue does not hold up a
    // concurrent setSerialCatalogue.
    return catalogue ? catalogue() : systemPorts();
}

void setSerialCatalogue(SerialCatalogue catalogue)
{
    QMutexLocker lock(&catalogueMutex);
    replacement = std::move(catalogue);
}
