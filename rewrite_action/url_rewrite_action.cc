// url_rewrite_action.cc - the action's operations and the module that registers it.
//
// The service finds the action in its registry "srv_url_category::req_actions" by name;
// this module adds it there when c-icap initialises the module, which is why the
// service's Service line has to come before this module's Module line.
#include "url_rewrite.h"

#include <c_icap/module.h>
#include <c_icap/registry.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <strings.h>

namespace {

// Lets a unique_ptr hand partly configured data to url_rewrite_release, so every early return in
// configure frees the texts and the regex and takes the line back out of the literal index and the
// room totals.
struct data_release {
    void operator()(url_rewrite_data *d) const { url_rewrite_release(d); }
};
using data_owner = std::unique_ptr<url_rewrite_data, data_release>;

// The room the expressions of the lines configured now take, and how many of those lines
// got less than they can use, of how many.
std::int64_t expressions_room_given = 0;
// Only lines whose expression compiled are counted here, and url_rewrite_release undoes a line's
// share only when its regex is set, so the totals always match the lines alive.
int lines_short_of_room = 0, lines = 0;

constexpr const char abort_option[] = "AbortOnRewrite";
// sizeof counts the terminator, so the length is that of "AbortOnRewrite" alone; it is used to
// find the "=" after the name.
constexpr std::size_t abort_option_length = sizeof(abort_option) - 1;

// "AbortOnRewrite=VALUE": a value that is no known word leaves the flag as it is.
void set_abort_option(url_rewrite_data &d, const char *value) {
    // Both lists are checked; they share no word, so at most one of them sets the flag, e.g. "Yes"
    // gives 1 and "OFF" gives 0.
    static constexpr const char *on[] = {"on", "true", "yes"};
    static constexpr const char *off[] = {"off", "false", "no"};
    for (const char *w : on)
        if (strcasecmp(value, w) == 0)
            d.abort_on_rewrite = 1;
    for (const char *w : off)
        if (strcasecmp(value, w) == 0)
            d.abort_on_rewrite = 0;
}

void *configure(const char **argv) {
    // The expression is argv[1] and the replacement argv[2]; a line with fewer words is refused.
    if (!argv[0] || !argv[1] || !argv[2]) {
        log_above(0, "url_rewrite_cfg: Expected at least 2 parameters for 'url_rewrite' action\n");
        return nullptr;
    }
    // calloc leaves the pointers null and indexed at 0, which the release and the checks below
    // rely on.
    data_owner d(static_cast<url_rewrite_data *>(calloc(1, sizeof(url_rewrite_data))));
    if (!d)
        return nullptr;
    // A rewrite ends the action list unless an AbortOnRewrite option turns it off.
    d->abort_on_rewrite = 1;

    // The expression is read as c-icap reads it; the pattern is compiled with RE2, never
    // for c-icap's own matcher.
    std::string why;
    if (const auto parsed = linear_regex::parse(argv[1])) {
        d->pattern = strdup(parsed->pattern.c_str());
        if (!d->pattern)
            return nullptr;
        d->recursive = parsed->all ? 1 : 0;
        linear_regex::program_pool pool;
        auto regex = linear_regex::expression::compile(*parsed, pool, linear_regex::use::search, &why);
        if (regex) {
            // The line gets what the earlier lines left of the shared room, never less than zero:
            // with 24 MiB shared and 20 MiB already given, this line may get at most 4 MiB.
            pool.fit(std::max<std::int64_t>(0, url_rewrite::expressions_room - expressions_room_given));
            d->room = pool.room();
            d->short_of_room = pool.short_of_room() ? 1 : 0;
            expressions_room_given += d->room;
            lines_short_of_room += d->short_of_room;
            ++lines;
            // From here the data owns the expression, and url_rewrite_release deletes it.
            d->regex = regex.release();
            url_rewrite::literals_add(*d);
        }
    } else {
        why = "not an expression /PATTERN/FLAGS";
    }
    // Reached both when the text is not /PATTERN/FLAGS (pattern still null) and when RE2 refused
    // the pattern.
    if (!d->regex) {
        log_above(0, "url_rewrite_cfg:Error parsing regex expression: %s\n", d->pattern ? d->pattern : "");
        log_above(0, "url_rewrite_cfg: %s: %s\n", argv[1], why.c_str());
        return nullptr;
    }
    d->replacement = strdup(argv[2]);
    if (!d->replacement)
        return nullptr;

    // The words after the replacement: a bare AbortOnRewrite sets the flag, AbortOnRewrite=VALUE
    // goes to set_abort_option, and any other word refuses the whole line, which data_owner then
    // releases.
    for (const char **word = argv + 3; *word; ++word) {
        if (strcasecmp(*word, abort_option) == 0) {
            d->abort_on_rewrite = 1;
        } else if (strncasecmp(*word, abort_option, abort_option_length) == 0 && (*word)[abort_option_length] == '=') {
            set_abort_option(*d, *word + abort_option_length + 1);
        } else {
            log_above(0, "url_rewrite_cfg: Unknown parameter: %s\n", *word);
            return nullptr;
        }
    }
    return d.release();
}

void log_refusal(url_rewrite::rewrite_result r, int url_length) {
    using url_rewrite::rewrite_result;
    switch (r) {
    case rewrite_result::matcher_failed:
        log_above(0, "url_rewrite: matcher error on a url of %d characters, not rewritten\n", url_length);
        break;
    case rewrite_result::bad_offsets: log_above(0, "url_rewrite: match outside the url, not rewritten\n"); break;
    case rewrite_result::output_too_long:
        log_above(0, "url_rewrite: rewritten url would be longer than %d, not rewritten\n",
                  static_cast<int>(url_rewrite::url_max));
        break;
    case rewrite_result::rewritten:
    case rewrite_result::no_match: break;
    }
}

// Returning 0 leaves the request as it was; any refusal below ends this way.
int evaluate(ci_request_t *req, const request_action *action, void *data, http_request_info *info) {
    const auto *d = static_cast<const url_rewrite_data *>(data);
    log_above(4, "I will apply action %s with regex: %s replace with: %s\n", action->name, d->pattern,
              d->replacement ? d->replacement : "");
    if (!d->replacement || !d->regex)
        return 0;

    const int length = info->url_length;
    // A length outside the service's URL buffer is taken as no URL rather than read.
    if (length < 0 || length >= HTTP_URL_BUFFER)
        return 0;
    const std::string_view url(info->request_url, static_cast<std::size_t>(length));
    // The literal index answers for all lines at once, so most lines skip the RE2 search entirely.
    if (!url_rewrite::may_match(*d, url))
        return 0;
    std::string new_url;
    const url_rewrite::rewrite_result r = url_rewrite::rewrite_url(*d, url, new_url);
    if (r != url_rewrite::rewrite_result::rewritten) {
        log_refusal(r, length);
        return 0;
    }
    // A blank or control byte would split or end the new request line, so such a URL is never
    // given to url_rewrite_set_url.
    if (url_rewrite::has_control_bytes(new_url)) {
        log_above(0, "url_rewrite: rewritten url holds a blank or control byte, not rewritten\n");
        return 0;
    }
    log_above(0, "Rewritten url: %s\n", log_text(new_url).text);
    if (!url_rewrite::url_rewrite_set_url(req, new_url, info->url_from_host))
        return 0;
    // ACTION_FINAL is added only when the line asks a rewrite to end the profile's action list.
    return d->abort_on_rewrite ? (ACTION_URL_REWRITTEN | ACTION_FINAL) : ACTION_URL_REWRITTEN;
}

}  // namespace

extern "C" {

// Exceptions such as a failed allocation must not cross into c-icap's C code; a null result means
// the line is refused.
void *url_rewrite_cfg(const char **argv) {
    try {
        return configure(argv);
    } catch (...) {
        return nullptr;
    }
}

int url_rewrite_evaluate(ci_request_t *req, const struct request_action *action, void *data,
                         struct http_request_info *info) {
    try {
        return evaluate(req, action, data, info);
    } catch (...) {
        return 0;  // the request goes on unchanged
    }
}

// Called for lines that were configured and for lines refused part way, so every field may still
// be null.
void url_rewrite_release(void *data) {
    auto *d = static_cast<url_rewrite_data *>(data);
    if (!d)
        return;
    free(d->pattern);
    d->pattern = nullptr;
    free(d->replacement);
    d->replacement = nullptr;
    // The index entry and the room are taken back before the expression is deleted, as configure
    // counted them only once the regex was set.
    if (d->regex) {
        url_rewrite::literals_remove(*d);
        expressions_room_given -= d->room;
        lines_short_of_room -= d->short_of_room;
        --lines;
    }
    delete d->regex;
    d->regex = nullptr;
    free(d);
}

const struct request_action url_rewrite_action = {
    "url-rewrite", "REWRITTEN", url_rewrite_evaluate, url_rewrite_cfg, url_rewrite_release,
};

static int url_rewrite_init(struct ci_server_conf *) {
    log_above(1, "Registering action 'url_rewrite':%s\n", url_rewrite_action.name);
    // Adding to a registry that does not exist yet creates it; the service then takes it over.
    if (ci_registry_get_id(URL_CATEGORY_ACTIONS_REGISTRY) < 0)
        log_above(0, "url_rewrite: rewrite_action_mod is loaded before the url_category service: "
                     "its Service line should come before this Module line\n");
    // The service finds the action by this name, "url-rewrite".
    ci_registry_add_item(URL_CATEGORY_ACTIONS_REGISTRY, url_rewrite_action.name, &url_rewrite_action);
    return 1;
}

// Once the configuration has been read, when c-icap's server log is open.
static int url_rewrite_post_init(struct ci_server_conf *) {
    try {
        // Runs once every Profile line has been configured; when the index cannot be built, the
        // lines stay unindexed and may_match lets each one be searched.
        url_rewrite::literals_build();
    } catch (...) {
        log_above(0, "url_rewrite: out of memory indexing the lines' literals: every line is searched\n");
    }
    if (lines_short_of_room)
        log_above(0,
                  "url_rewrite: %d of the %d url-rewrite lines get less room for DFA states than their expressions"
                  " can use (all lines may take %s): they are matched more slowly on long URLs\n",
                  lines_short_of_room, lines, linear_regex::mib(url_rewrite::expressions_room).c_str());
    return 1;
}

static void url_rewrite_close() {}

// The module reads no directives of its own; the table holds only the null entry that ends it.
static struct ci_conf_entry url_rewrite_conf_table[] = {
    {nullptr, nullptr, nullptr, nullptr},
};

CI_DECLARE_MOD_DATA common_module_t module = {
    "rewrite_action_mod", url_rewrite_init, url_rewrite_post_init, url_rewrite_close, url_rewrite_conf_table,
};

}  // extern "C"
