#pragma once
// Files in folders that other users may be able to write. The tool may run as root in such a
// folder (driver removal needs it), so nothing it writes, reads or keeps there may be steered by
// an entry someone else planted:
// - a folder is used only when it is a real directory, not a symbolic link, and every later step
//   works on the folder that was checked (through its open descriptor), whatever the path names
//   by then;
// - a file is written as a fresh file, created exclusively under a new name in its folder and
//   renamed onto its name once complete: a link or any other entry standing there is replaced,
//   never written through, and the file lands whole or not at all; until its last byte the
//   fresh file is its user's alone (0600, whatever the umask or a default ACL would allow);
// - a file is read only when it is a regular file, opened without blocking (a FIFO, a device or
//   a directory is refused) and never through a link in the folder.

#include <QByteArray>
#include <QString>

#include <optional>
#include <sys/stat.h>
#include <sys/types.h>

// What became of a read.
enum class FileReadStatus {
    Ok,
    Missing,    // nothing of that name (or a dangling link, where links are followed)
    NotRegular, // a FIFO, a device, a directory, a socket, or a link where none is followed
    TooLarge,   // more bytes than the reader takes
    OpenFailed, // could not be opened (no permission, say)
    ReadFailed, // opened, but reading it failed
};

struct FileRead
{
    FileReadStatus status = FileReadStatus::OpenFailed;
    QByteArray bytes; // the whole file when status is Ok
    // Of the file as it was opened, when status is Ok: its owner and group, its permission
    // bits, and whether it is owned by the user the tool runs as and writable by no one else.
    uid_t owner = 0;
    gid_t group = 0;
    mode_t permissions = 0;
    bool isPrivate = false;
};

// Reads the regular file at `path` (a file the user chose: a link to it is followed) without
// ever blocking on it. At most `maxBytes`; a longer file is TooLarge and its bytes are dropped.
FileRead readRegularFile(const QString &path, qint64 maxBytes);

class GuardedFolder
{
public:
    // Who may write what the tool makes in the folder (the folder itself, when it is created,
    // and each new file): as the umask says, or the tool's user alone whatever the umask (group
    // and others may still read). A file that is replaced keeps its own permissions either way.
    enum class NewEntries { FollowUmask, OwnerWritesOnly };

    enum class Status {
        Open,
        Missing,
        NotDirectory, // a symbolic link (to a directory or not), a file, a FIFO, ...
        Failed,
    };

    // Opens the folder at `path` when it is a real directory. With `create`, a missing folder
    // is made first (one level).
    explicit GuardedFolder(const QString &path, bool create = false,
                           NewEntries newEntries = NewEntries::FollowUmask);
    ~GuardedFolder();
    GuardedFolder(const GuardedFolder &) = delete;
    GuardedFolder &operator=(const GuardedFolder &) = delete;

    Status status() const { return state; }
    bool isOpen() const { return state == Status::Open; }
    const QString &path() const { return folderPath; }
    // Owned by the user the tool runs as and writable by no one else: nobody else can put,
    // replace or remove anything in it.
    bool isPrivate() const;

    // Reads the regular file `name` in this folder; a link standing there is NotRegular.
    FileRead read(const QString &name, qint64 maxBytes) const;
    // True when an entry `name` stands in the folder and, if it is a link, its target exists.
    bool exists(const QString &name) const;
    // Permission bits of the regular file `name` (a link is not followed); none otherwise.
    std::optional<mode_t> regularFileMode(const QString &name) const;
    // Writes `content` as the new file `name` (see ReplacingFile). A regular file it replaces
    // keeps what it was: its permission bits and, when the tool runs as root, its owner and
    // group, so that rewriting a file never changes who may write it. False, with nothing
    // changed, when a step fails.
    bool replaceFile(const QString &name, const QByteArray &content) const;
    // The same for content carried over from `source`, the read of the file it replaces: the
    // new file takes mode, owner and group from the file whose bytes were read, never from
    // whatever stands at the name by now; when no file was read, the new-file rule applies.
    bool replaceFileCarrying(const QString &name, const QByteArray &content,
                             const FileRead &source) const;

    int descriptor() const { return fd; }
    // Permission bits a new file gets before the umask applies.
    mode_t newFileMode() const;

private:
    // What the regular file `name` is (a link is not followed); none otherwise.
    std::optional<struct stat> regularFileStat(const QString &name) const;

    QString folderPath;
    int fd = -1;
    Status state = Status::Failed;
    NewEntries newEntries = NewEntries::FollowUmask;
};

// A file written whole before it takes its name: created exclusively under a fresh name in the
// folder (never opened through anything that stood there), renamed onto its name by commit. An
// uncommitted file is removed when the object goes. The folder must outlive the object.
class ReplacingFile
{
public:
    ReplacingFile(const GuardedFolder &folder, const QString &name);
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile &) = delete;
    ReplacingFile &operator=(const ReplacingFile &) = delete;

    // Creates the fresh file, 0600. False when the folder is not open or no file could be
    // created.
    bool open();
    bool isOpen() const { return fd >= 0; }
    // The permission bits the file gets when it is committed, exactly (the umask does not
    // apply). Without them it gets the folder's new-file mode less the umask. False when no
    // fresh file is open.
    bool setPermissions(mode_t mode);
    // The owner (as root; otherwise the group, where the user is one of it) and permission bits
    // the file gets when it is committed: those of the file it replaces. Set-ID bits are not
    // carried over.
    void takeAttributesOf(uid_t owner, gid_t group, mode_t mode);
    // False when not every byte was written; the file is then of no use.
    bool write(const QByteArray &bytes);
    qint64 size() const { return written; }
    // Gives the complete file its permission bits and owner, puts it on disk and renames it
    // onto its name (or onto `otherName`, in the same folder). False, with the fresh file
    // removed and nothing replaced, when a write failed before or a step fails now (root could
    // not give the file its owner, say).
    bool commit();
    bool commitAs(const QString &otherName);
    // Removes the fresh file; nothing is replaced.
    void discard();

private:
    bool applyFinalAttributes();

    const GuardedFolder &folder;
    QString targetName;
    QString freshName;
    int fd = -1;
    qint64 written = 0;
    bool writeFailed = false;
    std::optional<mode_t> finalMode;
    std::optional<uid_t> finalOwner;
    std::optional<gid_t> finalGroup;
};

// Splits `path` into its folder and file name and replaces the file there (see ReplacingFile);
// the folder must be a real directory. False when it is not or a step fails.
bool replaceFileAt(const QString &path, const QByteArray &content);
