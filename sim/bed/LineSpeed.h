#pragma once

#include <QtGlobal>

// The baud rate set on the terminal behind `fd` (for a pty master: the
// slave's settings), non-standard rates included; 0 when it cannot be read.
qint32 readLineBaud(int fd);
