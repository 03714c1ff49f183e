/*
 * Holds the log-view lines as UTF-8 constexpr arrays, which the window units pass through
 * QString::fromUtf8 and which tests can compare against. Marking them inline gives one definition
 * across every unit that includes the header.
 */
#pragma once

// Log-view lines of the main window that several of its units and the tests share.
namespace WindowText {
inline constexpr char openFileFailed[] = "打开文件失败";
inline constexpr char fileEmpty[] = "文件为空，未加载";
// The size it names must stay in step with MainWindow::kMaxImageSize, which is 16 * 1024 * 1024
// bytes.
inline constexpr char fileTooLarge[] = "文件过大（超过 16 MiB），未加载";
inline constexpr char fileReadFailed[] = "读取文件失败，未加载";
inline constexpr char manualNotOpened[] = "无法打开说明书";
inline constexpr char fileNotRegular[] = "不是普通文件（管道、设备或文件夹），未加载";
// Logged by loadBin when the current engine is busy; the file path stays set and the next burn
// reads it again.
inline constexpr char fileDeferredWhileBusy[] = "正在烧录，文件将在下次烧录时加载";
inline constexpr char noValidDevice[] = "未找到有效设备";
// Logged by refuseWhileBusy when any of the five engines is busy, whichever one the request was
// meant for.
inline constexpr char busy[] = "正在烧录，请等待当前操作结束后再试";
inline constexpr char closeWhenIdle[] = "正在烧录，当前操作结束后窗口将自动关闭";
inline constexpr char folderNotFound[] = "未找到文件夹";
inline constexpr char firstUseHint[] = "初次使用,请安装驱动。 帮助->win7驱动安装.";
inline constexpr char prepareRemoval[] = "准备卸载驱动，请稍等!!!";
inline constexpr char vidFormatError[] = "VID 格式错误";
inline constexpr char removedReplug[] = "卸载驱动成功 ,请重新插拔设备";
inline constexpr char removed[] = "卸载驱动成功";
inline constexpr char nothingFound[] = "未找到设备，请确认是否有管理员权限";
inline constexpr char removalFailed[] = "卸载驱动失败，请确认是否有管理员权限";
inline constexpr char removalSkippedWhileBusy[] = "正在烧录，已跳过卸载驱动";
inline constexpr char badVendorId[] = "参数错误";
inline constexpr char cleanupStarted[] = "卸载隐藏驱动 成功!!!";
inline constexpr char cleanupFailed[] = "卸载隐藏驱动 失败!!!";
} // namespace WindowText

// Target of the maker link in the status bar.
inline constexpr char kMakerWebAddress[] = "https://www.zenquor.com/";
