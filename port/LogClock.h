#pragma once

#include <QDateTime>

#include <functional>

// The clock that names the traffic-log files. By default the local date and
// time now; tests freeze it. An empty function restores the default.
using LogClock = std::function<QDateTime()>;

void setLogClock(LogClock clock);
QDateTime logClockNow();
