#pragma once
// Our stand-ins for the support programs the tool runs: driver removal by USB
// vendor ID, the hidden-device cleanup (HiddenDeviceCleanup.h) and the driver
// installer. The scripts are unpacked into the support folder (see
// platform/scripts/) for the user to read or run by hand; every one of them
// is run through /bin/sh with its arguments passed as a list, never through a
// shell command line. What the tool runs (as root, or with administrator
// rights) is taken from the program's own resource bundle, never from the
// support folder, which any user may be able to change.

#include <QByteArray>
#include <QString>

#include <functional>

class QObject;

enum class RemovalOutcome { Removed, NothingFound, Failed };

// Gives the text of a support script by its name.
using ScriptLoader = std::function<QByteArray(const QString &name)>;

// Text of the support script `name` (e.g. "rundll.sh") from the resource
// bundle (":/res/<name>"); empty when the bundle has no such entry (or is not
// registered in this program).
QByteArray bundledScript(const QString &name);

// Runs the driver removal as a child process of `processParent`: `/bin/sh -c <text of devcon.sh>
// devcon.sh -c <text of devcon> <vidText>`, both texts from `loadScript` (the bundle), so the
// copies in the support folder, which anyone able to write there could replace, never run (the
// tool may run as root for this). Waits for it in 100 ms steps (at once when it cannot start),
// reads its standard output and classifies it: contains "Remove failed" or empty -> Failed; else
// contains "No devices were removed" -> NothingFound; else Removed. A text that is not a valid
// vendor ID, or a missing script text, gives Failed without starting anything. The wait blocks
// the calling thread without processing events; a run still going after kRemovalTimeoutMs is
// killed and counts as Failed.
RemovalOutcome removeDriversByVendor(const QString &vidText, QObject *processParent,
                                     const ScriptLoader &loadScript = bundledScript);
constexpr int kRemovalTimeoutMs = 60000;

// Classification alone (tested by table).
RemovalOutcome classifyRemovalOutput(const QByteArray &output);

// True for one to four hexadecimal digits and nothing else.
bool isValidVendorIdText(const QString &text);

// Outcome of a run with administrator rights.
struct ElevatedStart
{
    bool accepted = false;
    int error = 0;
};

// How the hidden-device cleanup and the driver installer are elevated. The
// defaults are the real ones; tests replace the elevation program with a fake,
// turn off the root check and read the scripts from elsewhere.
struct ElevationOptions
{
    // Program that runs its arguments with administrator rights; looked up in
    // PATH when not absolute.
    QString elevationProgram = QStringLiteral("pkexec");
    // When the tool already runs as root the cleanup runs directly.
    bool runDirectlyWhenRoot = true;
    // Longest wait for the elevated run (the user's consent included).
    int timeoutMs = 300000;
    // Where the text of the scripts that run elevated comes from.
    ScriptLoader loadScript = bundledScript;
};

// Starts the driver installer in the current directory without waiting for it (the tool stays
// its parent, which pkexec requires), elevated through pkexec (or
// directly when already root): `/bin/sh -c <text of driver-install.sh> driver-install.sh`, the
// text from `options.loadScript` (the bundle), not from `supportDir`. False when the text or the
// elevation program is missing or the start failed; the caller ignores the result.
bool startDriverInstaller(const QString &supportDir);
bool startDriverInstaller(const QString &supportDir, const ElevationOptions &options);
