// Hidden-device cleanup: runs rundll.sh with pnpclean.sh's cleanup entry with
// administrator rights (pkexec), and waits for the answer. Both scripts are
// passed as text from the program's own bundle.

#include "ElevatedCommand.h"
#include "SupportTools.h"

#include <QFileInfo>
#include <QProcess>
#include <QStringList>

#include <cerrno>

ElevatedStart startHiddenDeviceCleanup(const QString &supportDir)
{
    return startHiddenDeviceCleanup(supportDir, ElevationOptions());
}

ElevatedStart startHiddenDeviceCleanup(const QString & /*supportDir*/,
                                       const ElevationOptions &options)
{
    ElevatedStart result;
    const QString library =
        scriptTextArgument(options.loadScript(QStringLiteral("pnpclean.sh")), &result.error);
    if (result.error != 0)
        return result;
    // The runner takes the library as text too (`-c <text>`).
    const ElevatedCommand command = elevatedShellCommand(
        options.loadScript(QStringLiteral("rundll.sh")), QStringLiteral("rundll.sh"),
        {QStringLiteral("-c"), library, QStringLiteral("RunDLL_PnpClean"),
         QStringLiteral("/Devices"), QStringLiteral("/Maxclean")},
        options);
    if (command.error != 0) {
        result.error = command.error;
        return result;
    }

    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(command.program, command.arguments, QIODevice::ReadOnly);
    if (!process.waitForStarted()) {
        result.error = QFileInfo(command.program).exists() ? EACCES : ENOENT;
        return result;
    }
    if (!process.waitForFinished(options.timeoutMs)) {
        process.kill();
        process.waitForFinished(1000);
        result.error = ETIMEDOUT;
        return result;
    }
    if (process.exitStatus() != QProcess::NormalExit) {
        result.error = EINTR;
        return result;
    }
    result.error = process.exitCode();
    result.accepted = result.error == 0;
    return result;
}
