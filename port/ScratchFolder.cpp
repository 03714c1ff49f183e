#include "ScratchFolder.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// Each run makes its folder with mkdtemp(3), so that it is 0700 from its first instant, and holds
// an exclusive flock(2) on it through a descriptor of the folder for as long as it lives. The
// kernel drops that lock however the process ends, even by SIGKILL, so a folder of the tool's
// that nobody holds locked is one a killed run left behind: the run that makes its folder first
// removes those. The temporary folder is usually /tmp, which everyone can write, and the tool may
// run as root: the sweep never follows a link and takes only folders of the user's own that look
// exactly as the tool makes them.

namespace {

constexpr char kPrefix[] = "zqflash-";
constexpr int kSuffixLength = 6; // the XXXXXX of mkdtemp(3)

bool isScratchName(const char *name)
{
    if (std::strncmp(name, kPrefix, sizeof kPrefix - 1) != 0)
        return false;
    const char *suffix = name + sizeof kPrefix - 1;
    for (int i = 0; i < kSuffixLength; ++i) {
        const char c = suffix[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    }
    return suffix[kSuffixLength] == '\0';
}

// A real directory of the user the tool runs as that nobody else can enter, as mkdtemp makes it.
bool isOwnPrivateFolder(const struct stat &st)
{
    return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 07777) == 0700;
}

bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The names in the open folder `fd`, without "." and "..". False when it could not be read.
bool entriesOf(int fd, std::vector<std::string> &names)
{
    // closedir closes the descriptor it was given, so the listing gets one of its own.
    const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return false;
    DIR *dir = fdopendir(copy);
    if (dir == nullptr) {
        ::close(copy);
        return false;
    }
    rewinddir(dir); // the copy shares its position with `fd`, which may have been read before
    errno = 0;
    while (const dirent *entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    }
    const bool complete = errno == 0;
    closedir(dir);
    return complete;
}

// Removes what the open folder `fd` holds, never following a link (a link is removed, not what it
// points at). A scratch folder only ever holds files: one with a folder inside is not what it
// seems and is left whole. True when it is empty now.
bool emptyFolder(int fd)
{
    std::vector<std::string> names;
    if (!entriesOf(fd, names))
        return false;
    for (const std::string &name : names) {
        struct stat st;
        if (fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT)
                continue;
            return false;
        }
        if (S_ISDIR(st.st_mode))
            return false;
    }
    bool empty = true;
    for (const std::string &name : names) {
        if (unlinkat(fd, name.c_str(), 0) != 0 && errno != ENOENT)
            empty = false;
    }
    return empty;
}

// Removes the folder `name` in the temporary folder `temp` when a killed run left it: a scratch
// folder of this user that no living run holds locked.
void removeIfLeftBehind(int temp, const char *name)
{
    struct stat named;
    if (fstatat(temp, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !isOwnPrivateFolder(named))
        return;
    const int fd = ::openat(temp, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    // What was opened is what was looked at; the lock is kept until the folder is gone.
    struct stat opened;
    if (fstat(fd, &opened) == 0 && isOwnPrivateFolder(opened) && sameFile(named, opened) &&
        flock(fd, LOCK_EX | LOCK_NB) == 0 && emptyFolder(fd)) {
        struct stat now;
        if (fstatat(temp, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(now, opened))
            unlinkat(temp, name, AT_REMOVEDIR);
    }
    ::close(fd);
}

void removeFoldersLeftBehind(const QByteArray &tempFolder)
{
    const int temp = ::open(tempFolder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (temp < 0)
        return;
    std::vector<std::string> names;
    if (entriesOf(temp, names)) {
        for (const std::string &name : names) {
            if (isScratchName(name.c_str()))
                removeIfLeftBehind(temp, name.c_str());
        }
    }
    ::close(temp);
}

class ScratchFolder
{
public:
    explicit ScratchFolder(const QByteArray &tempFolder)
    {
        removeFoldersLeftBehind(tempFolder);
        make(tempFolder);
    }
    ~ScratchFolder()
    {
        if (fd < 0)
            return;
        struct stat opened;
        struct stat named;
        if (emptyFolder(fd) && fstat(fd, &opened) == 0 &&
            ::lstat(folderPath.constData(), &named) == 0 && sameFile(opened, named))
            ::rmdir(folderPath.constData());
        ::close(fd);
    }
    ScratchFolder(const ScratchFolder &) = delete;
    ScratchFolder &operator=(const ScratchFolder &) = delete;

    QString path() const { return QFile::decodeName(folderPath); }

private:
    void make(const QByteArray &tempFolder)
    {
        for (int attempt = 0; attempt < 16; ++attempt) {
            QByteArray name = tempFolder + '/' + kPrefix + QByteArray(kSuffixLength, 'X');
            if (mkdtemp(name.data()) == nullptr)
                return;
            const int made =
                ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (made < 0) {
                if (errno == ENOENT)
                    continue; // another run's sweep took it before it was locked
                return;
            }
            // Until it is locked, another run's sweep may take it: when the sweep holds it now,
            // or took it already (the path then names nothing or something else), the run makes
            // another. Where the file system has no locks, no sweep takes anything.
            const bool locked = flock(made, LOCK_EX | LOCK_NB) == 0;
            const bool usable = locked || (errno != EWOULDBLOCK && errno != EINTR);
            struct stat opened;
            struct stat named;
            if (usable && fstat(made, &opened) == 0 && ::lstat(name.constData(), &named) == 0 &&
                sameFile(opened, named)) {
                // A umask that takes the owner's own rights away would leave it unusable.
                if ((opened.st_mode & 0700) != 0700)
                    fchmod(made, 0700);
                fd = made;
                folderPath = name;
                return;
            }
            ::close(made);
        }
    }

    QByteArray folderPath;
    int fd = -1;
};

} // namespace

QString privateScratchFolder()
{
    static const ScratchFolder folder(QFile::encodeName(QDir::tempPath()));
    return folder.path();
}
