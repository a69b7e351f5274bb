// regex_table.cc - the service's own regex: tables: the file read as c-icap reads it, the
// expressions compiled by linear_regex into sets and windows, the room for DFA states shared
// out, and the search in file order with what a walk's earlier keys tell about its later
// ones (regex_table.h).
#include "regex_table.h"

#include "linear_regex.h"
#include "literal_index.h"
#include "pattern_shape.h"
#include "service_log.h"
#include "table_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

namespace {

struct entry {
    std::string word;  // the key as written, for messages
    std::unique_ptr<linear_regex::expression> expression;
    bool has_values = false;
    std::vector<std::string> values;
    std::vector<char *> value_list;  // null-terminated, into values
};

}  // namespace

// What one set member stands for: an entry, its relaxed form, or both (one form).
struct set_member {
    size_t entry;
    bool match;
    bool relaxed;
};

struct scan_set {
    std::unique_ptr<linear_regex::expression_set> set;
    std::vector<set_member> members;
};

struct regex_table {
    std::string spec;  // the definition it was opened from, which lines share
    std::string path;
    int users = 1;
    std::vector<entry> entries;
    std::vector<scan_set> all;                       // every entry that is not windowed, and the relaxed forms
    std::vector<scan_set> before_start;              // of those, the ones that look before their start
    bool before_is_all = false;                      // the two hold the same members: `all` serves both
    linear_regex::literal_index index;               // the literals of the entries sets leave to it (below)
    size_t indexed = 0;                              // entries found by the index
    size_t located_before = 0, located_rest = 0;     // the most any located entry reaches (bounded ones)
    size_t gated_before = 0;                         // the most a before-gated entry reaches before its literal
    bool anchored_located = false;                   // some begin where the text does
    std::vector<size_t> windows;                     // windowed entries split at a literal (their windows answer)
    std::unordered_map<size_t, uint32_t> window_of;  // entry: its place in `windows`
    bool indexed_windows = false;                    // some find their literal's places in the index
    size_t window_before = 0, window_rest = 0;       // the most those reach
    std::vector<size_t> alone;                       // windowed entries searched whole
    std::vector<size_t> asked_at_cuts;               // entries that look past their end without a relaxed form in a set
    std::unique_ptr<linear_regex::program_pool> pool;
    mutable std::atomic<bool> fallback_logged{false};
    const std::vector<scan_set> &before_scan() const { return before_is_all ? all : before_start; }
};

using linear_regex::mib;

namespace {

// The tables open now, for the room they share.
std::vector<regex_table *> open_tables;

// The members of the table's sets as the file is read: every entry that is not windowed,
// and the relaxed form of each that looks past its end (one member when the two forms are
// the same); and those that look before their start once more, for their own sets.  A set
// takes members while what they cost it stays within linear_regex::set_cost.
struct set_forms {
    struct chunk {
        std::vector<linear_regex::expression_set::member> forms;
        std::vector<set_member> members;
        size_t cost = 0;
    };
    std::vector<chunk> all, before_start;
    size_t before_members = 0, all_members = 0;
    static void add(std::vector<chunk> &chunks, const set_member &m, const std::string &form, int size, size_t cost)
    {
        if (chunks.empty() || (!chunks.back().members.empty() && chunks.back().cost + cost > linear_regex::set_cost))
            chunks.emplace_back();
        chunks.back().forms.push_back({form, size});
        chunks.back().members.push_back(m);
        chunks.back().cost += cost;
    }
};

// Found by the index of literals instead of a set (linear_regex.h: index_literals).
bool indexed(const linear_regex::expression &x) { return !x.windowed() && !x.index_literals().empty(); }

void add_to_sets(regex_table &t, size_t i, set_forms &forms)
{
    const linear_regex::expression &x = *t.entries[i].expression;
    if (x.looks_past_its_end() && x.relaxed_form().empty() && !(x.windowed() && x.split()) && !x.located())
        t.asked_at_cuts.push_back(i);
    if (indexed(x)) {
        // Found where one of its literals occurs: each of its matches holds one, and so does
        // each of its relaxed form's.
        for (const std::string &l : x.index_literals())
            t.index.add(l, static_cast<uint32_t>(i), x.index_fold());
        ++t.indexed;
        if (x.located()) {
            if (x.located_before() != linear_regex::unbounded)
                t.located_before = std::max(t.located_before, x.located_before());
            else
                t.anchored_located = true;
            t.located_rest = std::max(t.located_rest, x.located_rest());
        }
        if (x.before_gated())
            t.gated_before = std::max(t.gated_before, x.before_max());
        return;
    }
    if (x.windowed()) {
        if (x.split()) {
            // Its literal's places come from the index when it is plain text.
            t.window_of[i] = static_cast<uint32_t>(t.windows.size());
            t.windows.push_back(i);
            for (const std::string &l : x.window_literals())
                t.index.add(l, static_cast<uint32_t>(i), x.index_fold());
            if (!x.window_literals().empty()) {
                t.indexed_windows = true;
                t.window_before = std::max(t.window_before, x.before_max());
                t.window_rest = std::max(t.window_rest, x.rest_max());
            }
            return;
        }
        t.alone.push_back(i);
        return;
    }
    const bool one_form = x.relaxed_set_form() == x.set_form();
    for (const bool before : {false, true}) {
        if (before && !x.looks_before_its_start())
            continue;
        auto &chunks = before ? forms.before_start : forms.all;
        size_t &count = before ? forms.before_members : forms.all_members;
        set_forms::add(chunks, {i, true, one_form}, x.set_form(), x.program_size(), x.set_cost());
        ++count;
        if (!x.relaxed_form().empty() && !one_form) {
            set_forms::add(chunks, {i, false, true}, x.relaxed_set_form(), x.relaxed_program_size(), x.set_cost());
            ++count;
        }
    }
}

bool compile_sets(std::vector<scan_set> &sets, std::vector<set_forms::chunk> &chunks, linear_regex::program_pool &pool,
                  std::string *error)
{
    for (set_forms::chunk &c : chunks) {
        scan_set s;
        s.set = linear_regex::expression_set::compile(c.forms, pool, error);
        if (!s.set)
            return false;
        s.members = std::move(c.members);
        sets.push_back(std::move(s));
    }
    return true;
}

// One entry of the file, its programs in `pool`, its set members in `forms`; false
// (logged) when it fails the table.
bool read_entry(regex_table &t, const table_file_entry &line, linear_regex::program_pool &pool, set_forms &forms)
{
    entry e;
    e.word.assign(line.key);
    const auto parsed = linear_regex::parse(e.word);
    // A ":" inside the pattern ended the key: what is left of the expression is none, or
    // ends in the "(?" of "(?:" (which would read as flags).
    const bool cut = line.has_values && e.word.starts_with("/") && (!parsed || e.word.ends_with("(?"));
    if (!parsed || cut) {
        log_above(0,
                  "srv_url_category: Error loading regex table %s: line %d: %s is not an expression"
                  " /PATTERN/FLAGS%s%s%s\n",
                  t.path.c_str(), line.line, e.word.c_str(), cut ? " (" : "", cut ? linear_regex::colon_hint : "",
                  cut ? ")" : "");
        return false;
    }
    std::string error;
    e.expression = linear_regex::expression::compile(*parsed, pool, linear_regex::use::table, &error);
    if (!e.expression) {
        log_above(0, "srv_url_category: Error parsing regex expression in regex table %s: line %d: %s: %s\n",
                  t.path.c_str(), line.line, e.word.c_str(), error.c_str());
        return false;
    }
    if (line.has_values) {
        e.has_values = true;
        e.values = table_file_values(line.values);
    }
    t.entries.push_back(std::move(e));
    add_to_sets(t, t.entries.size() - 1, forms);
    return true;
}

// What regex_search::seen holds per entry: matched in the first key of the search, its
// relaxed form did, and the same in the current host suffix (for entries that look before
// their start, whose matches a suffix does not inherit).  Entries with a bit are listed in
// regex_search::marked.
constexpr unsigned char in_text = 1, relaxed_in_text = 2, in_suffix = 4, relaxed_in_suffix = 8;
// For a located entry: asked in the first key (its answer is in located_hits).
constexpr unsigned char located_asked = 16;

void mark(regex_search &state, size_t i, unsigned char bits)
{
    if (!state.seen[i])
        state.marked.push_back(i);
    state.seen[i] |= bits;
}

void scan(const regex_table &t, const std::vector<scan_set> &sets, std::string_view text, regex_search &state,
          unsigned char match_bit, unsigned char relaxed_bit)
{
    const auto bits = [&](const set_member &m) {
        return static_cast<unsigned char>((m.match ? match_bit : 0) | (m.relaxed ? relaxed_bit : 0));
    };
    for (const scan_set &s : sets) {
        if (s.set->candidates(text, state.candidates)) {
            for (const int k : state.candidates) {
                const set_member &m = s.members[static_cast<size_t>(k)];
                mark(state, m.entry, bits(m));
            }
            continue;
        }
        if (!t.fallback_logged.exchange(true, std::memory_order_relaxed))
            log_above(4,
                      "srv_url_category: regex table %s: a set ran out of memory on a key of %zu characters;"
                      " its expressions are asked one by one\n",
                      t.path.c_str(), text.size());
        for (const set_member &m : s.members)
            mark(state, m.entry, bits(m));
    }
}

// What regex_search::window_seen holds per windowed entry.
constexpr unsigned char window_missed = 1, window_matched = 2;

void begin_text(const regex_table &t, regex_search &state, const char *key, size_t length)
{
    const std::string_view text(key, length);
    state.text = key;
    state.text_length = length;
    state.suffix = 0;
    state.seen.assign(t.entries.size(), 0);
    state.marked.clear();
    state.relaxed_end.clear();
    state.end_misses.clear();
    state.near_start.clear();
    state.near_end.clear();
    scan(t, t.all, text, state, in_text | in_suffix, relaxed_in_text | relaxed_in_suffix);
    state.literal_last.clear();
    state.places.clear();
    state.located_hits.clear();
    state.suffix_hits.clear();
    state.window_places.clear();
    state.gated_misses.clear();
    t.index.search(text, [&](uint32_t i, size_t at, size_t length) {
        const linear_regex::expression &x = *t.entries[i].expression;
        if (x.located() || x.windowed()) {
            (x.located() ? state.places : state.window_places)
                .push_back({i, static_cast<uint32_t>(at), static_cast<uint32_t>(at + length)});
            return;
        }
        // No match begins with this place when what comes before does not match there; a
        // host suffix that begins within that part's reach reads it again.
        if (x.before_gated() && !x.before_matches(text, 0, at)) {
            if (x.looks_before_its_start())
                state.gated_misses.push_back({i, static_cast<uint32_t>(at), static_cast<uint32_t>(at + length)});
            return;
        }
        mark(state, i, in_text | in_suffix | (x.relaxed_form().empty() ? 0 : relaxed_in_text | relaxed_in_suffix));
        // Where its last literal begins tells the host suffixes that still hold one.
        if (x.looks_before_its_start()) {
            auto [last, fresh] = state.literal_last.emplace(i, at);
            if (!fresh)
                last->second = std::max(last->second, at);
        }
    });
    // A located entry with places in the first key: whether it matches there.
    const auto by_start = [](const regex_search::place &a, const regex_search::place &b) { return a.start < b.start; };
    std::sort(state.places.begin(), state.places.end(), by_start);
    std::sort(state.window_places.begin(), state.window_places.end(), by_start);
    std::sort(state.gated_misses.begin(), state.gated_misses.end(), by_start);
    for (const regex_search::place &p : state.places)
        if (!(state.seen[p.expression] & located_asked)) {
            mark(state, p.expression, located_asked);
            if (t.entries[p.expression].expression->matches(text))
                state.located_hits.push_back(p.expression);
        }
    for (const size_t i : t.alone)
        if (t.entries[i].expression->matches(text))
            mark(state, i, in_text | in_suffix);
    // A windowed entry matches where one of its literal's places passes both parts.
    state.window_seen.assign(t.windows.size(), window_missed);
    for (const regex_search::place &p : state.window_places) {
        unsigned char &seen = state.window_seen[t.window_of.at(p.expression)];
        const linear_regex::expression &x = *t.entries[p.expression].expression;
        // The rest first: anchored at the place, it fails at once at most places.
        if (seen == window_missed && x.rest_matches(text, 0, p.start, length) && x.before_matches(text, 0, p.start))
            seen = window_matched;
    }
    for (size_t w = 0; w < t.windows.size(); ++w) {
        const linear_regex::expression &x = *t.entries[t.windows[w]].expression;
        if (x.window_literals().empty() && x.matches(text))
            state.window_seen[w] = window_matched;
    }
}

// Calls f(w, place) for each place in [from, to) of the literal of each windowed entry that
// did not match the first key (placed before: from the index), and its reach before the
// literal (or after it) as `reach(x)`: only places within that reach of `edge` count.
template <typename Reach, typename F>
void missed_window_places(const regex_table &t, const regex_search &state, std::string_view text, size_t edge,
                          bool before_edge, Reach reach, F f)
{
    if (t.indexed_windows) {
        const size_t most = before_edge ? t.window_rest : t.window_before;
        const size_t from = before_edge ? (edge > most ? edge - most : 0) : edge;
        const size_t to = before_edge ? edge : edge + most + 1;
        const auto first = std::lower_bound(state.window_places.begin(), state.window_places.end(), from,
                                            [](const regex_search::place &p, size_t at) { return p.start < at; });
        for (auto p = first; p != state.window_places.end() && p->start < to; ++p) {
            const uint32_t w = t.window_of.at(p->expression);
            const linear_regex::expression &x = *t.entries[p->expression].expression;
            if (state.window_seen[w] == window_missed &&
                (before_edge ? edge - p->start <= reach(x) : p->start - edge <= reach(x)))
                f(w, p->start);
        }
    }
    for (size_t w = 0; w < t.windows.size(); ++w) {
        const linear_regex::expression &x = *t.entries[t.windows[w]].expression;
        if (state.window_seen[w] != window_missed || !x.window_literals().empty())
            continue;
        const size_t from = before_edge ? (edge > reach(x) ? edge - reach(x) : 0) : edge;
        const size_t to = before_edge ? edge : edge + reach(x) + 1;
        for (size_t at = from; x.next_literal(text, at, to, at); ++at)
            f(static_cast<uint32_t>(w), at);
    }
}

// The places of each windowed entry's literal within reach of the host suffix's start whose
// window the suffix cuts, and where what comes before the literal still matches.
void near_start_of(const regex_table &t, regex_search &state, size_t start)
{
    state.near_start.clear();
    const std::string_view text(state.text, state.text_length);
    missed_window_places(
        t, state, text, start, false, [](const linear_regex::expression &x) { return x.before_max(); },
        [&](uint32_t w, size_t at) {
            if (t.entries[t.windows[w]].expression->before_matches(text, start, at))
                state.near_start.emplace_back(w, at);
        });
}

void begin_suffix(const regex_table &t, regex_search &state, size_t start)
{
    const std::string_view text(state.text + start, state.text_length - start);
    state.suffix = start;
    for (const size_t i : state.marked) {
        state.seen[i] &= static_cast<unsigned char>(~(in_suffix | relaxed_in_suffix));
        if (t.entries[i].expression->looks_before_its_start())
            state.relaxed_end.erase(i);
    }
    scan(t, t.before_scan(), text, state, in_suffix, relaxed_in_suffix);
    // An entry found by its literal, and its relaxed form if it has one, matches in the suffix.
    const auto found_in_suffix = [&](size_t i) {
        mark(state, i, in_suffix | (t.entries[i].expression->relaxed_form().empty() ? 0 : relaxed_in_suffix));
    };
    for (const auto &[i, last] : state.literal_last)
        if (last >= start)
            found_in_suffix(i);
    // A place where what comes before did not match the first key may match here, where
    // the text begins within that part's reach.
    const std::string_view whole(state.text, state.text_length);
    for (auto p = std::lower_bound(state.gated_misses.begin(), state.gated_misses.end(), start,
                                   [](const regex_search::place &m, size_t at) { return m.start < at; });
         p != state.gated_misses.end() && p->start <= start + t.gated_before + 1; ++p) {
        const linear_regex::expression &x = *t.entries[p->expression].expression;
        if (p->start - start <= x.before_max() + 1 && x.before_matches(whole, start, p->start))
            found_in_suffix(p->expression);
    }
    for (const size_t i : t.alone)
        if (t.entries[i].expression->looks_before_its_start() && t.entries[i].expression->matches(text))
            mark(state, i, in_suffix);
    near_start_of(t, state, start);
}

// The places of each windowed entry's literal within reach of `cut` whose window the cut
// cuts, where the literal and the rest match up to the cut and what comes before matches as
// in the first key (which is what it reads in a host suffix from beyond the suffix's reach
// of its start; a place within that reach is near_start's).
const std::vector<std::pair<uint32_t, size_t>> &near_end_of(const regex_table &t, regex_search &state, size_t cut)
{
    const auto known = state.near_end.find(cut);
    if (known != state.near_end.end())
        return known->second;
    std::vector<std::pair<uint32_t, size_t>> &places = state.near_end[cut];
    // The walk has cut the text here: nothing past it is read.
    const std::string_view text(state.text, cut);
    missed_window_places(
        t, state, text, cut, true, [](const linear_regex::expression &x) { return x.rest_max(); },
        [&](uint32_t w, size_t at) {
            const linear_regex::expression &x = *t.entries[t.windows[w]].expression;
            if (x.rest_matches(text, 0, at, cut) && x.before_matches(text, 0, at))
                places.emplace_back(w, at);
        });
    return places;
}

// The windowed entries that match text[suffix, cut), appended to `order`.
void window_answers(const regex_table &t, regex_search &state, size_t cut, std::vector<int> &order)
{
    const size_t start = state.suffix;
    const std::string_view text(state.text, cut);
    const bool first_key = start == 0 && cut == state.text_length;
    const size_t before = order.size();
    for (size_t w = 0; w < t.windows.size(); ++w) {
        const size_t i = t.windows[w];
        if (state.window_seen[w] == window_matched &&
            (first_key || t.entries[i].expression->matches(text.substr(start))))
            order.push_back(static_cast<int>(i));
    }
    if (first_key)
        return;
    for (const auto &[w, at] : state.near_start)
        if (at < cut && t.entries[t.windows[w]].expression->rest_matches(text, start, at, cut))
            order.push_back(static_cast<int>(t.windows[w]));
    if (cut < state.text_length)
        for (const auto &[w, at] : near_end_of(t, state, cut))
            if (at >= start && (start == 0 || at - start > t.entries[t.windows[w]].expression->before_max()))
                order.push_back(static_cast<int>(t.windows[w]));
    std::sort(order.begin() + static_cast<std::ptrdiff_t>(before), order.end());
    order.erase(std::unique(order.begin() + static_cast<std::ptrdiff_t>(before), order.end()), order.end());
}

// The located entries that match text[suffix, cut), appended to `order`.  One that did not
// match the first key matches a shorter key only with a match that begins at its start or
// ends at its end (any other has the same text around it in the first key): one that holds a
// literal place within the entry's reach of the start or of the end.  Every match of one that
// begins where the text does begins at the start: it is asked once in each host suffix's
// first key, and after that at the cuts' ends.
void located_answers(const regex_table &t, regex_search &state, size_t cut, std::vector<int> &order)
{
    const size_t start = state.suffix;
    const std::string_view text(state.text, cut);
    const bool first_key = start == 0 && cut == state.text_length;
    const size_t before = order.size();
    for (const size_t i : state.located_hits)
        if (first_key || t.entries[i].expression->matches(text.substr(start)))
            order.push_back(static_cast<int>(i));
    if (first_key || state.places.empty())
        return;
    const auto ask = [&](const regex_search::place &p) {
        if (p.start < start || p.end > cut ||
            std::find(state.located_hits.begin(), state.located_hits.end(), static_cast<size_t>(p.expression)) !=
                state.located_hits.end())
            return;
        const linear_regex::expression &x = *t.entries[p.expression].expression;
        const bool near_start =
            start > 0 && x.located_before() != linear_regex::unbounded && p.start - start <= x.located_before();
        const bool near_end = cut < state.text_length && cut - p.start <= x.located_rest();
        if ((near_start || near_end) &&
            x.matches_within(text, start, cut, std::max(start, p.start - std::min<size_t>(p.start, x.located_before())),
                             std::min<size_t>(cut, p.start + x.located_rest())))
            order.push_back(static_cast<int>(p.expression));
    };
    const auto by_start = [](const regex_search::place &p, size_t at) { return p.start < at; };
    const auto near_start_from = std::lower_bound(state.places.begin(), state.places.end(), start, by_start);
    const auto near_start_to =
        start > 0 ? std::lower_bound(near_start_from, state.places.end(), start + t.located_before + 1, by_start)
                  : near_start_from;
    for (auto p = near_start_from; p != near_start_to; ++p)
        ask(*p);
    if (start > 0 && t.anchored_located) {
        if (cut == state.text_length) {
            std::vector<size_t> asked;
            state.suffix_hits.clear();
            for (auto p = near_start_from; p != state.places.end(); ++p) {
                const linear_regex::expression &x = *t.entries[p->expression].expression;
                if (x.located_before() != linear_regex::unbounded ||
                    std::find(asked.begin(), asked.end(), p->expression) != asked.end() ||
                    std::find(state.located_hits.begin(), state.located_hits.end(), p->expression) !=
                        state.located_hits.end())
                    continue;
                asked.push_back(p->expression);
                if (x.matches_within(text, start, cut, start, cut)) {
                    order.push_back(static_cast<int>(p->expression));
                    state.suffix_hits.push_back(p->expression);
                }
            }
        } else {
            // One that matched the host suffix's first key is asked its cuts whole.
            for (const size_t i : state.suffix_hits)
                if (t.entries[i].expression->matches(text.substr(start)))
                    order.push_back(static_cast<int>(i));
        }
    }
    if (cut < state.text_length)
        for (auto p = std::lower_bound(near_start_to, state.places.end(),
                                       cut > t.located_rest ? cut - t.located_rest : 0, by_start);
             p != state.places.end() && p->start < cut; ++p)
            ask(*p);
    std::sort(order.begin() + static_cast<std::ptrdiff_t>(before), order.end());
    order.erase(std::unique(order.begin() + static_cast<std::ptrdiff_t>(before), order.end()), order.end());
}

// The bit that tells that entry i matched in the current host suffix's first key.
unsigned char match_bit(const regex_table &t, size_t i)
{
    return t.entries[i].expression->looks_before_its_start() ? in_suffix : in_text;
}

// Whether entry i, whose relaxed form matched in the host suffix's first key (or in the
// search's first key, for an entry that does not look before its start), has a match that
// ends at `cut` of the search's first key, where `key` ends.
bool ends_at_cut(const regex_table &t, regex_search &state, size_t i, std::string_view key, size_t cut)
{
    const linear_regex::expression &x = *t.entries[i].expression;
    const bool own_suffix = x.looks_before_its_start();
    if (!(state.seen[i] & (own_suffix ? relaxed_in_suffix : relaxed_in_text)))
        return false;
    // The earliest end of its relaxed form in the text it matched in, found the first time
    // a cut asks (a walk that ends at its first key never does), in the text up to the cut:
    // the walk cuts the key in place, and the cuts of each host suffix come longest first.
    auto earliest = state.relaxed_end.find(i);
    if (earliest == state.relaxed_end.end() ||
        (earliest->second.end == std::string_view::npos && cut > earliest->second.bound)) {
        const size_t from = own_suffix ? state.suffix : 0;
        const size_t end = x.relaxed_earliest_end(std::string_view(state.text + from, cut - from));
        earliest =
            state.relaxed_end.insert_or_assign(i, relaxed_end_of{end == std::string_view::npos ? end : from + end, cut})
                .first;
    }
    if (earliest->second.end > cut)
        return false;
    const uint64_t memo = static_cast<uint64_t>(cut) * t.entries.size() + i;
    if (!own_suffix) {
        const auto known = state.end_misses.find(memo);
        if (known != state.end_misses.end() && state.suffix >= known->second)
            return false;
    }
    if (x.may_end_at_end(key))
        return true;
    // No match ends at this cut of a longer key: none does in a shorter one.
    if (!own_suffix)
        state.end_misses.emplace(memo, state.suffix);
    return false;
}

// The first of the candidates (ascending entry indices) that answers; `missed`: how many
// of them were asked before it (all of them on a miss) and did not.  A windowed entry split
// at a literal is a candidate only where its windows matched.
int first_answer(const regex_table &t, std::string_view key, const std::vector<int> &order, char ***values,
                 size_t &missed)
{
    for (missed = 0; missed < order.size(); ++missed) {
        const entry &e = t.entries[static_cast<size_t>(order[missed])];
        const linear_regex::expression &x = *e.expression;
        if ((x.windowed() && x.split()) || x.located() || x.first_not_empty(key)) {
            if (e.has_values)
                *values = const_cast<char **>(e.value_list.data());
            return 1;
        }
    }
    return 0;
}

// The room a table may take when `tables` others share the room of all with it and take
// `taken` of it; a table that can use less gets that.
int64_t room_for(const regex_table &t, int64_t left, size_t tables)
{
    const int64_t share = tables ? left / static_cast<int64_t>(tables) : left;
    return std::min({t.pool->wanted(), REGEX_TABLE_ROOM, std::max<int64_t>(share, 0)});
}

void log_short_of_room(const regex_table &t, bool split_helps)
{
    const linear_regex::program_pool &pool = *t.pool;
    if (!pool.short_of_room())
        return;
    log_above(0,
              "srv_url_category: regex table %s: %zu expressions in %zu programs need %s to compile and could use %s"
              " more for DFA states; they get %s (a table may take %s, all regex tables %s), so %zu programs%s are"
              " searched without all the room they can use, more slowly where a key asks them%s\n",
              t.path.c_str(), t.entries.size(), pool.size(), mib(pool.least()).c_str(), mib(pool.wanted()).c_str(),
              mib(pool.room()).c_str(), mib(REGEX_TABLE_ROOM).c_str(), mib(REGEX_TABLES_ROOM).c_str(),
              pool.short_of_room(), pool.sets_short_of_room() ? " (sets among them)" : "",
              split_helps ? ": a table split in several gets room for each part; plain sites and URLs are best listed"
                            " in a hash: table"
                          : ": plain sites and URLs are best listed in a hash: table");
}

}  // namespace

struct regex_table *regex_table_open(const char *spec, table_file_form *form)
{
    std::string_view path(spec);
    if (path.substr(0, sizeof REGEX_TABLE_PREFIX - 1) == REGEX_TABLE_PREFIX)
        path.remove_prefix(sizeof REGEX_TABLE_PREFIX - 1);
    path = path.substr(0, path.find('{'));
    auto table = std::make_unique<regex_table>();
    table->spec.assign(spec);
    table->path.assign(path);
    table->pool = std::make_unique<linear_regex::program_pool>();

    set_forms forms;
    bool refused = false;
    errno = 0;
    const bool read = table_file_read(
        table->path.c_str(),
        [&](const table_file_entry &line) {
            refused = !read_entry(*table, line, *table->pool, forms);
            return !refused;
        },
        form);
    if (form && !form->fits())
        return nullptr;
    if (!read && !refused) {
        log_above(0, "srv_url_category: Error opening regex table %s: %s\n", table->path.c_str(), std::strerror(errno));
        return nullptr;
    }
    if (refused)
        return nullptr;
    std::string error;
    table->before_is_all = forms.before_members == forms.all_members;
    table->index.build();
    if (!compile_sets(table->all, forms.all, *table->pool, &error) ||
        (!table->before_is_all && !compile_sets(table->before_start, forms.before_start, *table->pool, &error))) {
        log_above(0, "srv_url_category: Error loading regex table %s: %s\n", table->path.c_str(), error.c_str());
        return nullptr;
    }
    table->pool->fit(room_for(*table, REGEX_TABLE_ROOM, 1));
    log_above(3,
              "srv_url_category: regex table %s: %zu expressions (%zu found by their literals, %zu in %zu sets, %zu"
              " windowed), %zu programs, %s to compile and %s of room for DFA states (they could use %s)\n",
              table->path.c_str(), table->entries.size(), table->indexed, forms.all_members,
              table->all.size() + table->before_start.size(), table->windows.size() + table->alone.size(),
              table->pool->size(), mib(table->pool->least()).c_str(), mib(table->pool->room()).c_str(),
              mib(table->pool->wanted()).c_str());
    // The lists point into the values, which no longer move.
    for (entry &e : table->entries) {
        if (!e.has_values)
            continue;
        for (std::string &v : e.values)
            e.value_list.push_back(v.data());
        e.value_list.push_back(nullptr);
    }
    open_tables.push_back(table.get());
    return table.release();
}

struct regex_table *regex_table_take(const char *spec)
{
    for (regex_table *t : open_tables)
        if (t->spec == spec) {
            ++t->users;
            return t;
        }
    return nullptr;
}

void regex_table_close(struct regex_table *table)
{
    if (--table->users > 0)
        return;
    open_tables.erase(std::remove(open_tables.begin(), open_tables.end(), table), open_tables.end());
    delete table;
}

void regex_tables_share_room()
{
    // Tables that can use less than an equal part take what they can use; the others share
    // what is left alike.
    std::vector<regex_table *> order(open_tables);
    std::sort(order.begin(), order.end(), [](const regex_table *a, const regex_table *b) {
        return std::min(a->pool->wanted(), REGEX_TABLE_ROOM) < std::min(b->pool->wanted(), REGEX_TABLE_ROOM);
    });
    int64_t left = REGEX_TABLES_ROOM;
    bool all_room_given = false;
    for (size_t k = 0; k < order.size(); ++k) {
        regex_table &t = *order[k];
        const int64_t room = room_for(t, left, order.size() - k);
        all_room_given |= room < std::min(t.pool->wanted(), REGEX_TABLE_ROOM);
        if (room != t.pool->room())
            t.pool->fit(room);
        left -= room;
    }
    for (const regex_table *t : open_tables)
        log_short_of_room(*t, !all_room_given);
}

int64_t regex_table_least(const struct regex_table *table) { return table->pool->least(); }

int64_t regex_table_room(const struct regex_table *table) { return table->pool->room(); }

const char *regex_table_path(const struct regex_table *table) { return table->path.c_str(); }

int regex_table_find_each(const struct regex_table *table, const char *key, size_t length, char ***values)
{
    *values = nullptr;
    const std::string_view subject(key, length);
    for (const entry &e : table->entries) {
        linear_regex::span m;
        if (e.expression->first(subject, m) && m.end > m.start) {
            if (e.has_values)
                *values = const_cast<char **>(e.value_list.data());
            return 1;
        }
    }
    return 0;
}

int regex_table_find(const struct regex_table *table, const char *key, size_t length, struct regex_search &state,
                     bool prefix, char ***values)
{
    *values = nullptr;
    const regex_table &t = *table;
    const std::string_view subject(key, length);
    std::vector<int> &order = state.candidates;
    const bool in_walk = state.text && key >= state.text && key <= state.text + state.text_length;
    if (!prefix) {
        if (in_walk && key > state.text && key + length == state.text + state.text_length)
            begin_suffix(t, state, static_cast<size_t>(key - state.text));
        else
            begin_text(t, state, key, length);
    } else if (!in_walk || key != state.text + state.suffix || length > state.text_length - state.suffix) {
        // Not a cut of this search: asked as a search of its own.
        regex_search alone;
        return regex_table_find(table, key, length, alone, false, values);
    }
    const size_t cut = state.suffix + length;
    const bool whole = !prefix || cut == state.text_length;
    // What matched in the host suffix's first key, and at a cut what may match at its end.
    order.clear();
    for (const size_t i : state.marked)
        if ((state.seen[i] & match_bit(t, i)) ||
            (!whole && t.entries[i].expression->looks_past_its_end() && ends_at_cut(t, state, i, subject, cut)))
            order.push_back(static_cast<int>(i));
    if (!whole)
        for (const size_t i : t.asked_at_cuts)
            if (!(state.seen[i] & match_bit(t, i)) && t.entries[i].expression->may_end_at_end(subject))
                order.push_back(static_cast<int>(i));
    window_answers(t, state, cut, order);
    located_answers(t, state, cut, order);
    std::sort(order.begin(), order.end());
    order.erase(std::unique(order.begin(), order.end()), order.end());
    size_t missed = 0;
    const int hit = first_answer(t, subject, order, values, missed);
    // A set may name expressions that match nowhere (linear_regex.h): one that cannot match
    // empty and missed the host suffix's first key has no match in any key inside it but
    // at the end of a cut, which the relaxed forms answer.
    if (whole)
        for (size_t k = 0; k < missed; ++k) {
            const size_t i = static_cast<size_t>(order[k]);
            const linear_regex::expression &x = *t.entries[i].expression;
            if (!(x.windowed() && x.split()) && !x.located() && !x.may_match_empty())
                state.seen[i] &= static_cast<unsigned char>(~match_bit(t, i));
        }
    return hit;
}
