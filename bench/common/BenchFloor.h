#pragma once

// Helpers for the protocol floors of the benchmark programs.

namespace bench {

// The earliest a QTimer of the default type (Qt::CoarseTimer) started with
// `ms` fires, in seconds. Qt moves a coarse timer's time-out by up to 5 % of
// its interval, earlier as well as later, to group wake-ups; intervals of
// 20 ms and less it runs as precise timers, which never fire early.
inline double coarseTimerFloorS(int ms) { return (ms <= 20 ? ms : ms * 0.95) / 1000.0; }

// The time `bytes` take on a serial line at `baud` (10 bit times a byte), in
// seconds.
inline double serialLineS(double bytes, double baud) { return bytes * 10.0 / baud; }

} // namespace bench
