// table_share.cc - the registry of opened file: and hash: tables, one per type, path and
// arguments, with the number of databases that use each.
#include "table_share.h"

#include "walk_bounds.h"

#include <cstring>
#include <vector>

namespace {

struct use {
    shared_table share;
    int users;
};

// Filled while the configuration is read, emptied as the databases close.
std::vector<use> shares;

bool same_text(const char *a, const char *b) { return a == b || (a && b && std::strcmp(a, b) == 0); }

}  // namespace

const struct shared_table *table_share_take(const struct ci_lookup_table *created)
{
    if (!exact_table_type(created))
        return nullptr;
    for (use &u : shares) {
        const struct ci_lookup_table *t = u.share.table;
        if (same_text(t->type, created->type) && same_text(t->path, created->path) &&
            same_text(t->args, created->args)) {
            ++u.users;
            return &u.share;
        }
    }
    return nullptr;
}

void table_share_add(const struct shared_table &opened)
{
    if (exact_table_type(opened.table))
        shares.push_back({opened, 1});
}

bool table_share_release(const struct ci_lookup_table *table)
{
    for (auto u = shares.begin(); u != shares.end(); ++u) {
        if (u->share.table != table)
            continue;
        if (--u->users > 0)
            return false;
        shares.erase(u);
        return true;
    }
    return true;
}
