// One start of the tool in a process of its own, as a run takes its scratch folder only once:
// prepares the support folder of the current directory as the tool's start does and prints the
// start-up notices, one a line. An argument is the folder to fall back on in place of /tmp.

#include "ScratchFolder.h"
#include "Startup.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc == 2)
        privateScratchFolder(QByteArray(argv[1]));
    unpackResources();
    QTextStream out(stdout);
    for (const QString &line : takeStartupNotices())
        out << line << '\n';
    return 0;
}
