/*
 * records.h - the service's records, apart from the functions that use them.
 *
 * Everything built from the configuration (databases, profiles, default
 * actions, filters) is written while c-icap reads the configuration and only
 * read afterwards, by many worker threads at once.  The state of one request
 * lives in its url_category_data, one object of a c-icap object pool.
 */
#ifndef URL_CATEGORY_RECORDS_H
#define URL_CATEGORY_RECORDS_H

#include "request_action.h"

#include <c_icap/acl.h>
#include <c_icap/array.h>
#include <c_icap/lookup_table.h>
#include <c_icap/mem.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- body store ---- */
enum body_type { BODY_NONE = 0, BODY_CACHED_FILE = 1, BODY_RING_BUFFER = 2, BODY_ERROR_PAGE = 3 };

struct body_data {
    void *store; /* ci_cached_file_t, ci_ring_buf_t or ci_membuf_t; null when none */
    int type;    /* enum body_type */
    int eof;     /* 1 once a write carried the end of the request body */
};

/* ---- lookup databases ---- */
#define MATCHED_CATEGORIES_SIZE 1024
#define SUBCATEGORY_SIZE 128

struct category_match {
    char matched_categories[MATCHED_CATEGORIES_SIZE]; /* "a, b{sub}, ..." */
    int matched_length;                               /* last url/full_url key length */
    char subcategory[SUBCATEGORY_SIZE];
};

struct lookup_db;
struct key_filter;
typedef void *(*lookup_db_open_fn)(struct lookup_db *db, const char *spec);
typedef int (*lookup_db_search_fn)(struct lookup_db *db, struct http_request_info *info, struct category_match *match,
                                   ci_vector_t *filters);
typedef void (*lookup_db_close_fn)(struct lookup_db *db);

/* kinds of lookup database (lookup_db.type) */
enum lookup_db_type {
    DB_TYPE_ALL = 0,         /* the built-in "ALL" */
    DB_TYPE_CONFIGURED = 2,  /* a c-icap lookup table or a classification category */
    DB_TYPE_REGEX_TABLE = 3, /* a regex: table, read and matched by the service (regex_table.h) */
};

/* check values of lookup-table databases */
enum lookup_check {
    CHECK_HOST = 1,
    CHECK_URL = 2,
    CHECK_FULL_URL = 4,
    CHECK_DOMAIN = 8,
    CHECK_SIMPLE_URL = 64,
};

struct lookup_db {
    char *name;
    char *description; /* null when none */
    int type;          /* enum lookup_db_type */
    unsigned int check;
    void *table; /* ci_lookup_table */
    lookup_db_open_fn db_open;
    lookup_db_search_fn lookup_db;
    lookup_db_close_fn db_close;
    size_t longest_key;            /* exact tables: the longest key it holds (walk_bounds.h); 0: no bound */
    struct key_filter *key_filter; /* exact tables: the keys it may hold (key_filter.h); null: none */
    struct lookup_db *next;
};

/* ---- actions pass, block, match ---- */
enum filter_operator { FILTER_OP_NONE = 0, FILTER_OP_LESS = 2, FILTER_OP_GREATER = 3 };

struct category_filter {
    char *name;
    int op;    /* enum filter_operator */
    int score; /* > 0 with an operator, else 0 */
};

/* action types: also the default-action slot and the counter index */
enum action_type { ACTION_TYPE_BLOCK = 0, ACTION_TYPE_PASS = 1, ACTION_TYPE_MATCH = 2 };
#define ACTION_TYPES 3

struct db_rule {
    struct lookup_db *database;
    ci_vector_t *filters; /* pointer vector of category_filter, or null */
    int type;             /* enum action_type */
    struct db_rule *next;
};

/* ---- request filters ---- */
struct request_filter_entry;
struct request_filter {
    const char *name;
    int (*evaluate)(struct request_filter_entry *entry, ci_request_t *req);
    void *(*configure)(const char **argv);
    void (*release)(void *data);
};

struct request_filter_entry {
    const struct request_filter *filter;
    void *data;
};

/* ---- default actions ---- */
struct default_action {
    ci_vector_t *xheaders;      /* X-header formats, or null */
    int default_xheaders;       /* 0 after NoDefaultXHeaders */
    int error_page;             /* 0 after NoErrorPage */
    ci_list_t *request_filters; /* list of request_filter_entry, or null */
};

/* ---- profiles ---- */
struct profile_action {
    const struct request_action *action;
    void *data;
    struct profile_action *next;
};

struct profile {
    char *name;
    ci_access_entry_t *access;
    struct profile_action *actions;
    struct default_action *default_actions[ACTION_TYPES];
    struct profile *next;
};

/* ---- the per-request record ---- */
#define ACTION_DB_NAME_SIZE 128

struct url_category_data {
    struct body_data body;
    struct http_request_info http_info;
    int status;
    struct category_match matched;
    char action_db_name[ACTION_DB_NAME_SIZE];
    const char *action_db_descr;
    const struct request_action *applied_action;
    struct profile *selected_profile;
    struct default_action *default_action_used;
};

#ifdef __cplusplus
}
#endif

#endif
