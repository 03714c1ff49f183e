#pragma once

// Waits `ms` milliseconds on a monotonic clock while letting the event loop
// run (at most 100 ms at a time). Zero or less returns at once.
void waitProcessingEvents(int ms);
