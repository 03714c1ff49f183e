#include "ScratchFolder.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// Each run makes its folder with mode 0700, so that it is private from its first instant, and holds
// an exclusive flock(2) on it through a descriptor of the folder for as long as it lives. The
// kernel drops that lock however the process ends, even by SIGKILL, so a folder of the tool's
// that nobody holds locked is one a killed run left behind: the run that makes its folder first
// removes those. The temporary folder is usually /tmp, which everyone can write, and the tool may
// run as root: the sweep never follows a link and takes only folders of the user's own that look
// exactly as the tool makes them.
//
// Whoever may rename entries in the temporary folder could move the run's folder away and put
// one of theirs, or a link, in its place, and every copy the tool makes there would go to them.
// So the temporary folder is used only when nobody else can do that (see openSafeTempFolder):
// $TMPDIR when it qualifies, else /tmp, else none. It stays open for the run's life: the folder
// is made, checked and removed, and the sweep done, in the folder that was judged, through that
// descriptor. (mkdtemp(3) takes a path only, so the folder is made with mkdirat(2) under a random
// name, which is what mkdtemp does.)

namespace {

constexpr char kPrefix[] = "zqflash-";
constexpr int kSuffixLength = 6; // random letters and digits, as mkdtemp(3) makes them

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

// A real directory of the user the tool runs as that nobody else can enter, as the tool makes it.
// The setgid bit does not count: under a setgid temporary folder, earlier versions left it on.
bool isOwnPrivateFolder(const struct stat &st)
{
    return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 05777) == 0700;
}

// The temporary folder at `path`, opened, when no other user can take away or replace what the
// tool makes in it: a real directory (not a link to one) owned by the tool's user or by root and,
// when its group or others may write it, sticky, as /tmp is. -1 otherwise.
int openSafeTempFolder(const QByteArray &path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    // Judged on what was opened, so that the folder used is the folder judged.
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && (st.st_uid == geteuid() || st.st_uid == 0) &&
        ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (st.st_mode & S_ISVTX) != 0))
        return fd;
    ::close(fd);
    return -1;
}

// A name for a new folder: the prefix and six letters or digits from the system's random source,
// as mkdtemp(3) would pick them.
QByteArray randomScratchName()
{
    static constexpr char kChars[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QByteArray name(kPrefix);
    for (int i = 0; i < kSuffixLength; ++i)
        name += kChars[QRandomGenerator::system()->bounded(int(sizeof kChars - 1))];
    return name;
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

void removeFoldersLeftBehind(int temp)
{
    std::vector<std::string> names;
    if (entriesOf(temp, names)) {
        for (const std::string &name : names) {
            if (isScratchName(name.c_str()))
                removeIfLeftBehind(temp, name.c_str());
        }
    }
}

class ScratchFolder
{
public:
    // In `tempFolder` when it is safe to use, else in `fallback` when that is.
    ScratchFolder(const QByteArray &tempFolder, const QByteArray &fallback)
    {
        QByteArray chosen = tempFolder;
        temp = openSafeTempFolder(chosen);
        if (temp < 0) {
            chosen = fallback;
            temp = openSafeTempFolder(chosen);
        }
        if (temp < 0)
            return;
        removeFoldersLeftBehind(temp);
        make(chosen);
    }
    ~ScratchFolder()
    {
        if (fd >= 0) {
            struct stat opened;
            struct stat named;
            if (emptyFolder(fd) && fstat(fd, &opened) == 0 &&
                fstatat(temp, name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                sameFile(opened, named))
                unlinkat(temp, name.constData(), AT_REMOVEDIR);
            ::close(fd);
        }
        if (temp >= 0)
            ::close(temp);
    }
    ScratchFolder(const ScratchFolder &) = delete;
    ScratchFolder &operator=(const ScratchFolder &) = delete;

    QString path() const { return QFile::decodeName(folderPath); }
    // Neither temporary folder was safe to use: no folder was made, nor anything swept.
    bool noSafeTempFolder() const { return temp < 0; }

private:
    void make(const QByteArray &tempFolder)
    {
        for (int attempt = 0; attempt < 64; ++attempt) {
            const QByteArray candidate = randomScratchName();
            if (mkdirat(temp, candidate.constData(), 0700) != 0) {
                if (errno == EEXIST)
                    continue;
                return;
            }
            const int made = ::openat(temp, candidate.constData(),
                                      O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (made < 0) {
                if (errno == ENOENT)
                    continue; // another run's sweep took it before it was locked
                return;
            }
            // Until it is locked, another run's sweep may take it: when the sweep holds it now,
            // or took it already (the name then names nothing or something else), the run makes
            // another. Where the file system has no locks, no sweep takes anything.
            const bool locked = flock(made, LOCK_EX | LOCK_NB) == 0;
            const bool usable = locked || (errno != EWOULDBLOCK && errno != EINTR);
            struct stat opened;
            struct stat named;
            if (usable && fstat(made, &opened) == 0 &&
                fstatat(temp, candidate.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                sameFile(opened, named)) {
                // A umask that takes the owner's own rights away would leave it unusable, and
                // in a setgid temporary folder it comes out setgid too.
                if ((opened.st_mode & 07777) != 0700)
                    fchmod(made, 0700);
                fd = made;
                name = candidate;
                folderPath = tempFolder + '/' + candidate;
                return;
            }
            ::close(made);
        }
    }

    QByteArray folderPath;
    QByteArray name; // in `temp`
    int temp = -1;   // the temporary folder, held open
    int fd = -1;
};

constexpr char kSystemTempFolder[] = "/tmp";

// $TMPDIR as it is set, else /tmp. QDir::tempPath() would resolve a link there, where the link
// is what gets the temporary folder refused. Cleaned: a trailing '/' would have a link followed.
QByteArray tempFolderAsSet()
{
    const QString set = QFile::decodeName(qgetenv("TMPDIR"));
    return set.isEmpty() ? QByteArray(kSystemTempFolder) : QFile::encodeName(QDir::cleanPath(set));
}

const ScratchFolder &scratchFolder(const QByteArray &fallback)
{
    static const ScratchFolder folder(tempFolderAsSet(), fallback);
    return folder;
}

} // namespace

QString privateScratchFolder() { return scratchFolder(kSystemTempFolder).path(); }

QString privateScratchFolder(const QByteArray &fallback) { return scratchFolder(fallback).path(); }

bool noSafeTemporaryFolder() { return scratchFolder(kSystemTempFolder).noSafeTempFolder(); }
