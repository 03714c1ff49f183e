/*
 * Replaces the built-in update address with the one start-up kept, then shows either the update
 * dialog or the main window; start-up notices are drained only on the main-window path.
 */
#include "StartupUpdateCheck.h"

#include "MainWindow.h"
#include "Startup.h"
#include "httpupdate.h"

void useConfiguredUpdateUrl()
{
    const QString configured = configuredUpdateUrl();
    if (!configured.isEmpty())
        updateDescriptorUrl = configured;
}

void showAfterUpdateCheck(MainWindow &window, HttpUpdate &updateDialog)
{
    updateDialog.setWindowTitle(QString::fromLatin1(kUpdateDialogTitle));
    useConfiguredUpdateUrl();
    if (updateDialog.checkForUpdate()) {
        updateDialog.startDownload();
        updateDialog.show();
        return;
    }
    window.setHttpStatus();
    for (const QString &line : takeStartupNotices())
        window.setPlainTextEdit(line);
    showMainWindow(window);
}
