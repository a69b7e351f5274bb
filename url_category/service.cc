// service.cc - the service url_category: start-up, shut-down, per-request record and the
// decision taken for each request before c-icap reads its body.
//
// A request walks forward from here: parse the request line (request_parse.cc), pick a
// profile (profiles.cc), run its actions (actions.cc and action modules), add the decision
// headers (decision_headers.cc), then answer 204, 206, or continue with a body store
// (body_store.cc).  A request whose line cannot be read, or that names no site, is
// blocked by the profile's block default action (default_actions.cc) instead of its
// actions, also when a rewrite made it so.
#include "service.h"

#include "action_types.h"
#include "actions.h"
#include "body_store.h"
#include "classify_binding.h"
#include "config_files.h"
#include "config_line.h"
#include "decision_headers.h"
#include "default_actions.h"
#include "log_text.h"
#include "lookup_db.h"
#include "lookup_table.h"
#include "never_match.h"
#include "profiles.h"
#include "regex_table.h"
#include "request_filters.h"
#include "request_parse.h"
#include "service_log.h"
#include "table_access.h"
#include "table_check.h"

#include <c_icap/cfg_param.h>
#include <c_icap/registry.h>
#include <c_icap/service.h>
#include <c_icap/simple_api.h>
#include <c_icap/stats.h>

#include <cstring>
#include <initializer_list>
#include <string>

extern "C" {

int early_responses = 1;
int action_registry_id = -1;
int url_category_stats[4] = {-1, -1, -1, -1};

}  // extern "C"

namespace {

// Registered once and kept for the life of the process (c-icap frees it at exit): c-icap
// 0.5.10 counts a pool registered again after an unregister as one more pool, and at exit
// destroys the slot it never filled, so every process crashed at its exit after a
// reconfiguration.
int data_pool_id = -1;

// The X-headers asked from the ICAP client: X-Client-IP, X-Server-IP,
// X-Authenticated-User, X-Authenticated-Groups.
constexpr uint64_t service_xopts = CI_XCLIENTIP | CI_XSERVERIP | CI_XAUTHENTICATEDUSER | CI_XAUTHENTICATEDGROUPS;
static_assert(service_xopts == 27);

// The counters of the action types' hits (action_types.h), then the one of every request
// that a profile took.
const char *const stat_names[4] = {action_types[ACTION_TYPE_BLOCK].counter, action_types[ACTION_TYPE_PASS].counter,
                                   action_types[ACTION_TYPE_MATCH].counter, "Requests processed"};

// A 204 needs the data unlocked only when c-icap itself echoes the body back: the client
// sent no preview and allows no 204 (the body then stalls, and the client's connection is
// reset, once it outgrows c-icap's buffers).  Every other 204 c-icap 0.5.10 sends as it
// is, and an unlock there makes it send a second answer, carrying the request head, after
// it read the body: the next request on the connection would read that one.
int answer_204(ci_request_t *req, bool preview)
{
    if (!preview && !ci_req_allow204(req))
        ci_req_unlock_data(req);
    return CI_MOD_ALLOW204;
}

int answer_continue(ci_request_t *req)
{
    ci_req_unlock_data(req);
    return CI_MOD_CONTINUE;
}

// A request the service can decide on: a request line it read, and a site to look up.
bool readable(ci_request_t *req, struct http_request_info *info)
{
    return parse_http_request_info(req, info) != 0 && info->site[0] != '\0';
}

int registry_for_actions()
{
    int id = ci_registry_create(URL_CATEGORY_ACTIONS_REGISTRY);
    // A registry that survived a reconfiguration already exists: take its id.
    if (id < 0)
        id = ci_registry_get_id(URL_CATEGORY_ACTIONS_REGISTRY);
    return id;
}

struct profile *select_profile(ci_request_t *req)
{
    struct profile *fallback = nullptr;
    for (struct profile *p = profile_list; p; p = p->next) {
        log_above(4, "url_category: Will check for profile %s\n", p->name);
        if (profile_matches(p, req)) {
            log_above(4, "url_category: profile %s matches!\n", p->name);
            return p;
        }
        if (std::strcmp(p->name, "default") == 0)
            fallback = p;
    }
    log_above(4, "url_category: Default profile selected!\n");
    return fallback;
}

// How the profile's actions ended: all run (or one final), an action failed (the request
// then passes unchanged), a rewrite made a request the service cannot read, or none ran
// because this child lacks a table (table_check.h).
enum class actions_end { done, error, unreadable, no_table };

actions_end run_actions(ci_request_t *req, struct url_category_data *d)
{
    for (const struct profile_action *pa = d->selected_profile->actions; pa; pa = pa->next) {
        const int r = pa->action->evaluate(req, pa->action, pa->data, &d->http_info);
        if (r < 0)
            return actions_end::error;
        if (r != 0)
            d->applied_action = pa->action;
        log_above(4, "Applied action: %s\n", pa->action->title);
        d->status |= r;
        if (r & ACTION_FINAL)
            break;
        if ((r & ACTION_URL_REWRITTEN) && !readable(req, &d->http_info))
            return actions_end::unreadable;
    }
    return actions_end::done;
}

// A request the policy cannot be applied to whole is taken as a hit of a block action.
void block_as_hit(ci_request_t *req, struct url_category_data *d)
{
    d->applied_action = &db_action_block;
    d->status |= apply_default_action(req, ACTION_TYPE_BLOCK) | ACTION_FINAL;
}

// A request the service cannot read is blocked: what it names is unknown, and a proxy or
// an origin may still read it as a page of a listed site.
void block_unreadable(ci_request_t *req, struct url_category_data *d)
{
    log_above(0, "srv_url_category: Can not get required information to process request. Firstline: %s\n",
              log_text(ci_http_request(req)).text);
    block_as_hit(req, d);
}

// The file c-icap reads its configuration from, and whether the files were checked in
// this reading of the configuration: 0 not yet, 1 every line fits, -1 refused.
std::string main_config_file;
int config_files_state = 0;

// The first directive of the service in each reading of the configuration checks every
// line of the files c-icap reads (config_files.h): they are all on disk by then.
bool config_files_fit()
{
    if (config_files_state == 0) {
        config_run_as run_as;
        config_files_state = config_files_check(main_config_file.c_str(), &run_as) ? 1 : -1;
        table_access_set_user(run_as.user, run_as.group);
    }
    return config_files_state > 0;
}

// Every directive refuses a line that c-icap may have cut before its own handler reads it.
template <int (*handler)(const char *, const char **, void *)>
int guarded(const char *directive, const char **argv, void *setdata)
{
    return config_files_fit() && config_line_guard(directive, argv) ? handler(directive, argv, setdata) : 0;
}

}  // namespace

extern "C" {

struct url_category_data *request_record(ci_request_t *req)
{
    return static_cast<struct url_category_data *>(ci_service_data(req));
}

static int init_service(ci_service_xdata_t *srv_xdata, struct ci_server_conf *server_conf)
{
    log_above(1, "Initialization of url_category module......\n");
    // c-icap reads the configuration again at every reconfigure, and the service with it.
    main_config_file = server_conf && server_conf->cfg_file ? server_conf->cfg_file : "";
    config_files_state = 0;
    ci_service_set_preview(srv_xdata, 0);
    ci_service_set_xopts(srv_xdata, service_xopts);
    ci_service_enable_204(srv_xdata);
    ci_service_enable_206(srv_xdata);

    for (auto &slot : global_default_actions)
        slot = nullptr;

    if (data_pool_id < 0)
        data_pool_id = ci_object_pool_register("url_category_data", sizeof(struct url_category_data));
    if (data_pool_id < 0)
        return CI_ERROR;

    for (int i = 0; i < 4; ++i)
        url_category_stats[i] = ci_stat_entry_register(const_cast<char *>(stat_names[i]), STAT_INT64_T,
                                                       const_cast<char *>("Service url_category"));

    struct lookup_db *all = lookup_db_new("ALL", "All (Internal DB)", DB_TYPE_ALL, 1, nullptr, all_db_lookup, nullptr);
    if (!all)
        return CI_ERROR;
    lookup_db_append(all);

    action_registry_id = registry_for_actions();
    for (const struct request_action *a : {&db_action_pass, &db_action_block, &db_action_match})
        ci_registry_add_item(URL_CATEGORY_ACTIONS_REGISTRY, a->name, a);

    request_filters_init();
    return CI_OK;
}

// Once the whole configuration is read (at start and at every reconfigure), when c-icap's
// server log is open: what the configuration does not stop on, but an administrator must read.
static int post_init_service(ci_service_xdata_t *, struct ci_server_conf *)
{
    never_match_log_pending();
    profiles_check_fallback();
    regex_tables_share_room();
    return CI_OK;
}

static void close_service()
{
    for (auto &slot : global_default_actions) {
        if (slot)
            default_action_release(slot);
        slot = nullptr;
    }
    free_profiles();
    lookup_db_free_all();
    classify_binding_reset();
    table_check_reset();
}

static void *init_request_data(ci_request_t * /*req*/)
{
    auto *d = static_cast<struct url_category_data *>(ci_object_pool_alloc(data_pool_id));
    if (!d) {
        log_above(0, "srv_url_category: no memory for the request's data\n");
        return nullptr;
    }
    // Only these fields: the record holds the 64 KB URL buffer, which the parse fills.
    d->status = 0;
    d->default_action_used = nullptr;
    d->body.store = nullptr;
    d->body.type = BODY_NONE;
    d->body.eof = 0;
    d->matched.matched_categories[0] = '\0';
    d->matched.matched_length = 0;
    d->matched.subcategory[0] = '\0';
    d->action_db_name[0] = '\0';
    d->applied_action = nullptr;
    d->action_db_descr = nullptr;
    return d;
}

static void release_request_data(void *data)
{
    auto *d = static_cast<struct url_category_data *>(data);
    if (!d)
        return;
    if (d->body.type != BODY_NONE)
        body_data_destroy(&d->body);
    ci_object_pool_free(d);
}

static int check_preview_handler(char *preview_data, int preview_len, ci_request_t *req)
{
    // c-icap hands a preview buffer exactly when the client sent a Preview header.
    const bool preview = preview_data != nullptr;
    struct url_category_data *d = request_record(req);
    if (!d)
        return answer_204(req, preview);

    // A request line that cannot be read is blocked, below, by the profile's block default
    // action: the profile is chosen by the client alone.
    const bool line_read = readable(req, &d->http_info);
    if (line_read) {
        log_above(8, "srv_url_category: URL  to host %s\n", log_text(d->http_info.site).text);
        log_above(8, "srv_url_category: URL  page %s\n", log_text(d->http_info.url_key).text);
    }

    d->selected_profile = select_profile(req);
    if (!d->selected_profile) {
        log_above(0, "srv_url_category: No Profile configured! Allowing the request...\n");
        return answer_204(req, preview);
    }
    ci_stat_uint64_inc(url_category_stats[STAT_PROCESSED], 1);

    const actions_end end = child_lacks_table ? actions_end::no_table
                            : line_read       ? run_actions(req, d)
                                              : actions_end::unreadable;
    if (end == actions_end::error) {
        log_above(0, "srv_url_category: Error searching in profile! Allow the request\n");
        return answer_204(req, preview);
    }
    if (end == actions_end::unreadable)
        block_unreadable(req, d);
    else if (end == actions_end::no_table)
        block_as_hit(req, d);
    add_decision_headers(req);

    if (d->status & ACTION_BLOCKED)
        return answer_continue(req);
    if ((preview || ci_req_allow204(req)) && !(d->status & ACTION_CHANGES_MASK))
        return answer_204(req, preview);
    if (!ci_req_hasbody(req))
        return answer_continue(req);
    // A 206 only while the preview is still open: c-icap 0.5.10 outside a preview reads the
    // rest of the body as a new request (answers 400 and closes), or answers 500 when the
    // client allowed no 204; after an ieof the client has nothing left to keep (squid then
    // answers 500 and counts an ICAP failure).  Everywhere else the body goes back through a
    // store, which takes what the preview brought.
    if (preview && ci_req_allow206(req) && !ci_req_hasalldata(req)) {
        ci_request_206_origin_body(req, 0);
        return CI_MOD_ALLOW206;
    }
    // The preview bytes reach only this handler: the store takes them first.
    const int type = early_responses ? BODY_RING_BUFFER : BODY_CACHED_FILE;
    if (!body_data_start(&d->body, type, static_cast<int>(ci_http_content_length(req)), preview_data,
                         preview ? preview_len : 0)) {
        // Never forward a request whose body would be lost.
        log_above(0, "srv_url_category: Can not create the store of the request body\n");
        return CI_ERROR;
    }
    return answer_continue(req);
}

// ---- the plug-in's contract with c-icap ----

static struct ci_conf_entry conf_variables[] = {
    {"CommtouchFallbackFile", nullptr, guarded<cfg_fallback_file>, nullptr},
    {"CommtouchConfig", nullptr, guarded<cfg_commtouch>, nullptr},
    {"LookupTableDB", nullptr, guarded<cfg_lookup_table_db>, nullptr},
    {"Profile", nullptr, guarded<cfg_profile>, nullptr},
    {"ProfileAccess", nullptr, guarded<cfg_profile_access>, nullptr},
    {"EarlyResponses", &early_responses, guarded<ci_cfg_onoff>, nullptr},
    {"DefaultAction", global_default_actions, guarded<cfg_default_action>, nullptr},
    {"ConvertPercentCodesTo", nullptr, guarded<cfg_convert_percent_codes>, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};

CI_DECLARE_MOD_DATA ci_service_module_t service = {
    "url_category",         /* name */
    "Url_Category service", /* short description */
    ICAP_REQMOD,            /* type */
    init_service,           /* init */
    post_init_service,      /* post-init */
    close_service,          /* close */
    init_request_data,      /* init request data */
    release_request_data,   /* release request data */
    check_preview_handler,  /* check preview */
    end_of_data_handler,    /* end of data */
    service_io,             /* service io */
    conf_variables,         /* configuration table */
    nullptr                 /* data */
};

}  // extern "C"
