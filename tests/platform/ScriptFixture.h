#pragma once
// Helpers shared by the support-tool tests: a support folder holding copies of
// the scripts, and small files and executables in temporary trees.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace scriptfixture {

inline const char *const kScripts[] = {"devcon.sh",         "devcon",
                                       "rundll.sh",         "pnpclean.sh",
                                       "driver-install.sh", "uinstall_hidden_devices.sh"};

// Copies every support script into `dir` (the scripts are copied without their
// executable bit, like the tool's start-up does).
inline bool copyScripts(const QString &dir)
{
    for (const char *name : kScripts) {
        const QString target = dir + QLatin1Char('/') + QLatin1String(name);
        QFile::remove(target);
        if (!QFile::copy(QStringLiteral(ZQ_PLATFORM_SCRIPTS_DIR "/") + QLatin1String(name), target))
            return false;
        QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner);
    }
    return true;
}

// Text of a script source, standing in for the program's bundle.
inline QByteArray sourceScript(const QString &name)
{
    QFile file(QStringLiteral(ZQ_PLATFORM_SCRIPTS_DIR "/") + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    return file.write(content) == content.size();
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

inline bool writeExecutable(const QString &path, const QByteArray &content)
{
    return writeFile(path, content) &&
           QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

struct ScriptRun
{
    int exitCode = -1;
    QByteArray output;
};

// Runs `/bin/sh script args...` and returns its standard output.
inline ScriptRun runScript(const QString &script, const QStringList &args)
{
    QProcess process;
    process.start(QStringLiteral("/bin/sh"), QStringList{script} + args);
    ScriptRun run;
    if (!process.waitForFinished(20000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.exitCode = process.exitCode();
    run.output = process.readAllStandardOutput();
    return run;
}

} // namespace scriptfixture
