#pragma once
// A folder of the tool's own for the rest of the run, for copies that nothing else may change.

#include <QString>

// Created exclusively in the temporary folder, mode 0700, removed at exit. Empty when it could
// not be made.
QString privateScratchFolder();
