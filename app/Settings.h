#pragma once

#include <QString>

// The support folder, the settings file inside it and the one settings group.
// resourceDir and iniFilePath stay empty until unpackResources() fills them.
extern QString resourceDir;
extern QString iniFilePath;
extern QString configGroup;

// Key names of info.ini (the spelling of "Baund" is part of the file format).
namespace IniKey {
inline constexpr char BinPath[] = "BinPath";
inline constexpr char ChipType[] = "ChipType";
inline constexpr char ChipNum[] = "ChipNum";
inline constexpr char Interface[] = "Interface";
inline constexpr char Baund[] = "Baund";
inline constexpr char Filter[] = "Filter";
inline constexpr char CompareChip[] = "CompareChip";
inline constexpr char Erase[] = "Erase";
inline constexpr char DevconEn[] = "DevconEn";
inline constexpr char DevconVID[] = "DevconVID";
inline constexpr char Marker[] = "zq";
// Overrides the built-in address of the update descriptor when present and not empty.
inline constexpr char UpdateUrl[] = "UpdateUrl";
} // namespace IniKey

// Each routine opens the settings file, enters configGroup, reads or writes one key and closes
// the file again, so a set call is on disk when it returns.
uint getIniUInt(const QString &key);      // 0 when missing or not a number
QString getIniString(const QString &key); // empty when missing
bool getIniBool(const QString &key);      // false when missing or not a boolean
void setIniUInt(const QString &key, uint value);
void setIniString(const QString &key, const QString &value);
void setIniBool(const QString &key, bool value);

// The settings file is rewritten through a rename, which would follow a symbolic link standing in
// its place and rewrite the link's target (as root: any file). Such a link is removed, so the
// settings go into a file of their own; every set routine does this first.
void removeSettingsFileLink();
