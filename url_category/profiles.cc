// profiles.cc - the Profile and ProfileAccess directives, the profile list,
// the access-list test of the decision and the release at close.
#include "profiles.h"

#include "default_actions.h"
#include "linked_list.h"
#include "service.h"
#include "service_log.h"

#include <c_icap/access.h>
#include <c_icap/registry.h>

#include <cstdlib>
#include <cstring>
#include <strings.h>

extern "C" {

// Newest first, since profile_get_or_create puts each new profile at the head.
struct profile *profile_list = nullptr;

// Case-sensitive exact comparison; the first profile in list order with the name is returned, null
// when none.
struct profile *profile_find(const char *name)
{
    for (struct profile *p = profile_list; p; p = p->next)
        if (strcmp(p->name, name) == 0)
            return p;
    return nullptr;
}

// Repeated Profile lines with one name all add to the same profile. calloc leaves access, actions
// and default_actions null. When either allocation fails nothing is added and null is returned.
struct profile *profile_get_or_create(const char *name)
{
    if (struct profile *p = profile_find(name))
        return p;
    auto *p = static_cast<struct profile *>(calloc(1, sizeof(struct profile)));
    if (!p)
        return nullptr;
    p->name = strdup(name);
    if (!p->name) {
        free(p);
        return nullptr;
    }
    p->next = profile_list;
    profile_list = p;
    log_above(1, "srv_url_category: Add profile :%s\n", name);
    return p;
}

int profile_matches(struct profile *p, ci_request_t *req)
{
    // A profile with no ProfileAccess line never matches; only an allow result from the access
    // entries counts.
    return p && p->access && ci_access_entry_match_request(p->access, req) == CI_ACCESS_ALLOW;
}

int cfg_profile(const char *, const char **argv, void *)
{
    int argc = 0;
    while (argv && argv[argc])
        ++argc;
    // A line needs the profile name, an action or DefaultAction, and at least one argument; a
    // shorter one fails without a message.
    if (argc < 3)
        return 0;
    struct profile *p = profile_get_or_create(argv[0]);
    if (!p)
        return 0;
    if (strcasecmp(argv[1], "DefaultAction") == 0)
        return cfg_default_action(argv[1], argv + 2, p->default_actions);

    auto *action = static_cast<const struct request_action *>(ci_registry_id_get_item(action_registry_id, argv[1]));
    if (!action) {
        log_above(0, "srv_url_category: Parse error while parsing parameter '%s': wrong action: %s\n", argv[0],
                  argv[1]);
        return 0;
    }
    // configure sees the arguments from the action name on; an action without configure, or whose
    // configure returns null, fails the line.
    void *data = action->configure ? action->configure(argv + 1) : nullptr;
    if (!data) {
        log_above(0, "srv_url_category: Parse error while parsing parameter '%s'\n", argv[0]);
        return 0;
    }
    auto *node = static_cast<struct profile_action *>(malloc(sizeof(struct profile_action)));
    if (!node) {
        log_above(0, "srv_url_category: Memory allocation error while parsing parameter '%s'\n", argv[0]);
        // The configured data is released so that a failed allocation does not keep it.
        if (action->release)
            action->release(data);
        return 0;
    }
    node->action = action;
    node->data = data;
    list_append(&p->actions, node);
    return 1;
}

int cfg_profile_access(const char *, const char **argv, void *)
{
    if (!argv || !argv[0] || !argv[1])
        return 0;
    // ProfileAccess never creates a profile: the profile must come from an earlier Profile line.
    struct profile *p = profile_find(argv[0]);
    if (!p) {
        log_above(0, "srv_url_category: Error: Unknown profile %s!\n", argv[0]);
        return 0;
    }
    ci_access_entry_t *entry = ci_access_entry_new(&p->access, CI_ACCESS_ALLOW);
    if (!entry) {
        log_above(0, "srv_url_category: Error creating access list for cfg profiles!\n");
        return 0;
    }
    int ok = 1;
    // Every acl name after the profile name is tried; an unknown one fails the line, but the names
    // already added stay in the entry.
    for (int i = 1; argv[i]; ++i) {
        if (!ci_access_entry_add_acl_by_name(entry, argv[i])) {
            log_above(0, "srv_url_category: Error adding acl spec: %s in profile %s. Probably does not exist!\n",
                      argv[i], argv[0]);
            ok = 0;
        } else {
            log_above(1, "\tAdding acl spec: %s in profile %s\n", argv[i], argv[0]);
        }
    }
    return ok;
}

void profiles_check_fallback(void)
{
    // Nothing is logged when there are no profiles or one is named exactly "default"; a name
    // differing only in case is pointed out, since profile_find compares case-sensitively.
    if (!profile_list || profile_find("default"))
        return;
    const struct profile *other_case = nullptr;
    for (const struct profile *p = profile_list; p && !other_case; p = p->next)
        if (strcasecmp(p->name, "default") == 0)
            other_case = p;
    log_above(0, "srv_url_category: no profile is named default: requests that no ProfileAccess selects pass%s%s%s\n",
              other_case ? " (profile names are case-sensitive: " : "", other_case ? other_case->name : "",
              other_case ? " is not the fallback profile default)" : "");
}

void free_profiles(void)
{
    while (profile_list) {
        struct profile *p = profile_list;
        profile_list = p->next;
        free(p->name);
        p->name = nullptr;
        if (p->access)
            ci_access_entry_release(p->access);
        p->access = nullptr;
        while (p->actions) {
            struct profile_action *node = p->actions;
            p->actions = node->next;
            // An action's data is released through its own release, only when both the function
            // and the data are present.
            if (node->action && node->action->release && node->data)
                node->action->release(node->data);
            free(node);
        }
        // Each default-action slot is released and nulled, one per action type.
        for (auto &slot : p->default_actions) {
            if (slot)
                default_action_release(slot);
            slot = nullptr;
        }
        free(p);
    }
}

}  // extern "C"
