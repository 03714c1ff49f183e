#include "StartupUpdateCheck.h"

#include "MainWindow.h"
#include "Settings.h"
#include "Startup.h"
#include "httpupdate.h"

void useConfiguredUpdateUrl()
{
    const QString configured = getIniString(QString::fromLatin1(IniKey::UpdateUrl)).trimmed();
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
    showMainWindow(window);
}
