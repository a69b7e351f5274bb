// lookup_db.cc - the process-wide list of lookup databases, the built-in "ALL"
// and the record of what a request's searches matched.
//
// The list is built while c-icap reads the configuration and only read after,
// so lookups take no lock.  Records are appended at the tail: the first record
// of a name is the one action lines get.
#include "lookup_db.h"
#include "linked_list.h"
#include "service_log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {

struct lookup_db *lookup_db_list = nullptr;

struct lookup_db *lookup_db_new(const char *name, const char *description, int type, unsigned int check,
                                lookup_db_open_fn db_open, lookup_db_search_fn search, lookup_db_close_fn db_close)
{
    if (!name)
        return nullptr;
    auto *db = static_cast<struct lookup_db *>(calloc(1, sizeof(struct lookup_db)));
    if (!db)
        return nullptr;
    db->name = strdup(name);
    db->description = description ? strdup(description) : nullptr;
    if (!db->name || (description && !db->description)) {
        free(db->name);
        free(db->description);
        free(db);
        return nullptr;
    }
    db->type = type;
    db->check = check;
    db->db_open = db_open;
    db->lookup_db = search;
    db->db_close = db_close;
    if (description) {
        log_above(4, "srv_url_category: Add lookup db '%s'. Description: '%s'\n", name, description);
    } else {
        log_above(4, "srv_url_category: Add lookup db '%s'.\n", name);
    }
    return db;
}

void lookup_db_append(struct lookup_db *db)
{
    if (db)
        list_append(&lookup_db_list, db);
}

struct lookup_db *lookup_db_find(const char *name)
{
    if (!name)
        return nullptr;
    for (struct lookup_db *db = lookup_db_list; db; db = db->next)
        if (strcmp(db->name, name) == 0)
            return db;
    return nullptr;
}

void category_match_append(struct category_match *match, const char *name, const char *subcategory)
{
    char *text = match->matched_categories;
    size_t len = strlen(text);
    if (len > 0) {
        // Room for the separator and at least one character of the entry.
        if (MATCHED_CATEGORIES_SIZE - len <= 2)
            return;
        memcpy(text + len, ", ", 3);
        len += 2;
    }
    const size_t room = MATCHED_CATEGORIES_SIZE - len;
    if (subcategory) {
        snprintf(text + len, room, "%s{%s}", name, subcategory);
        snprintf(match->subcategory, SUBCATEGORY_SIZE, "%s", subcategory);
    } else {
        snprintf(text + len, room, "%s", name);
        match->subcategory[0] = '\0';
    }
}

int all_db_lookup(struct lookup_db *db, struct http_request_info *, struct category_match *match, ci_vector_t *)
{
    category_match_append(match, db->name, nullptr);
    return 1;
}

void lookup_db_free(struct lookup_db *db)
{
    if (!db)
        return;
    free(db->name);
    db->name = nullptr;
    free(db->description);
    db->description = nullptr;
    free(db);
}

void lookup_db_free_all(void)
{
    while (lookup_db_list) {
        struct lookup_db *db = lookup_db_list;
        lookup_db_list = db->next;
        if (db->db_close)
            db->db_close(db);
        lookup_db_free(db);
    }
}

}  // extern "C"
