#include "GuardedFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray encoded(const QString &name) { return QFile::encodeName(name); }

// A fresh file is its user's alone while it is written, whatever the umask or a default ACL of
// the folder would give: nobody else can open it and write into it before or after it takes its
// name. It gets its final permission bits and owner only after its last byte.
constexpr mode_t kFreshFileMode = 0600;

// The process's umask, read without changing it (a set-and-restore would race with other
// threads creating files).
mode_t currentUmask()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (!line.startsWith("Umask:"))
                continue;
            bool ok = false;
            const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
            if (ok)
                return mode_t(mask & 0777);
        }
    }
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

bool isPrivateStat(const struct stat &st)
{
    return st.st_uid == geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Reads an open descriptor to its end, at most maxBytes (one more tells "too large").
FileRead readOpened(int fd, qint64 maxBytes)
{
    FileRead result;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        ::close(fd);
        result.status = FileReadStatus::ReadFailed;
        return result;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        result.status = FileReadStatus::NotRegular;
        return result;
    }
    result.owner = st.st_uid;
    result.group = st.st_gid;
    result.permissions = st.st_mode & 07777;
    result.isPrivate = isPrivateStat(st);
    // A regular file never blocks; the flag only kept the open itself from waiting.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);

    QByteArray bytes;
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            result.status = FileReadStatus::ReadFailed;
            return result;
        }
        if (n == 0)
            break;
        bytes.append(chunk, int(n));
        if (bytes.size() > maxBytes) {
            ::close(fd);
            result.status = FileReadStatus::TooLarge;
            return result;
        }
    }
    ::close(fd);
    result.status = FileReadStatus::Ok;
    result.bytes = bytes;
    return result;
}

FileRead openFailure(int error)
{
    FileRead result;
    if (error == ENOENT)
        result.status = FileReadStatus::Missing;
    else if (error == ELOOP || error == ENXIO || error == EISDIR)
        result.status = FileReadStatus::NotRegular; // a link where none is followed, a socket
    return result;
}

} // namespace

FileRead readRegularFile(const QString &path, qint64 maxBytes)
{
    if (path.isEmpty())
        return openFailure(ENOENT);
    // Non-blocking, so that opening a FIFO with no writer returns at once; the type is then
    // checked on what was opened, not on what the path named a moment before.
    const int fd = ::open(encoded(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return openFailure(errno);
    return readOpened(fd, maxBytes);
}

GuardedFolder::GuardedFolder(const QString &path, bool create, NewEntries newEntries)
    : folderPath(path)
    , newEntries(newEntries)
{
    // Without a trailing slash: "zqRES/" would have the system follow a link named zqRES.
    // A relative path is looked up from the folder the process is in, not from a path to it
    // that could lead elsewhere by the time it is used.
    const QByteArray name = encoded(QDir::cleanPath(path));
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    const mode_t folderMode = newEntries == NewEntries::OwnerWritesOnly ? 0755 : 0777;
    fd = ::open(name.constData(), flags);
    if (fd < 0 && errno == ENOENT && create && ::mkdir(name.constData(), folderMode) == 0)
        fd = ::open(name.constData(), flags);
    if (fd >= 0) {
        state = Status::Open;
        return;
    }
    // O_NOFOLLOW refuses a link with ELOOP, O_DIRECTORY anything else with ENOTDIR.
    if (errno == ENOENT)
        state = Status::Missing;
    else if (errno == ELOOP || errno == ENOTDIR)
        state = Status::NotDirectory;
    else
        state = Status::Failed;
}

GuardedFolder::~GuardedFolder()
{
    if (fd >= 0)
        ::close(fd);
}

bool GuardedFolder::isPrivate() const
{
    struct stat st;
    return fd >= 0 && fstat(fd, &st) == 0 && isPrivateStat(st);
}

FileRead GuardedFolder::read(const QString &name, qint64 maxBytes) const
{
    if (fd < 0)
        return FileRead{};
    const int file = ::openat(fd, encoded(name).constData(),
                              O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (file < 0)
        return openFailure(errno);
    return readOpened(file, maxBytes);
}

bool GuardedFolder::exists(const QString &name) const
{
    struct stat st;
    return fd >= 0 && fstatat(fd, encoded(name).constData(), &st, 0) == 0;
}

std::optional<struct stat> GuardedFolder::regularFileStat(const QString &name) const
{
    struct stat st;
    if (fd < 0 || fstatat(fd, encoded(name).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode))
        return std::nullopt;
    return st;
}

std::optional<mode_t> GuardedFolder::regularFileMode(const QString &name) const
{
    const std::optional<struct stat> st = regularFileStat(name);
    return st ? std::optional<mode_t>(st->st_mode & 07777) : std::nullopt;
}

bool GuardedFolder::replaceFile(const QString &name, const QByteArray &content) const
{
    ReplacingFile file(*this, name);
    if (!file.open())
        return false;
    if (const std::optional<struct stat> old = regularFileStat(name))
        file.takeAttributesOf(old->st_uid, old->st_gid, old->st_mode);
    return file.write(content) && file.commit();
}

bool GuardedFolder::replaceFileCarrying(const QString &name, const QByteArray &content,
                                        const FileRead &source) const
{
    ReplacingFile file(*this, name);
    if (!file.open())
        return false;
    if (source.status == FileReadStatus::Ok)
        file.takeAttributesOf(source.owner, source.group, source.permissions);
    return file.write(content) && file.commit();
}

mode_t GuardedFolder::newFileMode() const
{
    return newEntries == NewEntries::OwnerWritesOnly ? 0644 : 0666;
}

ReplacingFile::ReplacingFile(const GuardedFolder &folder, const QString &name)
    : folder(folder)
    , targetName(name)
{}

ReplacingFile::~ReplacingFile() { discard(); }

bool ReplacingFile::open()
{
    if (!folder.isOpen() || fd >= 0)
        return false;
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QString candidate =
            targetName + QStringLiteral(".new-%1").arg(QRandomGenerator::global()->generate(), 8,
                                                       16, QLatin1Char('0'));
        // Created here or not at all: never opened through an entry someone else made.
        const int created = ::openat(
            folder.descriptor(), encoded(candidate).constData(),
            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, kFreshFileMode);
        if (created >= 0) {
            fd = created;
            freshName = candidate;
            written = 0;
            writeFailed = false;
            finalMode.reset();
            finalOwner.reset();
            finalGroup.reset();
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
}

bool ReplacingFile::setPermissions(mode_t mode)
{
    if (fd < 0)
        return false;
    finalMode = mode & 07777;
    return true;
}

void ReplacingFile::takeAttributesOf(uid_t owner, gid_t group, mode_t mode)
{
    // Only root can give a file away; anyone else keeps the group where the user is one of its
    // members, and otherwise the user's own.
    if (geteuid() == 0)
        finalOwner = owner;
    finalGroup = group;
    finalMode = mode & 0777; // set-ID bits are never carried over
}

bool ReplacingFile::applyFinalAttributes()
{
    if (finalOwner || finalGroup) {
        const int changed =
            fchown(fd, finalOwner.value_or(uid_t(-1)), finalGroup.value_or(gid_t(-1)));
        if (changed != 0 && finalOwner)
            return false; // root could not give the file back to its owner
    }
    // After the owner: a change of owner clears set-ID bits.
    const mode_t mode = finalMode ? *finalMode : folder.newFileMode() & ~currentUmask();
    return fchmod(fd, mode) == 0;
}

bool ReplacingFile::write(const QByteArray &bytes)
{
    if (fd < 0 || writeFailed)
        return false;
    const char *data = bytes.constData();
    qint64 left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            writeFailed = true;
            return false;
        }
        data += n;
        left -= n;
        written += n;
    }
    return true;
}

bool ReplacingFile::commit() { return commitAs(targetName); }

bool ReplacingFile::commitAs(const QString &otherName)
{
    if (fd < 0)
        return false;
    // Its own permissions and owner only now that every byte is in, then on disk before it
    // takes the name, so that the name never stands for a cut file.
    const bool complete = !writeFailed && applyFinalAttributes() && fsync(fd) == 0;
    const int closed = ::close(fd);
    fd = -1;
    if (!complete || closed != 0 ||
        renameat(folder.descriptor(), encoded(freshName).constData(), folder.descriptor(),
                 encoded(otherName).constData()) != 0) {
        unlinkat(folder.descriptor(), encoded(freshName).constData(), 0);
        freshName.clear();
        return false;
    }
    freshName.clear();
    return true;
}

void ReplacingFile::discard()
{
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
    if (!freshName.isEmpty() && folder.isOpen())
        unlinkat(folder.descriptor(), encoded(freshName).constData(), 0);
    freshName.clear();
}

bool replaceFileAt(const QString &path, const QByteArray &content)
{
    const QFileInfo info(path);
    const GuardedFolder folder(info.path());
    return folder.replaceFile(info.fileName(), content);
}
