// Driver installer: on Linux it installs the udev rules that give the user
// access to the chips' devices. It runs the bundled driver-install.sh with
// administrator rights (pkexec). The tool does not wait for it, but it stays
// the installer's parent: pkexec refuses to run for a parent that has gone
// (a detached start would hand it to init).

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
    auto *process = new QProcess;
    process->setWorkingDirectory(QDir::currentPath());
    process->setProcessEnvironment(supportScriptEnvironment());
    QObject::connect(process, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), process,
                     &QObject::deleteLater);
    process->start(command.program, command.arguments);
    if (!process->waitForStarted()) {
        delete process;
        return false;
    }
    return true;
}
