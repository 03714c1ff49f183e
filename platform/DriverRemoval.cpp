// Driver removal by USB vendor ID: runs the program's own devcon.sh (with its
// device console) and reads the outcome from the phrases of its output.

#include "ElevatedCommand.h"
#include "SupportTools.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QProcess>
#include <QStringList>

#include <memory>

bool isValidVendorIdText(const QString &text)
{
    if (text.isEmpty() || text.size() > 4)
        return false;
    for (const QChar c : text) {
        const ushort u = c.unicode();
        const bool hex = (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
        if (!hex)
            return false;
    }
    return true;
}

RemovalOutcome classifyRemovalOutput(const QByteArray &output)
{
    if (output.isEmpty() || output.contains("Remove failed"))
        return RemovalOutcome::Failed;
    if (output.contains("No devices were removed"))
        return RemovalOutcome::NothingFound;
    return RemovalOutcome::Removed;
}

RemovalOutcome removeDriversByVendor(const QString &vidText, QObject *processParent,
                                     const ScriptLoader &loadScript)
{
    if (!isValidVendorIdText(vidText))
        return RemovalOutcome::Failed;
    int error = 0;
    const QString batch = scriptTextArgument(loadScript(QStringLiteral("devcon.sh")), &error);
    if (error != 0)
        return RemovalOutcome::Failed;
    const QString console = scriptTextArgument(loadScript(QStringLiteral("devcon")), &error);
    if (error != 0)
        return RemovalOutcome::Failed;

    // A process of its own per run, owned by the caller's object while it runs.
    const std::unique_ptr<QProcess> process(new QProcess(processParent));
    process->setProcessEnvironment(supportScriptEnvironment());
    process->start(QStringLiteral("/bin/sh"),
                   {QStringLiteral("-c"), batch, QStringLiteral("devcon.sh"), QStringLiteral("-c"),
                    console, vidText},
                   QIODevice::ReadWrite);
    QElapsedTimer clock;
    clock.start();
    // waitForFinished returns false at once when the process did not start.
    while (!process->waitForFinished(100)) {
        if (process->state() == QProcess::NotRunning)
            break;
        if (clock.elapsed() >= kRemovalTimeoutMs) {
            process->kill();
            process->waitForFinished(1000);
            return RemovalOutcome::Failed;
        }
    }
    return classifyRemovalOutput(process->readAllStandardOutput());
}
