#pragma once

#include <QList>
#include <QString>

#include <functional>

// One serial port as the system lists it, with its USB IDs when it has them.
struct SerialPortEntry
{
    QString name;
    bool hasUsbIds = false;
    quint16 vid = 0;
    quint16 pid = 0;

    bool hasIds(quint16 v, quint16 p) const { return hasUsbIds && vid == v && pid == p; }
};

using SerialCatalogue = std::function<QList<SerialPortEntry>()>;

// The serial ports attached now. Every listing of ports and every search for
// the boot-mode port goes through here. By default it asks QSerialPortInfo.
QList<SerialPortEntry> listSerialPorts();

// Replaces the catalogue (tests list their virtual ports here); an empty
// function restores the system's.
void setSerialCatalogue(SerialCatalogue catalogue);
