#pragma once
// A folder of the tool's own for the rest of the run, for copies that nothing else may change.

#include <QString>

// Made in the temporary folder with mode 0700 from its first instant, held (locked) by the run
// for as long as it lives and removed at a normal exit. The first call also removes the folders
// that killed runs of the same user left there. Empty when it could not be made.
QString privateScratchFolder();
