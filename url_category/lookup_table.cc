// lookup_table.cc - LookupTableDB databases: the directive, the table's open
// and close, the key walks of a search and the comparison of table values
// with an action's category list.  The walks are described in lookup_table.h.
#include "lookup_table.h"

#include "key_filter.h"
#include "log_text.h"
#include "lookup_db.h"
#include "never_match.h"
#include "regex_table.h"
#include "service_log.h"
#include "table_check.h"
#include "table_share.h"
#include "text_scan.h"
#include "walk_bounds.h"
#include "walk_key.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

struct check_keyword {
    const char *word;
    unsigned int check;
};

const check_keyword check_keywords[] = {
    {"host", CHECK_HOST},     {"url", CHECK_URL}, {"full_url", CHECK_FULL_URL}, {"url_simple_check", CHECK_SIMPLE_URL},
    {"domain", CHECK_DOMAIN},
};

// What one search needs for its tries.
struct search {
    struct lookup_db *db;
    struct category_match *match;
    ci_vector_t *filters;
    bool keeps_length;                // url and full_url record the length of a found key
    const struct regex_table *regex;  // the service's own regex: table, else null
    const struct key_filter *filter;  // the keys an exact table may hold, else null
    struct regex_search regex_state;
    char subcategory[SUBCATEGORY_BUFFER];
};

// A key the table holds: it counts when its values pass the category list.
bool found_key(search &s, const char *key, char **values)
{
    if (s.keeps_length)
        s.match->matched_length = static_cast<int>(strlen(key));
    return s.filters ? category_filter_values(1, values, s.filters, s.subcategory) != 0 : true;
}

// A try of the key of `length` characters; `prefix`: a later cut of the url walk, a prefix
// of the host suffix's first key.  Keys that cannot be in the table are not searched.
bool try_key(search &s, const char *key, size_t length, bool prefix = false)
{
    char **values = nullptr;
    if (s.regex)
        return regex_table_find(s.regex, key, length, s.regex_state, prefix, &values) && found_key(s, key, values);
    if (s.db->longest_key && length > s.db->longest_key)
        return false;
    auto *table = static_cast<struct ci_lookup_table *>(s.db->table);
    const bool hit = ci_lookup_table_search(table, key, &values) && found_key(s, key, values);
    if (values)
        ci_lookup_table_release_result(table, reinterpret_cast<void **>(values));
    return hit;
}

// False when the table's filter rules the key out, so that it need not be searched.  A key
// longer than the longest is left to try_key's bound, without a hash.
bool may_hold(const search &s, const char *key, size_t length)
{
    if (!s.filter || (s.db->longest_key && length > s.db->longest_key))
        return true;
    return key_filter_may_hold(s.filter, key, key_text_hash_of(key, length));
}

// Starts of the host suffixes a walk tries: the full host, then each text
// after a "." that still holds a "."  (domain: down to the last label).  Over
// the cap the longest suffixes after the full host are left out.
int host_suffixes(const char *host, size_t len, bool down_to_last_label, size_t starts[WALK_MAX_HOST_SUFFIXES],
                  int *skipped)
{
    // The last dots of the host part; dot k sits at ring[k % cap].
    size_t ring[WALK_MAX_HOST_SUFFIXES];
    size_t dots = 0;
    for (size_t i = 0; i < len; ++i)
        if (host[i] == '.')
            ring[dots++ % WALK_MAX_HOST_SUFFIXES] = i;
    *skipped = 0;
    if (!down_to_last_label && dots == 0)
        return 0;
    // One start after each dot; url walks leave out the last label.
    const size_t after = down_to_last_label ? dots : dots - 1;
    const size_t keep = after < WALK_MAX_HOST_SUFFIXES - 1 ? after : WALK_MAX_HOST_SUFFIXES - 1;
    *skipped = static_cast<int>(after - keep);
    int n = 0;
    starts[n++] = 0;
    for (size_t k = after - keep; k < after; ++k)
        starts[n++] = ring[k % WALK_MAX_HOST_SUFFIXES] + 1;
    return n;
}

bool walk_domain(search &s, const char *site)
{
    const size_t len = strlen(site);
    size_t starts[WALK_MAX_HOST_SUFFIXES];
    int skipped = 0;
    const int n = host_suffixes(site, len, true, starts, &skipped);
    if (skipped)
        log_above(4, "srv_url_category: Domain walk of %s capped: %d suffixes left out\n", log_text(site).text,
                  skipped);
    for (int i = 0; i < n; ++i) {
        const char *d = site + starts[i];
        log_above(4, "srv_url_category: Checking  domain %s ....\n", log_text(d).text);
        const size_t length = strlen(d);
        if (may_hold(s, d, length) && try_key(s, d, length))
            return true;
    }
    return false;
}

// The ends of the keys that a url or full_url walk of one spelling cuts from its key text,
// the same for each host suffix: `first` (the key, or url's key up to its "?"), then
// full_url's cut after the "?" (unless the query is empty), the cut before the "?" (an
// entry without it holds for every query), then each "/" before the query (or the end),
// last first.
struct key_cuts {
    size_t first = 0;
    size_t cut[WALK_MAX_PATH_CUTS + 2];
    int n = 0;
    int skipped = 0;  // slashes over the cap

    // The ends fall from the first: end(-1) > end(0) > ... > end(n - 1).
    size_t end(int c) const { return c < 0 ? first : cut[c]; }
};

key_cuts cuts_of(const walk_key &key, bool full)
{
    key_cuts kc;
    const char *k = key.text;
    const size_t n = key.length, qpos = key.query;
    const bool has_query = qpos != std::string::npos;
    kc.first = full || !has_query ? n : qpos;
    if (full && !has_query)
        return kc;
    if (full && qpos < n)
        kc.cut[kc.n++] = qpos;
    if (has_query)
        kc.cut[kc.n++] = qpos - 1;
    const size_t limit = has_query ? qpos - 1 : n;
    size_t slashes[WALK_MAX_PATH_CUTS];
    int nslash = 0;
    for (const char *p = k; (p = static_cast<const char *>(memchr(p, '/', limit - (p - k)))); ++p) {
        if (nslash < WALK_MAX_PATH_CUTS)
            slashes[nslash++] = p - k;
        else
            ++kc.skipped;
    }
    for (int i = nslash - 1; i >= 0; --i)
        kc.cut[kc.n++] = slashes[i];
    return kc;
}

// The spellings of one URL that a search has walked, in order (walk_key.h).  They all
// share the host part, so a key of a later spelling was tried already when an earlier
// spelling has the same text up to the key's end and cut a key there.
struct walked_spellings {
    const walk_key *key[4];
    int n = 0;

    // url_simple_check's one key: tried when an earlier spelling is the same text.
    bool tried_whole(const walk_key &spelling) const
    {
        for (int i = 0; i < n; ++i)
            if (key[i]->length == spelling.length && memcmp(key[i]->text, spelling.text, spelling.length) == 0)
                return true;
        return false;
    }

    // url and full_url: per key of `own` (index c + 1), whether an earlier spelling tried it.
    void tried(const walk_key &spelling, const key_cuts &own, bool full, bool (&out)[WALK_MAX_PATH_CUTS + 3]) const
    {
        for (int c = -1; c < own.n; ++c)
            out[c + 1] = false;
        for (int i = 0; i < n; ++i) {
            const walk_key &e = *key[i];
            const size_t most = std::min(e.length, spelling.length);
            const size_t common = std::mismatch(e.text, e.text + most, spelling.text).first - e.text;
            const key_cuts theirs = cuts_of(e, full);
            // Both lists of ends fall: one pass over them.
            int t = -1;
            for (int c = -1; c < own.n; ++c) {
                const size_t end = own.end(c);
                while (t < theirs.n && theirs.end(t) > end)
                    ++t;
                if (end <= common && t < theirs.n && theirs.end(t) == end)
                    out[c + 1] = true;
            }
        }
    }
};

// url and full_url over one spelling of the key, which the walk cuts in place and restores,
// leaving out the keys that the spellings walked before tried.
bool walk_url(search &s, walk_key &key, bool full, const walked_spellings &before)
{
    char *k = key.text;
    const size_t host_len = walk_key_host_length(k, key.length);
    size_t starts[WALK_MAX_HOST_SUFFIXES];
    int skipped_hosts = 0;
    const int hosts = host_suffixes(k, host_len, false, starts, &skipped_hosts);
    const key_cuts kc = cuts_of(key, full);
    if (kc.skipped)
        log_above(4, "srv_url_category: URL walk capped: %d path cuts left out\n", kc.skipped);
    if (skipped_hosts)
        log_above(4, "srv_url_category: URL walk capped: %d host suffixes left out\n", skipped_hosts);
    bool tried[WALK_MAX_PATH_CUTS + 3];
    before.tried(key, kc, full, tried);

    // Tries the filter rules out are skipped; it is used only below the level that logs each try.
    walk_filter wf;
    if (s.filter && !wf.prepare(s.filter, s.db->longest_key, k, host_len, starts, hosts, kc.first, kc.cut, kc.n))
        return false;
    for (int h = 0; h < hosts; ++h) {
        const size_t start = starts[h];
        if (s.filter && !wf.host_may_hold(h))
            continue;
        // A regex: table reads a later cut as a prefix of the key asked whole before it.
        bool asked_whole = false;
        for (int c = -1; c < kc.n; ++c) {
            if (tried[c + 1] || (s.filter && !wf.may_hold(h, c)))
                continue;
            const size_t cut = kc.end(c);
            const char saved = k[cut];
            k[cut] = '\0';
            log_above(8, "srv_url_category: Going to check url: %s\n", log_text(k + start).text);
            const bool hit = try_key(s, k + start, cut - start, asked_whole);
            asked_whole = true;
            k[cut] = saved;
            if (hit)
                return true;
        }
    }
    return false;
}

// The site without a port, in buf when one had to be removed.
const char *site_without_port(const char *site, char *buf, size_t size)
{
    const size_t len = strlen(site);
    const size_t at = walk_key_port_start(site, len);
    if (at == std::string::npos || at >= size)
        return site;
    memcpy(buf, site, at);
    buf[at] = '\0';
    return buf;
}

// url_simple_check: the key, once, unless an earlier spelling tried it.
bool simple_try(search &s, walk_key &key, const walked_spellings &before)
{
    if (before.tried_whole(key))
        return false;
    const char saved = key.text[key.length];
    key.text[key.length] = '\0';
    log_above(4, "srv_url_category: Checking  URL %s ....\n", log_text(key.text).text);
    const bool hit = may_hold(s, key.text, key.length) && try_key(s, key.text, key.length);
    key.text[key.length] = saved;
    return hit;
}

// The url, full_url and url_simple_check walks over the spellings of the URL, in order,
// each trying only the keys that the ones before did not (walk_key.h): the key as written,
// then, when it holds codes that origins decode, its decoded spelling; then, for a URL
// with a raw "#" after its host part, the same two with the "#" read as a path byte.
bool walk_spellings(search &s, struct http_request_info *info, unsigned int check)
{
    walk_key keys[4];
    walked_spellings before;
    const auto walk = [&](walk_key &key) {
        const bool hit =
            check == CHECK_SIMPLE_URL ? simple_try(s, key, before) : walk_url(s, key, check == CHECK_FULL_URL, before);
        before.key[before.n++] = &key;
        return hit;
    };
    const auto walk_both = [&](walk_key &key, walk_key &decoded) {
        return walk(key) || (walk_key_decode(key, decoded) && walk(decoded));
    };
    if (!walk_key_build(info, keys[0]))
        return false;
    if (walk_both(keys[0], keys[1]))
        return true;
    return keys[0].past_fragment && walk_key_build_past_hash(info, keys[2]) && walk_both(keys[2], keys[3]);
}

bool run_walk(search &s, struct http_request_info *info)
{
    const unsigned int check = s.db->check;
    if (check == CHECK_HOST || check == CHECK_DOMAIN) {
        char buf[HTTP_HOST_MAX + 1];
        const char *site = site_without_port(info->site, buf, sizeof buf);
        if (check == CHECK_HOST)
            return may_hold(s, site, strlen(site)) && try_key(s, site, strlen(site));
        return walk_domain(s, site);
    }
    if (check == CHECK_SIMPLE_URL || check == CHECK_URL || check == CHECK_FULL_URL)
        return walk_spellings(s, info, check);
    return false;
}

// Reads a value's score after its ":"; 0 when it is not a number above 0
// that fits an int.
int value_score(const char *text)
{
    int v = 0;
    return read_int(text, &v) && v > 0 ? v : 0;
}

}  // namespace

extern "C" {

int category_filter_match(void *value, const void *item)
{
    auto *v = static_cast<struct category_value *>(value);
    auto *f = static_cast<const struct category_filter *>(item);
    v->matched = 0;
    if (!f || !v->name || !f->name || strcmp(f->name, v->name) != 0)
        return 0;
    bool accepted = true;
    if (f->op == FILTER_OP_LESS)
        accepted = v->score < f->score;
    else if (f->op == FILTER_OP_GREATER)
        accepted = v->score > f->score;
    if (f->op <= 0) {
        log_above(4, "srv_url_category: Matches sub category: %s\n", v->name);
    } else {
        log_above(4, "srv_url_category: Matches sub category: %s, requires score: %d%c%d %s matches\n", v->name,
                  v->score, f->op == FILTER_OP_LESS ? '<' : '>', f->score, accepted ? "" : "not");
    }
    if (!accepted)
        return 0;
    v->matched = 1;
    return 1;
}

int category_filter_values(int result, char **values, ci_vector_t *filters, char *subcategory)
{
    if (!filters)
        return result;
    if (!values)
        return 0;
    for (char **vp = values; *vp; ++vp) {
        const char *value = *vp;
        std::string name;
        int score = 0;
        const char *colon = strchr(value, ':');
        if (colon && (score = value_score(colon + 1)) > 0)
            name.assign(value, std::min<size_t>(colon - value, SUBCATEGORY_BUFFER - 1));
        else
            name.assign(value);
        struct category_value v = {name.c_str(), 0, score};
        ci_vector_iterate(filters, &v, category_filter_match);
        if (v.matched) {
            snprintf(subcategory, SUBCATEGORY_BUFFER, "%s", name.c_str());
            return result;
        }
    }
    return 0;
}

void *lookup_table_db_open(struct lookup_db *db, const char *spec)
{
    // Keys with a query can never match in a url walk: said by the first url line of a table.
    const bool url = db->check == CHECK_URL;
    // A table an earlier line opened from the same definition (table_share.h).
    if (struct shared_table *shared = table_share_take(spec)) {
        db->table = shared->table;
        db->key_filter = shared->filter;
        db->longest_key = shared->longest_key;
        if (url && !shared->query_logged)
            never_match_log(db->name, shared->table->path, shared->never, false, true);
        shared->query_logged |= url;
        return db->table;
    }
    // Before c-icap opens the file: a FIFO would hang the start.
    if (!table_path_check(db->name, spec, nullptr, nullptr))
        return nullptr;
    struct ci_lookup_table *table = ci_lookup_table_create(spec);
    const table_file_stamp before = table_file_stamp_take(table);
    const bool opened = table && ci_lookup_table_open(table);
    if (!table_check(db->name, spec, table ? table->type : nullptr, table ? table->path : nullptr, opened) && table) {
        ci_lookup_table_destroy(table);
        table = nullptr;
    }
    // One reading of the file gives the bound, the filter, its form and the keys that never match.
    table_file_report report;
    db->key_filter = key_filter_build(table, &before, &db->longest_key, &report);
    if (table && !table_form_check(db->name, spec, report.form)) {
        ci_lookup_table_destroy(table);  // the reading built no filter
        table = nullptr;
    }
    db->table = table;
    if (table) {
        never_match_log(db->name, table->path, report.never, true, url);
        table_share_add(spec, {table, db->key_filter, db->longest_key, report.never, url});
    }
    return table;
}

void lookup_table_db_close(struct lookup_db *db)
{
    auto *table = static_cast<struct ci_lookup_table *>(db->table);
    if (!table)
        return;
    log_above(4, "srv_url_category: Destroy lookup table %s\n", table->path ? table->path : "");
    // A shared table goes with the last database that uses it.
    if (table_share_release(table)) {
        ci_lookup_table_destroy(table);
        key_filter_free(db->key_filter);
    }
    db->table = nullptr;
    db->key_filter = nullptr;
}

int lookup_table_db_lookup(struct lookup_db *db, struct http_request_info *info, struct category_match *match,
                           ci_vector_t *filters)
{
    if (!db->table)
        return 0;
    search s;
    s.db = db;
    s.match = match;
    s.filters = filters;
    s.keeps_length = db->check == CHECK_URL || db->check == CHECK_FULL_URL;
    s.regex = db->type == DB_TYPE_REGEX_TABLE ? static_cast<const struct regex_table *>(db->table) : nullptr;
    // From DebugLevel 8 on every try is made (from 9 on the url walks log each one).
    s.filter = CI_DEBUG_LEVEL < 8 ? db->key_filter : nullptr;
    s.subcategory[0] = '\0';
    if (!run_walk(s, info))
        return 0;
    category_match_append(match, db->name, filters ? s.subcategory : nullptr);
    return 1;
}

void *regex_table_db_open(struct lookup_db *db, const char *spec)
{
    // A table an earlier line opened from the same definition (regex_table.h).
    if (struct regex_table *shared = regex_table_take(spec)) {
        db->table = shared;
        return db->table;
    }
    if (!table_path_check(db->name, spec, "regex", nullptr))
        return nullptr;
    table_file_form form;
    auto *table = regex_table_open(spec, &form);
    if (!table_form_check(db->name, spec, form) || !table_check(db->name, spec, "regex", nullptr, table != nullptr)) {
        if (table)
            regex_table_close(table);
        table = nullptr;
    }
    db->table = table;
    return db->table;
}

void regex_table_db_close(struct lookup_db *db)
{
    auto *table = static_cast<struct regex_table *>(db->table);
    if (!table)
        return;
    log_above(4, "srv_url_category: Destroy lookup table %s\n", regex_table_path(table));
    regex_table_close(table);
    db->table = nullptr;
}

int cfg_lookup_table_db(const char *directive, const char **argv, void *)
{
    if (!argv || !argv[0] || !argv[1] || !argv[2]) {
        log_above(0, "srv_url_category: Missing arguments in directive:%s\n", directive);
        return 0;
    }
    unsigned int check = 0;
    for (const auto &kw : check_keywords)
        if (strcmp(argv[1], kw.word) == 0)
            check = kw.check;
    if (!check) {
        log_above(0, "srv_url_category: Wrong argument %s for directive %s\n", argv[1], directive);
        return 0;
    }
    // regex: tables are read and matched by the service itself (regex_table.h).
    const bool regex = strncmp(argv[2], REGEX_TABLE_PREFIX, sizeof REGEX_TABLE_PREFIX - 1) == 0;
    struct lookup_db *db = lookup_db_new(argv[0], argv[3], regex ? DB_TYPE_REGEX_TABLE : DB_TYPE_CONFIGURED, check,
                                         regex ? regex_table_db_open : lookup_table_db_open, lookup_table_db_lookup,
                                         regex ? regex_table_db_close : lookup_table_db_close);
    if (!db)
        return 0;
    if (!db->db_open(db, argv[2])) {
        lookup_db_free(db);
        return 0;
    }
    lookup_db_append(db);
    return 1;
}

}  // extern "C"
