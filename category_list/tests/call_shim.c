/*
 * call_shim.c - preloaded into category-list by its tests, to reach the moments a run
 * cannot be made to meet on its own:
 *   CALL_SHIM_RENAME_ERRNO=N   rename() fails with errno N and renames nothing;
 *   CALL_SHIM_STOP_IN=NAME     the tool stops itself (SIGSTOP) on entering fsync() or
 *                              ftruncate(), so that the test sends its signal at that step.
 * Without these variables every call goes through unchanged.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>

static void stop_in(const char *name) {
    const char *at = getenv("CALL_SHIM_STOP_IN");
    if (at && strcmp(at, name) == 0)
        raise(SIGSTOP);
}

int rename(const char *from, const char *to) {
    const char *fail = getenv("CALL_SHIM_RENAME_ERRNO");
    if (fail) {
        errno = atoi(fail);
        return -1;
    }
    int (*real)(const char *, const char *) = (int (*)(const char *, const char *))dlsym(RTLD_NEXT, "rename");
    return real(from, to);
}

int fsync(int fd) {
    stop_in("fsync");
    int (*real)(int) = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
    return real(fd);
}

int ftruncate(int fd, off_t size) {
    stop_in("ftruncate");
    int (*real)(int, off_t) = (int (*)(int, off_t))dlsym(RTLD_NEXT, "ftruncate");
    return real(fd, size);
}
