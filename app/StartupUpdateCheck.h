#pragma once

class HttpUpdate;
class MainWindow;

// Title of the update dialog.
inline constexpr char kUpdateDialogTitle[] = "ZQ download...";

// Points the update check at the descriptor URL of the settings file (key "UpdateUrl") when
// that key holds one and nobody else could have written the file (see getOwnIniString);
// otherwise the built-in URL stays, with a start-up notice when the key was not taken.
void useConfiguredUpdateUrl();

// The last step of start-up: runs the update check while no window is shown, then shows one
// window: the update dialog, downloading, when a newer version is published and the user
// agreed; otherwise the main window with the check's result in its status bar and the
// start-up notices in its log.
void showAfterUpdateCheck(MainWindow &window, HttpUpdate &updateDialog);
