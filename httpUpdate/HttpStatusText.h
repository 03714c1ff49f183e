#pragma once

#include <QString>

// The update check's status text, shown in the main window's status bar:
// " " until the check has run.
extern QString httpStatusText;
