// Builds the elevated run of a support script's text (see ElevatedCommand.h).

#include "ElevatedCommand.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <unistd.h>

namespace {

// Empty entries are dropped and only absolute folders are kept, in their order. For example,
// "/usr/bin::bin:/sbin" gives /usr/bin and /sbin. An unset PATH gives an empty list.
QStringList absoluteSearchPath()
{
    QStringList folders;
    const QString path = QString::fromLocal8Bit(qgetenv("PATH"));
    for (const QString &folder : path.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        if (QDir::isAbsolutePath(folder))
            folders.append(folder);
    }
    return folders;
}

QString resolveProgram(const QString &program)
{
    // An absolute program is returned unchecked; elevatedShellCommand tests that it exists
    // afterwards.
    if (QFileInfo(program).isAbsolute())
        return program;
    // findExecutable with no folders would search the whole PATH, relative entries included.
    const QStringList folders = absoluteSearchPath();
    // With no absolute folders the result is empty, which elevatedShellCommand reports as ENOENT.
    return folders.isEmpty() ? QString() : QStandardPaths::findExecutable(program, folders);
}

} // namespace

QProcessEnvironment supportScriptEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // When PATH has no absolute entries, the child gets an empty PATH.
    environment.insert(QStringLiteral("PATH"), absoluteSearchPath().join(QLatin1Char(':')));
    return environment;
}

QByteArray bundledScript(const QString &name)
{
    QFile file(QStringLiteral(":/res/") + name);
    // A missing resource gives an empty array, which scriptTextArgument reports as ENOENT.
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

QString scriptTextArgument(const QByteArray &scriptText, int *error)
{
    if (scriptText.isEmpty()) {
        *error = ENOENT;
        return QString();
    }
    // An argument ends at a NUL byte, and the text must reach the shell unchanged.
    const QString text = QFile::decodeName(scriptText);
    // Decoding and re-encoding must give back the very same bytes. Text the local 8-bit codec
    // would alter is refused with ENOEXEC instead of being passed on changed.
    if (scriptText.contains('\0') || QFile::encodeName(text) != scriptText) {
        *error = ENOEXEC;
        return QString();
    }
    *error = 0;
    return text;
}

ElevatedCommand elevatedShellCommand(const QByteArray &scriptText, const QString &name,
                                     const QStringList &arguments, const ElevationOptions &options)
{
    ElevatedCommand command;
    const QString text = scriptTextArgument(scriptText, &command.error);
    if (command.error != 0)
        return command;
    // name becomes the script's $0, and the caller's arguments follow as $1 onward.
    command.arguments = QStringList{QStringLiteral("/bin/sh"), QStringLiteral("-c"), text, name};
    command.arguments += arguments;
    // pkexec runs only absolute program paths and clears the environment.
    if (options.runDirectlyWhenRoot && geteuid() == 0) {
        // As root, /bin/sh itself becomes the program, and the remaining entries stay as its
        // arguments.
        command.program = command.arguments.takeFirst();
        return command;
    }
    command.program = resolveProgram(options.elevationProgram);
    // On failure, program and arguments are cleared together, so a caller never gets a partial
    // command line.
    if (command.program.isEmpty() || !QFileInfo(command.program).exists()) {
        command.program.clear();
        command.arguments.clear();
        command.error = ENOENT;
    }
    return command;
}
