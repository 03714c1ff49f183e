/* Preloaded into a run of scratch_user: its first flock(2), the one on the scratch folder it has
 * just made, waits until the test writes a byte to the run's standard input. Before waiting it
 * prints the path of the folder on standard error, so that the test can sweep the temporary
 * folder while the run's folder stands there unlocked. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <sys/file.h>
#include <unistd.h>

int flock(int fd, int operation)
{
    static int paused;
    int (*next)(int, int) = (int (*)(int, int))dlsym(RTLD_NEXT, "flock");
    if (!paused) {
        paused = 1;
        char link[64];
        char path[PATH_MAX];
        snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        ssize_t length = readlink(link, path, sizeof path - 1);
        path[length < 0 ? 0 : length] = '\0';
        fprintf(stderr, "%s\n", path);
        fflush(stderr);
        char go;
        while (read(STDIN_FILENO, &go, 1) < 0 && errno == EINTR) {
        }
    }
    return next(fd, operation);
}
