#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>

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

// Writes every value under its key in one new settings file, which takes the old one's place
// whole (never written through a link or anything else standing there) with the owner and
// permissions of the file whose keys it carries over. False, with the file as it was, when the
// support folder is not a real directory or a step fails. Another user's file is rewritten only
// by root.
bool writeIniValues(const QList<QPair<QString, QVariant>> &values);
// For tests: when set, writeIniValues calls it after reading the settings file and before
// writing the file that replaces it.
extern void (*settingsRewriteHook)();

// The text of `key`, taken only from a settings file that nobody else could have written: owned
// by the user the tool runs as and writable by no one else, in a support folder that no one
// else can write. Otherwise empty, and `othersCouldWrite` (when given) tells whether the key
// held a value that was not taken for that reason.
QString getOwnIniString(const QString &key, bool *othersCouldWrite = nullptr);
