// A run of the tool as far as its scratch folder goes: takes the folder, as the first use of the
// settings or the manual would, and prints its path.
//   scratch_user once   takes the folder and ends normally at once;
//   scratch_user hold   also puts a file in it, as the settings do, and ends normally when its
//                       standard input closes (or never, when it is killed).
// A further argument is the folder to fall back on in place of /tmp.
// Status 1, with nothing printed, when there is no folder or the file cannot be written there;
// status 3 when neither temporary folder could be used.

#include "ScratchFolder.h"

#include <QFile>

#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
    const bool hold = (argc == 2 || argc == 3) && std::strcmp(argv[1], "hold") == 0;
    if (!hold && !((argc == 2 || argc == 3) && std::strcmp(argv[1], "once") == 0)) {
        std::fprintf(stderr, "usage: %s once|hold [fallback]\n", argv[0]);
        return 2;
    }
    const QString folder =
        argc == 3 ? privateScratchFolder(QByteArray(argv[2])) : privateScratchFolder();
    if (folder.isEmpty())
        return noSafeTemporaryFolder() ? 3 : 1;
    if (hold) {
        QFile copy(folder + QStringLiteral("/info-1.ini"));
        if (!copy.open(QIODevice::WriteOnly | QIODevice::NewOnly) ||
            copy.write("[ZQ_CONFIG]\n") != 12 || !copy.flush())
            return 1;
    }
    std::printf("%s\n", QFile::encodeName(folder).constData());
    std::fflush(stdout);
    if (hold) {
        while (std::getchar() != EOF) {
        }
    }
    return 0;
}
