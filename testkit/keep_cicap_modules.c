/*
 * keep_cicap_modules.c - preloaded into c-icap in the sanitized tree only.
 *
 * c-icap unloads its modules (bdb_tables.so and the like) before it exits, and LeakSanitizer
 * checks after that: the frames of a module that is gone have no name and are given to
 * whatever is mapped there now, so testkit/cicap-leaks.txt could not tell c-icap's own leaks
 * from ours.  dlclose of a module from c-icap's own folder (CICAP_MODULESDIR) therefore keeps
 * it loaded; every other library, our plug-ins among them, is unloaded as c-icap asks.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <link.h>
#include <string.h>

int dlclose(void *handle)
{
    static int (*real_dlclose)(void *);
    if (!real_dlclose)
        real_dlclose = (int (*)(void *))dlsym(RTLD_NEXT, "dlclose");
    struct link_map *map = NULL;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name &&
        strncmp(map->l_name, CICAP_MODULESDIR "/", strlen(CICAP_MODULESDIR "/")) == 0)
        return 0;
    return real_dlclose(handle);
}
