// pending.cc - minimal stand-ins for pieces of the service that are still being built.
// Each block goes away when the file that owns the function implements it.
#include "actions.h"
#include "classify_binding.h"
#include "decision_headers.h"
#include "default_actions.h"
#include "format_codes.h"
#include "lookup_db.h"
#include "lookup_table.h"
#include "profiles.h"
#include "request_filters.h"

extern "C" {

// -- lookup_db.cc
struct lookup_db *lookup_db_list = nullptr;
static struct lookup_db pending_db;
struct lookup_db *lookup_db_new(const char *, const char *, int, unsigned int, lookup_db_open_fn,
                                lookup_db_search_fn, lookup_db_close_fn) { return &pending_db; }
void lookup_db_append(struct lookup_db *) {}
struct lookup_db *lookup_db_find(const char *) { return nullptr; }
void category_match_append(struct category_match *, const char *, const char *) {}
int all_db_lookup(struct lookup_db *, struct http_request_info *, struct category_match *, ci_vector_t *) { return 1; }
void lookup_db_free_all(void) {}
// -- end lookup_db.cc

// -- actions.cc
struct request_action db_action_pass = {"pass", "ALLOWED", nullptr, nullptr, nullptr};
struct request_action db_action_block = {"block", "BLOCKED", nullptr, nullptr, nullptr};
struct request_action db_action_match = {"match", "MATCHED", nullptr, nullptr, nullptr};
// -- end actions.cc

// -- profiles.cc
struct profile *profile_list = nullptr;
struct profile *profile_find(const char *) { return nullptr; }
int profile_matches(struct profile *, ci_request_t *) { return 0; }
void free_profiles(void) {}
int cfg_profile(const char *, const char **, void *) { return 0; }
int cfg_profile_access(const char *, const char **, void *) { return 0; }
// -- end profiles.cc

// -- lookup_table.cc
int cfg_lookup_table_db(const char *, const char **, void *) { return 0; }
// -- end lookup_table.cc

}
