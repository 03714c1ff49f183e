#pragma once
// What another user could leave in a folder the tool writes into or reads from: links to files
// the tool must never change, FIFOs that block whoever opens them. A test plants one, runs the
// tool's step and checks that the target is untouched and the step went on.

#include <QByteArray>
#include <QMetaType>
#include <QString>

// The kinds of entry planted where the tool expects (or creates) a file.
enum class Planted {
    SymlinkToFile,     // a link to an existing file outside the folder
    DanglingSymlink,   // a link to a name outside the folder where nothing stands yet
    HardLinkToFile,    // a second name of a file outside the folder
    Fifo,              // opening it for reading or writing blocks until the other side opens
};
Q_DECLARE_METATYPE(Planted)

inline constexpr Planted kEveryPlantedKind[] = {Planted::SymlinkToFile, Planted::DanglingSymlink,
                                                Planted::HardLinkToFile, Planted::Fifo};

// A file outside the folder under attack that must keep its content, and the name next to it
// where a dangling link points (which must never come into being).
class Victim
{
public:
    // Creates `<dir>/victim` with a known content; `<dir>/never-created` stays absent.
    explicit Victim(const QString &dir);
    QString path() const { return filePath; }
    QString absentPath() const { return missingPath; }
    // The victim still holds its content and the absent name is still absent.
    bool untouched() const;
    // Where a planted entry of `kind` points.
    QString targetFor(Planted kind) const;

private:
    QString filePath;
    QString missingPath;
    QByteArray content;
};

// Plants an entry of `kind` at `at`, pointing at `victim`'s files. False when it could not.
bool plant(Planted kind, const QString &at, const Victim &victim);

// Plants a symbolic link at `at` to `target`.
bool plantSymlink(const QString &at, const QString &target);
bool plantFifo(const QString &at);

// Readable names of the kinds, for QTest data rows.
const char *plantedName(Planted kind);
// The column "kind" of a QTest data table and one row of each kind, named by plantedName.
void addPlantedRows();
