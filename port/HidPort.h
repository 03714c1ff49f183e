#pragma once

#include "HidDeviceEntry.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QStringList>

struct hid_device_;

// The process-wide USB HID transport: a thin layer over hidapi holding at
// most one open device. Unless noted, an operation returns false and does
// nothing when no device is open.
class HidPort : public QObject
{
    Q_OBJECT
public:
    explicit HidPort(QObject *parent = nullptr);
    ~HidPort() override;

    static HidPort *instance();

    // Both opens close the open device first; a failed open leaves none open.
    bool openByIds(quint16 vid, quint16 pid);
    bool openByPath(const QString &path);
    bool isOpen() const;
    bool close();

    // One hid_write of the whole array (first byte: report ID).
    bool write(const QByteArray &data);
    // The bytes as reports 0x01, n (1..63), n data bytes. Empty: nothing, true.
    bool writeChunked(const QByteArray &data);
    // Report 0x54, the guard code, 0x00. True whenever a device is open.
    bool switchToBoot();
    // One read of at most 64 bytes with a 10 ms time-out, appended to `report`.
    bool readReport(QByteArray &report);

    // Memory reads of `words` 32-bit words (at most 4), 1000 ms per reply.
    bool readTextAtAddress(quint32 address, quint8 type, int words, QString &text);
    bool readTextByIndex(quint32 index, quint8 type, int words, QString &text);
    bool readUtf8TextAtAddress(quint32 address, int words, QString &text);

    // Attached HID devices of `vid` (0: all), without keyboards and receivers;
    // with `requireSerial`, only those with a serial text of 2+ characters.
    QList<HidDeviceEntry> enumerateDevices(quint16 vid, bool requireSerial);
    QStringList deviceNames(quint16 vid);
    bool sendFeatureReport(const quint8 *data, int length);

private:
    hid_device_ *handle = nullptr;
};
