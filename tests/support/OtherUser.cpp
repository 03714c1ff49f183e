/*
 * Lets tests that run as root act as another user of the machine. folderOtherUsersCanReach gives a
 * temporary folder that user can enter. otherUserCanOpenForWriting forks a child that takes that
 * user's identity and tries the open. The child reports through its exit status: 0 when the open
 * succeeded, 1 when it failed, 2 when the identity could not be taken.
 * grantToOtherUserByDefaultAcl writes the default ACL straight into the folder's extended
 * attribute.
 */
#include "OtherUser.h"

#include <QFile>

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

std::unique_ptr<QTemporaryDir> folderOtherUsersCanReach(const QString &prefix)
{
    auto folder = std::make_unique<QTemporaryDir>(QStringLiteral("/tmp/") + prefix +
                                                  QStringLiteral("-XXXXXX"));
    // QTemporaryDir makes its folder for the owner alone, so without the chmod another user could
    // not enter it. Either failure gives null, which drops and removes the folder.
    if (!folder->isValid() || ::chmod(QFile::encodeName(folder->path()).constData(), 0755) != 0)
        return nullptr;
    return folder;
}

bool otherUserCanOpenForWriting(const QString &path, uid_t uid, gid_t gid)
{
    // The name is encoded before the fork, so the child does no encoding of its own.
    const QByteArray name = QFile::encodeName(path);
    const pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0) {
        // Only system calls from here on: the parent may have had other threads.
        if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)
            _exit(2);
        // With O_NONBLOCK, a FIFO that has no reader fails at once instead of hanging the probe.
        const int fd = ::open(name.constData(), O_WRONLY | O_NONBLOCK | O_NOCTTY);
        _exit(fd >= 0 ? 0 : 1);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool grantToOtherUserByDefaultAcl(const QString &path, uid_t uid)
{
    // The kernel's extended-attribute form of an ACL: a version, then the entries in tag order.
    struct Entry
    {
        std::uint16_t tag;
        std::uint16_t permissions;
        std::uint32_t id;
    };
    constexpr std::uint32_t kVersion = 2;
    constexpr std::uint32_t kNoId = 0xffffffff;
    enum : std::uint16_t {
        UserObj = 0x01,
        User = 0x02,
        GroupObj = 0x04,
        Mask = 0x10,
        Other = 0x20
    };
    const Entry entries[] = {
        {UserObj, 7, kNoId}, {User, 7, std::uint32_t(uid)}, {GroupObj, 5, kNoId}, {Mask, 7, kNoId},
        {Other, 5, kNoId},
    };
    // The value is the 4-byte version followed by five 8-byte entries: 4 + 40 = 44 bytes.
    QByteArray value(reinterpret_cast<const char *>(&kVersion), sizeof kVersion);
    value.append(reinterpret_cast<const char *>(entries), sizeof entries);
    return setxattr(QFile::encodeName(path).constData(), "system.posix_acl_default",
                    value.constData(), size_t(value.size()), 0) == 0;
}
