#include "MainWindow.h"
#include "Startup.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    setStartupAttributes();
    QApplication app(argc, argv);
    unpackResources();
    setUpApplication(app);

    MainWindow window;
    // The check for a newer version is not wired in yet: start as if none were offered,
    // with the check's status text still at its initial blank.
    window.setHttpStatus();
    showMainWindow(window);
    return app.exec();
}
