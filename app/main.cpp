#include "MainWindow.h"
#include "Startup.h"
#include "StartupUpdateCheck.h"
#include "httpupdate.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    setStartupAttributes();
    QApplication app(argc, argv);
    unpackResources();
    setUpApplication(app);

    // Built but not shown when an update is accepted; destroyed after the update dialog.
    MainWindow window;
    HttpUpdate updateDialog;
    showAfterUpdateCheck(window, updateDialog);
    return app.exec();
}
