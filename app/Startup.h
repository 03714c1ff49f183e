#pragma once

class QApplication;
class QWidget;

// The tool's version record and the title of its main window.
inline constexpr char kApplicationVersion[] = "1.0.73.0";
inline constexpr char kProductName[] = "ZQ_FLASH_KIT_1.0.73_TEST";

// High-DPI and OpenGL attributes; must run before the QApplication exists.
void setStartupAttributes();

// Prepares ./zqRES/ in the current directory: the folder itself, the host note driver.txt,
// the keys forced at every start in info.ini, and every support file that is missing.
// Reports nothing; whatever cannot be written is passed over.
void unpackResources();

// Application name, version and the logo as the windows' icon (after unpackResources).
void setUpApplication(QApplication &app);

// Titles the main window with the product name and shows it (the path taken when no update
// is offered).
void showMainWindow(QWidget &window);
