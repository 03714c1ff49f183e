#pragma once

#include "BootParam.h"

#include <QByteArray>
#include <QObject>

// What the main window asks of every boot engine. Engines derive from QObject
// first and from this second, and declare Q_INTERFACES(BootInterface), so
// qobject_cast<BootInterface *> finds this part of them.
class BootInterface
{
public:
    virtual void loadFirmware(QByteArray image) = 0;
    // Returns whether the update may start.
    virtual bool setParameters(BootParam param) = 0;
    virtual void startUpdate() = 0;
    virtual void queryVersion(BootParam param) = 0;
    virtual void eraseFlash(BootParam param) { Q_UNUSED(param) }
    virtual void restoreFlash(BootParam param) { Q_UNUSED(param) }
    // True while a run holds the shared transports (COMPORT, HidPort). The main
    // window starts nothing else meanwhile: the transports have no locks.
    virtual bool isBusy() const { return false; }

protected:
    // Engines are owned by their Qt parent and never deleted through here.
    ~BootInterface() = default;
};

#define BootInterface_iid "zq.flashkit.BootInterface"
Q_DECLARE_INTERFACE(BootInterface, BootInterface_iid)
