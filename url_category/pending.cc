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

// -- default_actions.cc
struct default_action *global_default_actions[ACTION_TYPES] = {nullptr, nullptr, nullptr};
int cfg_default_action(const char *, const char **, void *) { return 0; }
int apply_default_action(ci_request_t *, int) { return 0; }
void default_action_release(struct default_action *) {}
// -- end default_actions.cc

// -- request_filters.cc
int request_filters_init(void) { return 1; }
int request_filter_add(ci_list_t **, const char **) { return 0; }
int request_filters_apply(ci_request_t *, ci_list_t *) { return 0; }
void request_filters_free(ci_list_t *) {}
// -- end request_filters.cc

// -- decision_headers.cc
void add_decision_headers(ci_request_t *) {}
// -- end decision_headers.cc

// -- format_codes.cc
struct ci_fmt_entry service_format_table[] = {{nullptr, nullptr, nullptr}};
// -- end format_codes.cc

// -- classify_binding.cc
int cfg_commtouch(const char *, const char **, void *) { return 0; }
int cfg_fallback_file(const char *, const char **, void *) { return 0; }
// -- end classify_binding.cc
}
