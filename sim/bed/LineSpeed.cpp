#include "LineSpeed.h"

// termios2 lives in the kernel's headers, which clash with <termios.h>: this
// file includes nothing else of the terminal interface.
#include <asm/ioctls.h>
#include <asm/termbits.h>

extern "C" int ioctl(int fd, unsigned long request, ...);

qint32 readLineBaud(int fd)
{
    struct termios2 settings = {};
    if (ioctl(fd, TCGETS2, &settings) != 0)
        return 0;
    return qint32(settings.c_ospeed);
}
