// Starts as another user: drops to the user and group IDs given, prepares the support folder of
// the current directory as the tool's start does, and prints the update address that the start
// took from the settings file (an empty line when none). Exit status 3 when the IDs could not be
// taken.

#include "Startup.h"

#include <QCoreApplication>
#include <QTextStream>

#include <grp.h>
#include <unistd.h>

int main(int argc, char *argv[])
{
    if (argc != 3)
        return 3;
    const uid_t user = uid_t(QByteArray(argv[1]).toUInt());
    const gid_t group = gid_t(QByteArray(argv[2]).toUInt());
    if (::setgroups(0, nullptr) != 0 || ::setgid(group) != 0 || ::setuid(user) != 0)
        return 3;
    QCoreApplication app(argc, argv);
    unpackResources();
    QTextStream(stdout) << configuredUpdateUrl() << '\n';
    return 0;
}
