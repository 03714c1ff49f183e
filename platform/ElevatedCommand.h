#pragma once
// The command line that runs a support script's text with administrator
// rights: `<elevation program> /bin/sh -c <text> <name> <args...>`, or
// `/bin/sh -c <text> <name> <args...>` when the tool already runs as root.
// The text travels as one argument, so nothing is read from a file once the
// rights are granted.

#include "SupportTools.h"

#include <QProcessEnvironment>
#include <QStringList>

struct ElevatedCommand
{
    QString program;
    QStringList arguments;
    // 0, or ENOENT when the text or the elevation program is missing, ENOEXEC
    // when the text cannot be passed as an argument.
    int error = 0;
};

// `scriptText` is the script's text; `name` becomes its $0.
ElevatedCommand elevatedShellCommand(const QByteArray &scriptText, const QString &name,
                                     const QStringList &arguments, const ElevationOptions &options);

// A script's text as one process argument. Sets `error` to 0, or as above
// (the result is then empty).
QString scriptTextArgument(const QByteArray &scriptText, int *error);

// The environment of every support script the tool starts: the tool's own, with only the
// absolute folders of its PATH. An empty or relative entry stands for a folder below the current
// directory, which others may be able to write: a program planted there must never run (with the
// tool's rights) in place of a system tool.
QProcessEnvironment supportScriptEnvironment();
