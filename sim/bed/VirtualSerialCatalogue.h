#pragma once

// A list of virtual serial ports that replaces the system's catalogue (see
// port/SerialCatalogue.h) while installed. Thread-safe: a virtual chip
// application adds its boot-mode port from a timer thread.

#include "SerialCatalogue.h"

#include <QList>
#include <QString>

class VirtualSerialCatalogue
{
public:
    // Empties the list and makes listSerialPorts() answer from it.
    static void install();
    // Restores the system's catalogue and empties the list.
    static void uninstall();

    // Appends (or replaces, by name) one port.
    static void add(const SerialPortEntry &entry);
    static void addUsbPort(const QString &name, quint16 vid, quint16 pid);
    static void addPlainPort(const QString &name); // no USB IDs
    static void remove(const QString &name);
    static void clear();
    static QList<SerialPortEntry> entries();
};
