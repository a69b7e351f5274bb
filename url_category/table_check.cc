// table_check.cc - the check of each LookupTableDB table while its line is read: a path
// that c-icap must not open (a directory, a device, a FIFO), the cause of a table that did
// not open or cannot serve, a bdb: file that only the children would open (verified with
// Berkeley DB), the same file opened again in each child and verified again when it
// changed, and the form of a text table's file.
#include "table_check.h"

#include "service_log.h"
#include "table_access.h"
#include "table_file.h"

#include <c_icap/commands.h>
#include <c_icap/lookup_table.h>

#include <db.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

extern "C" {
int child_lacks_table = 0;
}

namespace {

constexpr size_t cause_size = 1024;

// The first message Berkeley DB gave since it was emptied (its text without the prefix).
char berkeley_message[cause_size];

void keep_berkeley_message(const DB_ENV *, const char *, const char *message)
{
    if (berkeley_message[0] == '\0')
        std::snprintf(berkeley_message, sizeof berkeley_message, "%s", message ? message : "");
}

// A handle of its own, without an environment (nothing is written beside the file), whose
// messages go to berkeley_message; null with the cause in buf.
DB *berkeley_handle(char *buf, size_t size)
{
    DB *db = nullptr;
    if (const int rc = db_create(&db, nullptr, 0); rc != 0) {
        std::snprintf(buf, size, "Berkeley DB: %s", db_strerror(rc));
        return nullptr;
    }
    berkeley_message[0] = '\0';
    db->set_errcall(db, keep_berkeley_message);
    return db;
}

// What tells one file from another: a file replaced, or written in place, has another.
struct file_identity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    struct timespec changed = {};
    bool operator==(const file_identity &o) const
    {
        return device == o.device && inode == o.inode && size == o.size && changed.tv_sec == o.changed.tv_sec &&
               changed.tv_nsec == o.changed.tv_nsec;
    }
};

// The identity of the file at path now; none (all 0) when it cannot be read.
file_identity identity_of(const char *path)
{
    struct stat st;
    file_identity id;
    if (stat(path, &st) == 0)
        id = {st.st_dev, st.st_ino, st.st_size, st.st_ctim};
    return id;
}

// A bdb: table of this reading of the configuration, which each child opens again, and
// the identity of its file when Berkeley DB's verify passed it.
struct child_table {
    std::string name;
    std::string spec;
    std::string path;
    file_identity verified;
};
std::vector<child_table> child_tables;
bool child_command_registered = false;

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

// Why the path of a text table cannot be given to its reader: a directory or a device
// reads as an empty table (or without end), and the open of a FIFO waits for a writer.
const char *text_table_problem(const char *path, char *buf, size_t size)
{
    struct stat st;
    if (stat(path, &st) != 0 || S_ISREG(st.st_mode))
        return nullptr;  // a missing file is named by the open
    const char *what =
        S_ISDIR(st.st_mode)                          ? "a directory, which c-icap reads as an empty table"
        : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? "a device, which c-icap reads as an empty table or without end"
        : S_ISFIFO(st.st_mode) ? "a FIFO, whose open waits for a writer at every start and reconfigure, and whose "
                                 "lines the service cannot check: write the table to a regular file"
                               : "no regular file";
    std::snprintf(buf, size, "it is %s", what);
    return buf;
}

// A bdb: file that c-icap would open only in its children: checked here, once per path
// and reading of the configuration, and kept for the children's own check.
const char *bdb_table_problem(const char *name, const char *spec, const char *path, char *buf, size_t size)
{
    for (const child_table &t : child_tables)
        if (t.path == path) {
            child_tables.push_back({name, spec, path, t.verified});
            return nullptr;
        }
    const file_identity verified = identity_of(path);
    if (const char *p = berkeley_db_btree_problem(path, buf, size))
        return p;
    if (const char *p = berkeley_db_verify_problem(path, buf, size))
        return p;
    child_tables.push_back({name, spec, path, verified});
    if (!child_command_registered) {
        register_command_extend("srv_url_category:check_tables", CI_CMD_CHILD_START, nullptr, table_check_child_start);
        child_command_registered = true;
    }
    return nullptr;
}

// "TYPE:PATH" or "TYPE:PATH{ARGS}", as c-icap names its tables.
std::string spec_path(const char *spec)
{
    const char *colon = std::strchr(spec, ':');
    return colon ? std::string(colon + 1, std::strcspn(colon + 1, "{")) : std::string();
}

// The type and path of a table: c-icap's when it read them, else taken from `spec`.
struct table_names {
    std::string type, path;
    bool has_path;
    table_names(const char *spec, const char *read_type, const char *read_path)
    {
        const char *colon = std::strchr(spec, ':');
        type = read_type ? read_type : std::string(spec, colon ? static_cast<size_t>(colon - spec) : std::strlen(spec));
        has_path = read_path || colon;
        path = read_path ? read_path : spec_path(spec);
    }
    bool text() const { return type == "regex" || type == "file" || type == "hash"; }
};

bool refused(const char *name, const char *spec, const char *cause)
{
    log_above(0, "srv_url_category: LookupTableDB %s: cannot open the table %s: %s\n", name, spec, cause);
    return false;
}

// What a form that no key matches in does to the keys, and what to do.
std::string form_problem(const table_file_form &form)
{
    static const char *const wide[] = {"UTF-16 LE", "UTF-16 BE", "UTF-32 LE", "UTF-32 BE"};
    static const char *const marks[] = {"FF FE", "FE FF", "FF FE 00 00", "00 00 FE FF"};
    static const char *const nuls[] = {
        "a NUL byte after each ASCII character", "a NUL byte before each ASCII character",
        "three NUL bytes after each ASCII character", "three NUL bytes before each ASCII character"};
    switch (form.kind) {
    case FORM_CRLF:
        return "the line ends in CR LF, and c-icap keeps the CR in the line's key or last value; save it with LF "
               "line ends";
    case FORM_CR:
        return "the line ends in CR without LF, and c-icap ends lines only at LF: it reads the lines that CR ends "
               "as one, CR included; save it with LF line ends";
    case FORM_UTF8_MARK:
        return "the file begins with a UTF-8 byte-order mark, which c-icap keeps in the first key; save it without "
               "the mark, with LF line ends";
    case FORM_NUL:
        return "the line holds a NUL byte: c-icap reads the line only up to it, and drops its key or values; "
               "remove it";
    case FORM_UTF16_LE:
    case FORM_UTF16_BE:
    case FORM_UTF32_LE:
    case FORM_UTF32_BE: {
        const int k = form.kind - FORM_UTF16_LE;
        return std::string("the file is in ") + wide[k] + " (" +
               (form.mark ? std::string("it begins with the byte-order mark ") + marks[k] : std::string(nuls[k])) +
               "), which c-icap reads as bytes, so that no key matches; save it in UTF-8 without a byte-order mark, "
               "with LF line ends";
    }
    case FORM_FITS: break;
    }
    return "";
}

}  // namespace

extern "C" {

const char *berkeley_db_btree_problem(const char *path, char *buf, unsigned long size)
{
    if (const char *p = file_problem(path, buf, size))
        return p;
    DB *db = berkeley_handle(buf, size);
    if (!db)
        return buf;
    int rc = db->open(db, nullptr, path, nullptr, DB_UNKNOWN, DB_RDONLY, 0);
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

const char *berkeley_db_verify_problem(const char *path, char *buf, unsigned long size)
{
    DB *db = berkeley_handle(buf, size);
    if (!db)
        return buf;
    // The verify reads the file and closes the handle, whatever it finds.
    const int rc = db->verify(db, path, nullptr, nullptr, 0);
    if (rc == 0)
        return nullptr;
    std::snprintf(buf, size, "Berkeley DB's verify finds it damaged (%s): build it again with c-icap-mkbdb --btree",
                  berkeley_message[0] ? berkeley_message : db_strerror(rc));
    return buf;
}

int table_path_check(const char *name, const char *spec, const char *type, const char *path)
{
    const table_names t(spec, type, path);
    char buf[cause_size];
    const char *cause = t.has_path && t.text() ? text_table_problem(t.path.c_str(), buf, sizeof buf) : nullptr;
    return !cause || refused(name, spec, cause);
}

int table_check(const char *name, const char *spec, const char *type, const char *path, int opened)
{
    const table_names t(spec, type, path);
    char buf[cause_size];
    const char *cause = nullptr;
    if (!opened) {
        if (t.type != "regex" && !ci_lookup_table_type_search(t.type.c_str())) {
            std::snprintf(buf, sizeof buf, "c-icap knows no table type '%s' (is the module that brings it loaded?)",
                          t.type.c_str());
            cause = buf;
        } else if (!t.has_path) {
            cause = "c-icap could not open it";
        } else {
            cause = file_problem(t.path.c_str(), buf, sizeof buf);
            if (!cause) {
                std::snprintf(buf, sizeof buf, "its content cannot be read as a %s: table", t.type.c_str());
                cause = buf;
            }
        }
    } else if (t.has_path && t.type == "bdb") {
        cause = bdb_table_problem(name, spec, t.path.c_str(), buf, sizeof buf);
    }
    // c-icap reads the table again, or its children open it, as the configured User.
    if (!cause && opened && t.has_path && (t.text() || t.type == "bdb"))
        cause = table_access_problem(t.type, t.path, buf, sizeof buf);
    return !cause || refused(name, spec, cause);
}

void table_check_child_start(const char *, int, void *)
{
    char buf[cause_size];
    for (const child_table &t : child_tables) {
        // A file that is not the one verified (replaced, or written in place) is verified
        // again before c-icap searches it: a damaged page makes its search spin.
        const bool same = identity_of(t.path.c_str()) == t.verified;
        const char *cause = berkeley_db_btree_problem(t.path.c_str(), buf, sizeof buf);
        if (!cause && !same)
            cause = berkeley_db_verify_problem(t.path.c_str(), buf, sizeof buf);
        if (cause) {
            log_above(0,
                      "srv_url_category: LookupTableDB %s: the table %s cannot be opened in this child: %s; the "
                      "child blocks every request\n",
                      t.name.c_str(), t.spec.c_str(), cause);
            child_lacks_table = 1;
        }
    }
}

void table_check_reset(void)
{
    child_tables.clear();
    child_command_registered = false;
    child_lacks_table = 0;
}

}  // extern "C"

int table_form_check(const char *name, const char *spec, const table_file_form &form)
{
    if (form.fits())
        return 1;
    const std::string path = spec_path(spec);
    log_above(0, "srv_url_category: LookupTableDB %s: %s line %d: %s\n", name, path.c_str(), form.line,
              form_problem(form).c_str());
    return 0;
}
