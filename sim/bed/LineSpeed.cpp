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

namespace {

// The code of a standard rate in the flags (0: none). A rate set with its
// code reads back the same through the old interface (tcgetattr/tcsetattr),
// as a program that saves and restores the settings sees it.
tcflag_t standardRateCode(qint32 baud)
{
    static const struct
    {
        qint32 baud;
        tcflag_t code;
    } rates[] = {{50, B50},           {75, B75},           {110, B110},         {134, B134},
                 {150, B150},         {200, B200},         {300, B300},         {600, B600},
                 {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
                 {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
                 {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
                 {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
                 {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
                 {3500000, B3500000}, {4000000, B4000000}};
    for (const auto &rate : rates) {
        if (rate.baud == baud)
            return rate.code;
    }
    return 0;
}

} // namespace

bool writeLineBaud(int fd, qint32 baud)
{
    struct termios2 settings = {};
    if (baud <= 0 || ioctl(fd, TCGETS2, &settings) != 0)
        return false;
    const tcflag_t standard = standardRateCode(baud);
    const tcflag_t code = standard ? standard : tcflag_t(BOTHER);
    settings.c_cflag &= ~tcflag_t(CBAUD | (CBAUD << IBSHIFT));
    settings.c_cflag |= code | (code << IBSHIFT);
    settings.c_ispeed = settings.c_ospeed = speed_t(baud);
    return ioctl(fd, TCSETS2, &settings) == 0;
}
