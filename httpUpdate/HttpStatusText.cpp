/*
 * Holds the single status text that the update check writes and the main window shows.
 */
#include "HttpStatusText.h"

// Failed and no-update outcomes are appended after the blank; a successful check replaces the
// whole text.
QString httpStatusText = QStringLiteral(" ");
