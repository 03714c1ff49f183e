// Driver installer: on Linux it installs the udev rules that give the user
// access to the chips' devices. It runs the bundled driver-install.sh with
// administrator rights (pkexec), detached.

#include "ElevatedCommand.h"
#include "SupportTools.h"

#include <QDir>
#include <QProcess>

bool startDriverInstaller(const QString &supportDir)
{
    return startDriverInstaller(supportDir, ElevationOptions());
}

bool startDriverInstaller(const QString & /*supportDir*/, const ElevationOptions &options)
{
    const ElevatedCommand command =
        elevatedShellCommand(options.loadScript(QStringLiteral("driver-install.sh")),
                             QStringLiteral("driver-install.sh"), {}, options);
    if (command.error != 0)
        return false;
    return QProcess::startDetached(command.program, command.arguments, QDir::currentPath());
}
