#pragma once
// What another user of the machine can do to a file the tool is writing, for the tests that run
// as root: try to open it for writing, or be granted access to everything made in a folder
// through a default ACL.

#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <sys/types.h>

// The user and group the tests act as when they act as someone else.
inline constexpr uid_t kOtherUserId = 65534;
inline constexpr gid_t kOtherGroupId = 65534;

// A new folder that another user can reach and read (0755), removed with the object. It lies in
// the system's temporary folder: a test's own folder may lie below folders closed to others.
// Null when it could not be made.
std::unique_ptr<QTemporaryDir> folderOtherUsersCanReach(const QString &prefix);

// True when a process running as `uid`/`gid` (and no other group) can open `path` for writing
// now. Needs root to take that identity; false when it cannot be taken.
bool otherUserCanOpenForWriting(const QString &path, uid_t uid = kOtherUserId,
                                gid_t gid = kOtherGroupId);

// Gives the folder `path` a default ACL that grants `uid` read, write and search on whatever is
// made in it (as `setfacl -d -m u:<uid>:rwx` would). False where the file system keeps no ACLs.
bool grantToOtherUserByDefaultAcl(const QString &path, uid_t uid = kOtherUserId);
