#pragma once

#include "BootReporter.h"

#include <QList>
#include <QObject>
#include <QStringList>

// Stands in for the main window in engine tests: an engine created as a child
// of it finds it through reporterOf(parent) and reports here. Everything is
// recorded in the order it came.
class RecordingReporter : public QObject, public BootReporter
{
    Q_OBJECT
public:
    explicit RecordingReporter(QObject *parent = nullptr)
        : QObject(parent)
    {}

    void setProgressBarRange(uint min, uint max) override;
    void setProgressBarValue(uint Value) override;
    void setPlainTextEdit(QString text) override;
    void setlineEdit_SIZE(QString str) override { size = str; }
    void setlineEdit_ChipNum(QString str) override { chipNum = str; }
    void setlineEdit_CRC(QString str) override { crc = str; }
    void setlineEdit_SoftVer(QString str) override { softVer = str; }
    void spinBox_sucessIncrease() override;
    void spinBox_FailIncrease() override;
    void isRunDevcon() override { ++devconCalls; }

    // Forgets everything recorded.
    void clear();

    bool hasLine(const QString &line) const { return lines.contains(line); }
    // Index of the first line equal to `line` at or after `from`, -1 if none.
    int indexOf(const QString &line, int from = 0) const { return lines.indexOf(line, from); }
    // True when `expected` appear in this order (other lines may lie between).
    bool hasInOrder(const QStringList &expected) const;
    // Counters the way the window shows them: successes and failures.
    int outcomes() const { return successes + failures; }

    QStringList lines;
    uint rangeMin = 0;
    uint rangeMax = 0;
    int rangeCalls = 0;
    QList<uint> progress;
    QString size, chipNum, crc, softVer;
    int successes = 0;
    int failures = 0;
    int devconCalls = 0;
    // Number of log lines when a counter first moved (-1: none moved yet).
    int linesAtOutcome = -1;

signals:
    void logged(const QString &line);
};
