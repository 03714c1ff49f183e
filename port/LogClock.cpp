/*
 * Keeps one replaceable clock behind a mutex: setLogClock swaps it, logClockNow calls it under
 * that lock, else returns local time.
 */
#include "LogClock.h"

#include <QMutex>

namespace {

QMutex clockMutex;
LogClock currentClock;

} // namespace

void setLogClock(LogClock clock)
{
    QMutexLocker lock(&clockMutex);
    currentClock = std::move(clock);
}

QDateTime logClockNow()
{
    QMutexLocker lock(&clockMutex);
    return currentClock ? currentClock() : QDateTime::currentDateTime();
}
