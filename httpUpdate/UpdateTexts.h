#pragma once

// What the update check leaves in the status bar (each appended text ends with three blanks,
// so the status bar keeps some room after it) and what the update dialog shows.
namespace UpdateText {
inline constexpr char checkTimedOut[] = "网络连接超时   ";
inline constexpr char checkFailed[] = "网络连接失败，无法更新   ";
inline constexpr char noUpdateNeeded[] = "网络连接成功，无需更新   ";
inline constexpr char checkSucceeded[] = "网络连接成功   ";

inline constexpr char questionTitle[] = "版本更新";
inline constexpr char question[] = "已发布新版工具，是否需要更新";

inline constexpr char downloading[] = "更新中 请勿关闭!!!";
inline constexpr char done[] = "更新完成! 与当前APP相同目录 文件名：";
inline constexpr char failed[] = "更新失败";
inline constexpr char speedUnit[] = "KB/S";
} // namespace UpdateText
