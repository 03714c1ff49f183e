/*
 * Waits a given time while the event loop keeps running, in nested loops of at most 100 ms each,
 * and checks the clock again after each one.
 */
#include "WaitProcessingEvents.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>

void waitProcessingEvents(int ms)
{
    if (ms <= 0)
        return;
    QElapsedTimer clock; // monotonic: the time of day does not matter
    clock.start();
    for (qint64 passed = clock.elapsed(); passed < ms; passed = clock.elapsed()) {
        // Example: 250 ms gives slices of 100, 100 and then about 50.
        const int slice = int(std::min<qint64>(100, ms - passed));
        QEventLoop loop;
        QTimer::singleShot(slice, Qt::PreciseTimer, &loop, &QEventLoop::quit);
        loop.exec();
    }
}
