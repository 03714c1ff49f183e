#include "StartupUpdateCheck.h"

#include "MainWindow.h"
#include "Settings.h"
#include "Startup.h"
#include "httpupdate.h"

void useConfiguredUpdateUrl()
{
    // The address decides what may replace the program: it is taken only from a settings file
    // that nobody but the user the tool runs as could have written.
    bool othersCouldWrite = false;
    const QString configured =
        getOwnIniString(QString::fromLatin1(IniKey::UpdateUrl), &othersCouldWrite).trimmed();
    if (othersCouldWrite)
        addStartupNotice(QString::fromUtf8(StartupText::updateUrlIgnored));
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
