#pragma once

#include <QtGlobal>

// The baud rate set on the terminal behind `fd` (for a pty master: the
// slave's settings), non-standard rates included; 0 when it cannot be read.
qint32 readLineBaud(int fd);
// Sets the baud rate of the terminal behind `fd` in both directions, as any
// program on the line could (for a pty master: on the slave), non-standard
// rates included. False when the terminal refuses it.
bool writeLineBaud(int fd, qint32 baud);
