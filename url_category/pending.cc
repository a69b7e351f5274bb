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

// -- classify_binding.cc
int cfg_commtouch(const char *, const char **, void *) { return 0; }
int cfg_fallback_file(const char *, const char **, void *) { return 0; }
// -- end classify_binding.cc
}
