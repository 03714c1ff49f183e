#pragma once

class HttpUpdate;
class MainWindow;

// Title of the update dialog.
inline constexpr char kUpdateDialogTitle[] = "ZQ download...";

// Points the update check at the descriptor URL that start-up found in the settings file (see
// configuredUpdateUrl); otherwise the built-in URL stays.
void useConfiguredUpdateUrl();

// The last step of start-up: runs the update check while no window is shown, then shows one
// window: the update dialog, downloading, when a newer version is published and the user
// agreed; otherwise the main window with the check's result in its status bar and the
// start-up notices in its log.
void showAfterUpdateCheck(MainWindow &window, HttpUpdate &updateDialog);
