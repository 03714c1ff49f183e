#pragma once

#include <QString>
#include <QStringList>

class QApplication;
class QWidget;

// The tool's version record and the title of its main window.
inline constexpr char kApplicationVersion[] = "1.0.73.0";
inline constexpr char kProductName[] = "ZQ_FLASH_KIT_1.0.73_TEST";

// High-DPI and OpenGL attributes; must run before the QApplication exists.
void setStartupAttributes();

// Takes the tool's private scratch folder, which removes the ones killed runs left, whatever
// else the start can do; a start-up notice says so when no temporary folder was safe for it.
// Prepares ./zqRES/ in the current directory: the folder itself, the host note driver.txt,
// the keys forced at every start in info.ini, and every support file that is missing.
// Whatever cannot be written is passed over. A support folder that is not a real directory (a
// link, say) is not used at all: nothing is written there and a start-up notice says so. The
// folder and the files it makes there are writable by the tool's user alone, whatever the umask;
// a file it rewrites keeps its permissions (and, as root, its owner).
void unpackResources();

// The update descriptor address (key "UpdateUrl") as unpackResources found it in info.ini,
// before writing anything: empty when none is set, or when anyone but the tool's user could
// have written the file or the support folder (a start-up notice then says why).
QString configuredUpdateUrl();

// Lines that start-up leaves for the user, shown in the main window's log when it opens: a
// support folder that was not used, a configured update address that was not taken.
void addStartupNotice(const QString &line);
// Gives the lines left so far and forgets them: each is shown once.
QStringList takeStartupNotices();

namespace StartupText {
inline constexpr char supportFolderRefused[] =
    "支持文件夹 zqRES 不是普通文件夹(可能是链接), 已停用: 设置不会保存, 支持文件未解压";
inline constexpr char updateUrlIgnored[] =
    "zqRES/info.ini 可被其他用户修改, 未采用其中的 UpdateUrl, 使用内置更新地址";
inline constexpr char temporaryFolderRefused[] =
    "临时文件夹 TMPDIR 与 /tmp 都不安全(可能被其他用户控制)或不存在, 已停用: "
    "设置不会读取或保存, 帮助手册无法打开";
} // namespace StartupText

// Application name, version and the logo as the windows' icon (after unpackResources).
void setUpApplication(QApplication &app);

// Titles the main window with the product name and shows it (the path taken when no update
// is offered).
void showMainWindow(QWidget &window);
