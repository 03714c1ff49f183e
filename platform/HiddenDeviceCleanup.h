#pragma once
// The hidden-device cleanup, run with administrator rights beside the window:
// starting it returns at once, and its outcome arrives as a signal when it
// ends (the user's answer to the consent dialog included).

#include "SupportTools.h"

#include <QObject>

class QProcess;
class QTimer;

class HiddenDeviceCleanup : public QObject
{
    Q_OBJECT
public:
    explicit HiddenDeviceCleanup(ElevationOptions options = ElevationOptions(),
                                 QObject *parent = nullptr);
    // Stops a run that is still going (see stop()).
    ~HiddenDeviceCleanup() override;

    // Starts `/bin/sh -c <text of rundll.sh> rundll.sh -c <text of pnpclean.sh> RunDLL_PnpClean
    // /Devices /Maxclean` through the elevation program, or directly when already root; both
    // texts from `options.loadScript` (the bundle), so the copies in the support folder play no
    // part in what runs with rights. Returns at once. `finished` follows exactly once: from within
    // start() when nothing could be started, else when the run has ended. Does nothing while a run
    // is going.
    void start();
    bool isRunning() const;

    // Ends a running cleanup without reporting it: asks it to stop, then kills it, waiting at most
    // about two seconds. A cleanup that already runs as root cannot be signalled by a user's tool;
    // it ends by itself within seconds, and the process object waits for it when it goes.
    void stop();

signals:
    // accepted=true when the cleanup ran and ended with status 0. Otherwise `error` holds: the
    // exit status of the elevation program or of the cleanup (126: the user dismissed the consent
    // dialog, 127: not authorised or no authentication agent); ENOENT when the elevation program or
    // the text of a script is missing; EACCES when the program could not be started otherwise;
    // ETIMEDOUT when it was still running after options.timeoutMs (it is then killed); EINTR when
    // it crashed.
    void finished(ElevatedStart result);

private:
    void end(bool accepted, int error);

    ElevationOptions options;
    QProcess *process = nullptr;
    QTimer *deadline;
};
