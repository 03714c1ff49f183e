// Driver installer: on Linux it installs the udev rules that give the user
// access to the chips' devices (driver-install.sh asks for rights itself).

#include "SupportTools.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

bool startDriverInstaller(const QString &supportDir)
{
    const QFileInfo script(supportDir + QStringLiteral("driver-install.sh"));
    if (!script.isFile())
        return false;
    return QProcess::startDetached(QStringLiteral("/bin/sh"), {script.absoluteFilePath()},
                                   QDir::currentPath());
}
