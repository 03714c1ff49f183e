// Hidden-device cleanup: runs rundll.sh with pnpclean.sh's cleanup entry with
// administrator rights (pkexec), and waits for the answer.

#include "SupportTools.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include <cerrno>
#include <unistd.h>

namespace {

QString resolveProgram(const QString &program)
{
    if (QFileInfo(program).isAbsolute())
        return program;
    return QStandardPaths::findExecutable(program);
}

} // namespace

ElevatedStart startHiddenDeviceCleanup(const QString &supportDir)
{
    return startHiddenDeviceCleanup(supportDir, ElevationOptions());
}

ElevatedStart startHiddenDeviceCleanup(const QString &supportDir, const ElevationOptions &options)
{
    ElevatedStart result;
    const QFileInfo runner(supportDir + QStringLiteral("rundll.sh"));
    const QFileInfo library(supportDir + QStringLiteral("pnpclean.sh"));
    if (!runner.isFile() || !library.isFile()) {
        result.error = ENOENT;
        return result;
    }
    // pkexec runs only absolute program paths and clears the environment, so
    // everything is passed as absolute paths in the argument list.
    QStringList arguments{QStringLiteral("/bin/sh"),  runner.absoluteFilePath(),
                          library.absoluteFilePath(), QStringLiteral("RunDLL_PnpClean"),
                          QStringLiteral("/Devices"), QStringLiteral("/Maxclean")};
    QString program;
    if (options.runDirectlyWhenRoot && geteuid() == 0) {
        program = arguments.takeFirst();
    } else {
        program = resolveProgram(options.elevationProgram);
        if (program.isEmpty() || !QFileInfo(program).exists()) {
            result.error = ENOENT;
            return result;
        }
    }

    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(program, arguments, QIODevice::ReadOnly);
    if (!process.waitForStarted()) {
        result.error = QFileInfo(program).exists() ? EACCES : ENOENT;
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
