// Hidden-device cleanup: runs rundll.sh with pnpclean.sh's cleanup entry with
// administrator rights (pkexec) as a child process and reports when it ends.
// Both scripts are passed as text from the program's own bundle.

#include "HiddenDeviceCleanup.h"

#include "ElevatedCommand.h"

#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <QTimer>

#include <cerrno>

namespace {
// Used twice by stop(), once after terminate and once after kill, which bounds stop() at about two
// seconds.
constexpr int kStopWaitMs = 1000;
}

HiddenDeviceCleanup::HiddenDeviceCleanup(ElevationOptions options, QObject *parent)
    : QObject(parent)
    , options(std::move(options))
    , deadline(new QTimer(this))
{
    // On timeout, stop() ends the run without reporting it, and the lambda then emits ETIMEDOUT
    // itself, so finished still arrives once.
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, this, [this] {
        stop();
        emit finished(ElevatedStart{false, ETIMEDOUT});
    });
}

HiddenDeviceCleanup::~HiddenDeviceCleanup() { stop(); }

// process is set from start() until end() or stop(), and it is the only run state.
bool HiddenDeviceCleanup::isRunning() const { return process != nullptr; }

void HiddenDeviceCleanup::start()
{
    // A call made during a run is ignored, and no signal is emitted for it.
    if (process)
        return;
    int error = 0;
    const QString library =
        scriptTextArgument(options.loadScript(QStringLiteral("pnpclean.sh")), &error);
    // Failures before a process exists emit finished synchronously, from within start().
    if (error != 0) {
        emit finished(ElevatedStart{false, error});
        return;
    }
    // The runner takes the library as text too (`-c <text>`).
    const ElevatedCommand command = elevatedShellCommand(
        options.loadScript(QStringLiteral("rundll.sh")), QStringLiteral("rundll.sh"),
        {QStringLiteral("-c"), library, QStringLiteral("RunDLL_PnpClean"),
         QStringLiteral("/Devices"), QStringLiteral("/Maxclean")},
        options);
    if (command.error != 0) {
        emit finished(ElevatedStart{false, command.error});
        return;
    }

    process = new QProcess(this);
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->setProcessEnvironment(supportScriptEnvironment());
    connect(process, &QProcess::errorOccurred, this,
            [this, program = command.program](QProcess::ProcessError e) {
                // Only FailedToStart ends the run here. A program that exists but would not start
                // gives EACCES.
                if (e == QProcess::FailedToStart)
                    end(false, QFileInfo(program).exists() ? EACCES : ENOENT);
            });
    connect(process, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), this,
            [this](int exitCode, QProcess::ExitStatus status) {
                // A crash gives EINTR. Otherwise the run is accepted only on exit code 0, and the
                // code itself is reported, for example 126.
                if (status != QProcess::NormalExit)
                    end(false, EINTR);
                else
                    end(exitCode == 0, exitCode);
            });
    // The deadline starts before the process, so the time spent on the consent dialog counts
    // toward timeoutMs.
    deadline->start(options.timeoutMs);
    process->start(command.program, command.arguments, QIODevice::ReadOnly);
}

void HiddenDeviceCleanup::end(bool accepted, int error)
{
    deadline->stop();
    // Its own signal is being delivered: the object goes once that is done.
    process->disconnect(this);
    process->deleteLater();
    // process is cleared before emitting, so a slot on finished sees isRunning() false and may
    // call start() again.
    process = nullptr;
    emit finished(ElevatedStart{accepted, error});
}

void HiddenDeviceCleanup::stop()
{
    deadline->stop();
    if (!process)
        return;
    // Disconnected first, so the finished signal raised during waitForFinished never reaches end()
    // and the stopped run goes unreported.
    process->disconnect(this);
    if (process->state() != QProcess::NotRunning) {
        process->terminate();
        if (!process->waitForFinished(kStopWaitMs)) {
            process->kill();
            process->waitForFinished(kStopWaitMs);
        }
    }
    delete process;
    process = nullptr;
}
