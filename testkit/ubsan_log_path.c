/*
 * ubsan_log_path.c - linked into every program and plug-in of the sanitized tree only.
 *
 * With GCC, AddressSanitizer and UndefinedBehaviorSanitizer are two runtimes, libasan and
 * libubsan, each with its own report file.  libubsan sets its file from UBSAN_OPTIONS'
 * log_path through an exported call that binds to libasan's copy (libasan comes first in
 * the process), so its own reports keep going to standard error, which tests read and
 * c-icap sends to its log.  This constructor hands the path to libubsan's own copy of the
 * call, so that testkit/sanitized-run finds UBSan's reports beside ASan's.
 */
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

__attribute__((constructor)) static void ubsan_log_path(void)
{
    const char *options = getenv("UBSAN_OPTIONS");
    const char *key = options ? strstr(options, "log_path=") : NULL;
    if (!key || (key != options && key[-1] != ':'))
        return;
    char path[4096];
    const char *value = key + strlen("log_path=");
    const size_t n = strcspn(value, ":");
    if (n == 0 || n >= sizeof path)
        return;
    memcpy(path, value, n);
    path[n] = '\0';
    void *ubsan = dlopen("libubsan.so.1", RTLD_LAZY | RTLD_NOLOAD);
    if (!ubsan)
        return;
    /* dlsym on the library's own handle finds its definition first. */
    void (*set_path)(const char *) = (void (*)(const char *))dlsym(ubsan, "__sanitizer_set_report_path");
    if (set_path)
        set_path(path);
    dlclose(ubsan);
}
