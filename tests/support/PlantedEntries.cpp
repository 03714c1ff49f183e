/*
 * Sets up the traps that tests plant in a folder, along with a victim file outside it whose state
 * is checked afterwards. plant turns a Planted kind into a symlink, a hard link or a FIFO.
 * addPlantedRows feeds every kind into a data-driven QTest.
 */
#include "PlantedEntries.h"

#include <QFile>
#include <QFileInfo>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

Victim::Victim(const QString &dir)
    : filePath(dir + QStringLiteral("/victim"))
    , missingPath(dir + QStringLiteral("/never-created"))
    , content("# a file the tool must never change\n")
{
    // An open failure is not reported here; it shows up later as untouched() returning false.
    QFile file(filePath);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(content);
}

bool Victim::untouched() const
{
    QFile file(filePath);
    // QFileInfo::exists follows links, so a dangling link at the absent name would still report
    // false; the isSymLink check catches that case.
    return file.open(QIODevice::ReadOnly) && file.readAll() == content &&
           !QFileInfo::exists(missingPath) && !QFileInfo(missingPath).isSymLink();
}

QString Victim::targetFor(Planted kind) const
{
    // Only the dangling kind points at the name that must stay absent. A FIFO uses no target.
    return kind == Planted::DanglingSymlink ? missingPath : filePath;
}

bool plantSymlink(const QString &at, const QString &target)
{
    return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(at).constData()) ==
           0;
}

bool plantFifo(const QString &at) { return ::mkfifo(QFile::encodeName(at).constData(), 0666) == 0; }

bool plant(Planted kind, const QString &at, const Victim &victim)
{
    switch (kind) {
    case Planted::SymlinkToFile:
    case Planted::DanglingSymlink:
        return plantSymlink(at, victim.targetFor(kind));
    case Planted::HardLinkToFile:
        // This fails, giving false, when the victim is on another file system.
        return ::link(QFile::encodeName(victim.path()).constData(),
                      QFile::encodeName(at).constData()) == 0;
    case Planted::Fifo:
        return plantFifo(at);
    }
    // Reached only for a value outside the enumerators.
    return false;
}

const char *plantedName(Planted kind)
{
    switch (kind) {
    case Planted::SymlinkToFile:
        return "symlink to a file";
    case Planted::DanglingSymlink:
        return "dangling symlink";
    case Planted::HardLinkToFile:
        return "hard link";
    case Planted::Fifo:
        return "FIFO";
    }
    return "?";
}

void addPlantedRows()
{
    QTest::addColumn<Planted>("kind");
    for (Planted kind : kEveryPlantedKind)
        QTest::newRow(plantedName(kind)) << kind;
}
