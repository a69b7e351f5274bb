// table_check.cc - the check of each LookupTableDB table while its line is read: the
// cause of a table that did not open, and a bdb: file that only the children would open.
#include "table_check.h"

#include "service_log.h"

#include <c_icap/lookup_table.h>

#include <db.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

constexpr size_t cause_size = 512;

// The last message Berkeley DB gave about the open (its text without the prefix).
char berkeley_message[cause_size];

void keep_berkeley_message(const DB_ENV *, const char *, const char *message)
{
    std::snprintf(berkeley_message, sizeof berkeley_message, "%s", message ? message : "");
}

// Why the file at path cannot be read at all, or null.
const char *file_problem(const char *path, char *buf, size_t size)
{
    struct stat st;
    if (stat(path, &st) != 0) {
        std::snprintf(buf, size, "%s", std::strerror(errno));
        return buf;
    }
    if (!S_ISREG(st.st_mode)) {
        std::snprintf(buf, size, "it is not a regular file");
        return buf;
    }
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        std::snprintf(buf, size, "%s", std::strerror(errno));
        return buf;
    }
    close(fd);
    return nullptr;
}

}  // namespace

extern "C" {

const char *berkeley_db_btree_problem(const char *path, char *buf, unsigned long size)
{
    if (const char *p = file_problem(path, buf, size))
        return p;
    DB *db = nullptr;
    int rc = db_create(&db, nullptr, 0);
    if (rc != 0) {
        std::snprintf(buf, size, "Berkeley DB: %s", db_strerror(rc));
        return buf;
    }
    berkeley_message[0] = '\0';
    db->set_errcall(db, keep_berkeley_message);
    rc = db->open(db, nullptr, path, nullptr, DB_UNKNOWN, DB_RDONLY, 0);
    const char *problem = nullptr;
    if (rc != 0) {
        std::snprintf(buf, size, "not a Berkeley DB file (%s)",
                      berkeley_message[0] ? berkeley_message : db_strerror(rc));
        problem = buf;
    } else {
        DBTYPE type = DB_UNKNOWN;
        if (db->get_type(db, &type) != 0 || type != DB_BTREE) {
            std::snprintf(buf, size, "a Berkeley DB file that is not a B-tree: build it with c-icap-mkbdb --btree");
            problem = buf;
        }
    }
    db->close(db, 0);
    return problem;
}

int table_check(const char *name, const char *spec, const char *type, const char *path, int opened)
{
    char buf[cause_size];
    const char *cause = nullptr;
    // "TYPE:PATH" or "TYPE:PATH{ARGS}", as c-icap names its tables.
    const char *colon = std::strchr(spec, ':');
    std::string own_type, own_path;
    if (!type) {
        own_type.assign(spec, colon ? static_cast<size_t>(colon - spec) : std::strlen(spec));
        type = own_type.c_str();
    }
    if (!path && colon) {
        own_path.assign(colon + 1, std::strcspn(colon + 1, "{"));
        path = own_path.c_str();
    }
    const bool regex = std::strcmp(type, "regex") == 0;
    if (!opened) {
        if (!regex && !ci_lookup_table_type_search(type)) {
            std::snprintf(buf, sizeof buf, "c-icap knows no table type '%s' (is the module that brings it loaded?)",
                          type);
            cause = buf;
        } else if (!path) {
            cause = "c-icap could not open it";
        } else {
            cause = file_problem(path, buf, sizeof buf);
            if (!cause) {
                std::snprintf(buf, sizeof buf, "its content cannot be read as a %s: table", type);
                cause = buf;
            }
        }
    } else if (std::strcmp(type, "bdb") == 0 && path) {
        cause = berkeley_db_btree_problem(path, buf, sizeof buf);
    }
    if (!cause)
        return 1;
    log_above(0, "srv_url_category: LookupTableDB %s: cannot open the table %s: %s\n", name, spec, cause);
    return 0;
}

}  // extern "C"
