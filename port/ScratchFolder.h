#pragma once
// A folder of the tool's own for the rest of the run, for copies that nothing else may change.

#include <QByteArray>
#include <QString>

// Made with mode 0700 from its first instant, held (locked) by the run for as long as it lives
// and removed at a normal exit. It goes into the temporary folder ($TMPDIR) when no other user
// can rename what is in it (a real directory, not a link, of the tool's user or root, sticky when
// others may write it), else into /tmp when that qualifies. The first call also removes the
// folders that killed runs of the same user left in the folder chosen. Empty when it could not
// be made.
QString privateScratchFolder();
// The same with `fallback` in place of /tmp, which tests cannot make unsafe. Whichever of the
// two is called first decides, for the whole run.
QString privateScratchFolder(const QByteArray &fallback);

// Neither temporary folder could be used, so the run has no scratch folder. Takes the folder (as
// privateScratchFolder does) when no call has yet.
bool noSafeTemporaryFolder();
