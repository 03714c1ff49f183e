/*
 * Records every report call for later checks; clear() returns all fields to their defaults.
 */
#include "RecordingReporter.h"

void RecordingReporter::setProgressBarRange(uint min, uint max)
{
    rangeMin = min;
    rangeMax = max;
    ++rangeCalls;
}

void RecordingReporter::setProgressBarValue(uint Value) { progress.append(Value); }

void RecordingReporter::setPlainTextEdit(QString text)
{
    lines.append(text);
    emit logged(text);
}

void RecordingReporter::spinBox_sucessIncrease()
{
    ++successes;
    // Only the first counter move records the line count, so tests can tell which lines were
    // logged after the outcome.
    if (linesAtOutcome < 0)
        linesAtOutcome = lines.size();
}

void RecordingReporter::spinBox_FailIncrease()
{
    ++failures;
    if (linesAtOutcome < 0)
        linesAtOutcome = lines.size();
}

void RecordingReporter::clear()
{
    lines.clear();
    rangeMin = rangeMax = 0;
    rangeCalls = 0;
    progress.clear();
    size.clear();
    chipNum.clear();
    crc.clear();
    softVer.clear();
    successes = failures = devconCalls = 0;
    linesAtOutcome = -1;
}

bool RecordingReporter::hasInOrder(const QStringList &expected) const
{
    int at = 0;
    for (const QString &line : expected) {
        // Each search starts just past the previous match, so one line cannot satisfy two entries
        // in expected.
        at = lines.indexOf(line, at);
        if (at < 0)
            return false;
        ++at;
    }
    return true;
}
