// table_share.cc - the registry of opened file: and hash: tables, one per definition,
// with the number of databases that use each.
#include "table_share.h"

#include "walk_bounds.h"

#include <string>
#include <vector>

namespace {

struct share_use {
    std::string spec;
    shared_table share;
    int users;
};

// Filled while the configuration is read, emptied as the databases close.
std::vector<share_use> shares;

}  // namespace

struct shared_table *table_share_take(const char *spec)
{
    for (share_use &u : shares) {
        if (u.spec == spec) {
            ++u.users;
            return &u.share;
        }
    }
    return nullptr;
}

void table_share_add(const char *spec, const struct shared_table &opened)
{
    if (exact_table_type(opened.table))
        shares.push_back({spec, opened, 1});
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
