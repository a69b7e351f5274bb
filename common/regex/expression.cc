// expression.cc - c-icap's "/PATTERN/FLAGS" form read as c-icap reads it and compiled
// with RE2: one expression, its searches, and the set of many scanned in one pass.
#include "linear_regex.h"
#include "pattern_shape.h"

#include <re2/re2.h>
#include <re2/set.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace linear_regex {
namespace {

re2::RE2::Options options(std::int64_t max_mem) {
    re2::RE2::Options o;
    o.set_encoding(re2::RE2::Options::EncodingLatin1);
    o.set_log_errors(false);
    o.set_max_mem(max_mem);
    return o;
}

// The flags as an inline group: "(?imsU)".
std::string inline_flags(const parsed &p) {
    std::string f;
    if (p.ignore_case)
        f += 'i';
    if (p.multi_line)
        f += 'm';
    if (p.dot_all)
        f += 's';
    if (p.ungreedy)
        f += 'U';
    return f.empty() ? f : "(?" + f + ")";
}

// Conservative: any "$" or "^" (even escaped or in a class) and any "\b", "\B", "\z" or
// "\A" counts.
bool may_look(std::string_view pattern, char anchor, char escape) {
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == anchor)
            return true;
        if (pattern[i] == '\\' && i + 1 < pattern.size()) {
            const char c = pattern[i + 1];
            if (c == 'b' || c == 'B' || c == escape)
                return true;
        }
    }
    return false;
}

bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Whether PCRE reads a repeat count at `p` ("{n}", "{n,}", "{n,m}", no blanks inside).
bool pcre_count_at(std::string_view p) {
    std::size_t j = 1;
    const auto digits = [&] {
        const std::size_t start = j;
        while (j < p.size() && std::isdigit(static_cast<unsigned char>(p[j])))
            ++j;
        return j > start;
    };
    if (!digits())
        return false;
    if (j < p.size() && p[j] == ',') {
        ++j;
        digits();
    }
    return j < p.size() && p[j] == '}';
}

// Perl's "x" flag, which RE2 lacks: white space and "#" comments outside classes go;
// escapes ("\ ", "\#"), classes and \Q...\E keep theirs.  A "{" where PCRE reads no repeat
// count (blanks inside "{2, 3}") stays a literal, and "\x" takes only the hex digits that
// follow it at once (none: the NUL character), as PCRE reads them.
std::string without_extended_layout(std::string_view p) {
    std::string out;
    out.reserve(p.size());
    bool in_class = false;
    for (std::size_t i = 0; i < p.size(); ++i) {
        const char c = p[i];
        if (c == '\\' && i + 1 < p.size()) {
            if (p[i + 1] == 'Q') {  // quoted to "\E" or to the end
                const std::size_t e = p.find("\\E", i + 2);
                const std::size_t stop = e == std::string_view::npos ? p.size() : e + 2;
                out.append(p.substr(i, stop - i));
                i = stop - 1;
                continue;
            }
            if (p[i + 1] == 'x') {
                ++i;
                if (i + 1 < p.size() && p[i + 1] == '{') {  // \x{...} as written
                    const std::size_t e = p.find('}', i);
                    const std::size_t stop = e == std::string_view::npos ? p.size() : e + 1;
                    out.push_back('\\');
                    out.append(p.substr(i, stop - i));
                    i = stop - 1;
                    continue;
                }
                std::size_t n = 0;
                while (n < 2 && i + 1 + n < p.size() && is_hex(p[i + 1 + n]))
                    ++n;
                out.append("\\x{").append(n ? p.substr(i + 1, n) : std::string_view("0")).append("}");
                i += n;
                continue;
            }
            out.push_back(c);
            out.push_back(p[++i]);
            continue;
        }
        if (in_class) {
            if (c == '[' && i + 1 < p.size() && p[i + 1] == ':') {  // [:name:]
                const std::size_t e = p.find(":]", i + 2);
                if (e != std::string_view::npos) {
                    out.append(p.substr(i, e + 2 - i));
                    i = e + 1;
                    continue;
                }
            }
            in_class = c != ']';
            out.push_back(c);
            continue;
        }
        if (c == '[') {
            in_class = true;
            out.push_back(c);
            // A "]" first in the class (after an optional "^") is a member.
            if (i + 1 < p.size() && p[i + 1] == '^')
                out.push_back(p[++i]);
            if (i + 1 < p.size() && p[i + 1] == ']')
                out.push_back(p[++i]);
            continue;
        }
        if (c == '#') {
            while (i + 1 < p.size() && p[i + 1] != '\n')
                ++i;
            continue;
        }
        if (c == '{') {
            if (pcre_count_at(p.substr(i))) {
                const std::size_t e = p.find('}', i);
                out.append(p.substr(i, e + 1 - i));
                i = e;
            } else {
                out.append("\\{");
            }
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v')
            continue;
        out.push_back(c);
    }
    return out;
}

// Hints for constructs RE2 names exactly.
struct exact_hint {
    std::string_view arg;
    const char *hint;
};
constexpr exact_hint exact_hints[] = {
    {"\\Z", "\\Z is not supported: write \\z"},
    {"\\e", "write \\x1b for the escape character"},
    {"\\c", "write \\xHH for a control character"},
    {"\\h", "write a class such as [ \\t] for horizontal space"},
    {"\\H", "write a class such as [^ \\t] for no horizontal space"},
    {"\\R", "write (\\r\\n|\\n|\\r) for a line break"},
    {"\\K", "\\K is not supported"},
    {"\\G", "\\G is not supported"},
    {"(?=", "look-ahead is not supported"},
    {"(?!", "look-ahead is not supported"},
    {"(?>", "atomic groups are not supported"},
    {"(?(", "conditionals are not supported"},
    {"(?#", "comments (?#...) are not supported"},
};

// The hint for what RE2 refused in `pattern`, naming only the construct found.
std::string hint(const re2::RE2 &re, std::string_view pattern) {
    const std::string &arg = re.error_arg();
    for (const exact_hint &h : exact_hints)
        if (arg == h.arg &&
            (re.error_code() == re2::RE2::ErrorBadEscape || re.error_code() == re2::RE2::ErrorBadPerlOp))
            return h.hint;
    const std::size_t at = pattern.find(arg);
    const char next =
        at != std::string_view::npos && at + arg.size() < pattern.size() ? pattern[at + arg.size()] : '\0';
    switch (re.error_code()) {
    case re2::RE2::ErrorBadEscape:
        return arg.size() == 2 && arg[1] >= '1' && arg[1] <= '9' ? "back-references are not supported" : "";
    case re2::RE2::ErrorBadPerlOp:
        // "(?\x3a" for "(?:", "(?i\x3a" for "(?i:"
        if (arg.size() >= 3 && arg.compare(0, 2, "(?") == 0 && arg.back() == '\\')
            return colon_hint;
        if (arg == "(?<")
            return next == '=' || next == '!' ? "look-behind is not supported" : "write named groups (?P<name>...)";
        if (arg == "(?P")
            return pattern.find("(?P=") != std::string_view::npos ? "back-references are not supported"
                                                                  : "recursion is not supported";
        if (arg.size() == 3 && (arg[2] == 'R' || arg[2] == '&' || arg[2] == '+' || arg[2] == '-' ||
                                std::isdigit(static_cast<unsigned char>(arg[2]))))
            return "recursion is not supported";
        if (arg.size() == 3 && std::isalpha(static_cast<unsigned char>(arg[2])))
            return std::string("the flag ") + arg[2] + " is not taken inside the pattern: write flags after the last /";
        return "";
    case re2::RE2::ErrorRepeatOp:
        return arg.size() >= 2 && arg.back() == '+' ? "possessive quantifiers are not supported" : "";
    case re2::RE2::ErrorRepeatSize: {
        const pattern_shape s = shape_of(pattern, false);
        if (s.understood && s.largest_repeat <= 1000 && s.repeat_product > 1000)
            return "nested repeats multiply to " + std::to_string(s.repeat_product) + ", over the limit of 1000";
        return "";
    }
    case re2::RE2::ErrorPatternTooLarge:
        return "over the memory budget of " + std::to_string(expression_max_mem >> 20) + " MiB";
    default: return "";
    }
}

std::string reason(const re2::RE2 &re, std::string_view pattern) {
    const std::string h = hint(re, pattern);
    return h.empty() ? re.error() : re.error() + " (" + h + ")";
}

}  // namespace

std::optional<parsed> parse(std::string_view word) {
    if (word.empty() || word.front() != '/')
        return std::nullopt;
    const std::size_t last = word.rfind('/');
    if (last == 0)
        return std::nullopt;
    parsed p;
    p.pattern.assign(word.substr(1, last - 1));
    for (const char c : word.substr(last + 1)) {
        switch (c) {
        case 'i': p.ignore_case = true; break;
        case 'm': p.multi_line = true; break;
        case 's': p.dot_all = true; break;
        case 'x': p.extended = true; break;
        case 'A': p.anchored = true; break;
        case 'U': p.ungreedy = true; break;
        case 'g': p.all = true; break;
        default: break;
        }
    }
    return p;
}

// One distinct pattern of a pool: compiled first within expression_max_mem (which tells
// whether it compiles and how large its program is), then again within its budget.
struct program_pool::program {
    explicit program(std::string p)
        : pattern(std::move(p)), re(std::make_unique<re2::RE2>(pattern, options(expression_max_mem))),
          size(re->ok() ? re->ProgramSize() : 0) {}
    std::string pattern;
    std::unique_ptr<re2::RE2> re;
    int size;
    std::int64_t least = 0, most = 0, budget = 0;
};

// A set's forms, compiled by fit().
struct program_pool::set_program {
    std::vector<std::string> forms;
    std::int64_t size = 0;   // the instructions of its members' programs
    std::size_t length = 0;  // of its forms
    std::unique_ptr<re2::RE2::Set> set;
    std::int64_t least = 0, most = 0, budget = 0;
};

namespace {

// What a program takes beside RE2's max_mem: the RE2 object and its parsed pattern.
std::int64_t overhead_of(std::size_t pattern_length) { return 1024 + 16 * static_cast<std::int64_t>(pattern_length); }

// The budgets of a program of `size` instructions.  The least compiles it both ways (RE2
// gives two thirds of max_mem to the forward program and its two DFAs, a third to the
// reverse one); the most gives its DFAs room for the states of hostile texts: measured,
// a counter such as x[a-z]{1,900} (1,804 instructions) needs 1.1 MB for its reverse DFA
// not to fall back on the NFA, a keyword window (120) 93 KB, a short pattern about 20 KB.
std::int64_t least_of(std::int64_t size) { return (8 << 10) + 48 * size; }
std::int64_t most_of(std::int64_t size) {
    return std::max(least_of(size), std::min<std::int64_t>(expression_max_mem, (16 << 10) + 800 * size));
}
// The same for a set whose members' programs have `size` instructions in all: a set
// compiles only if its DFA can start; measured, 200 lines "(^|\.)domainN\." (3,490
// instructions) scan at full speed from 600 KB on.
std::int64_t set_least_of(std::int64_t size) { return (64 << 10) + 96 * size; }
std::int64_t set_most_of(std::int64_t size) { return (256 << 10) + 512 * size; }

const re2::RE2 &re_of(const std::shared_ptr<program_pool::program> &p) { return *p->re; }

re2::StringPiece piece_of(std::string_view s) { return re2::StringPiece(s.data() ? s.data() : "", s.size()); }

}  // namespace

std::string mib(std::int64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1 << 20));
    return text;
}

program_pool::program_pool() = default;
program_pool::~program_pool() = default;

std::size_t program_pool::size() const { return programs_.size() + sets_.size(); }

std::shared_ptr<program_pool::program> program_pool::add(const std::string &pattern,
                                                         std::shared_ptr<program> compiled) {
    if (const auto known = by_pattern_.find(pattern); known != by_pattern_.end())
        return known->second;
    auto p = compiled ? std::move(compiled) : std::make_shared<program>(pattern);
    if (!p->re->ok())
        return nullptr;
    const std::int64_t overhead = overhead_of(pattern.size());
    p->least = overhead + least_of(p->size);
    p->most = overhead + most_of(p->size);
    p->budget = overhead + expression_max_mem;
    least_ += p->least;
    most_ += p->most;
    by_pattern_.emplace(pattern, p);
    programs_.push_back(p);
    return p;
}

void program_pool::add(const std::shared_ptr<set_program> &set) {
    set->least = expression_set::least(set->size, set->length);
    set->most = overhead_of(set->length) + set_most_of(set->size);
    least_ += set->least;
    most_ += set->most;
    sets_.push_back(set);
}

bool program_pool::fit(std::int64_t limit, std::string *error) {
    if (least_ > limit) {
        if (error)
            *error = "the expressions need at least " + mib(least_) + ", over the memory budget of " + mib(limit);
        return false;
    }
    // Each gets its least and the same share of its room above that.
    const double share =
        most_ <= limit ? 1.0 : static_cast<double>(limit - least_) / static_cast<double>(most_ - least_);
    const auto fitted = [share](std::int64_t least, std::int64_t most) {
        return least + static_cast<std::int64_t>(share * static_cast<double>(most - least));
    };
    budget_ = 0;
    for (const auto &p : programs_) {
        const std::int64_t budget = fitted(p->least, p->most);
        if (budget != p->budget) {
            auto re = std::make_unique<re2::RE2>(p->pattern, options(budget - overhead_of(p->pattern.size())));
            if (!re->ok()) {
                if (error)
                    *error = "the expression " + p->pattern + " does not compile within " + mib(budget);
                return false;
            }
            p->re = std::move(re);
            p->budget = budget;
        }
        budget_ += p->budget;
    }
    for (const auto &s : sets_) {
        s->budget = fitted(s->least, s->most);
        s->set = std::make_unique<re2::RE2::Set>(options(s->budget - overhead_of(s->length)), re2::RE2::UNANCHORED);
        for (const std::string &f : s->forms)
            s->set->Add(f, nullptr);
        if (!s->set->Compile()) {
            s->set.reset();
            if (error)
                *error = "the " + std::to_string(s->forms.size()) + " expressions do not fit the memory budget of " +
                         mib(s->budget);
            return false;
        }
        budget_ += s->budget;
    }
    return true;
}

struct expression::impl {
    // The whole pattern (null for a windowed expression whose windows answer: see plain()).
    std::shared_ptr<program_pool::program> re;
    std::string pattern;  // the whole pattern, its flags inside
    int size = 0;         // of its program
    // "(?:PATTERN)\z" for expressions that look past their end (the whole pattern when it
    // ends with "$" or "\z"), and the relaxed form.
    std::shared_ptr<program_pool::program> at_end, relaxed;
    re2::RE2::Anchor at_end_anchor = re2::RE2::UNANCHORED;
    // Windowed: the literal that splits the pattern, what comes before it as
    // "(?:BEFORE)\z" (null when nothing does) and the rest from the literal on.
    std::shared_ptr<program_pool::program> literal, before, rest;
    re2::RE2::Anchor anchor = re2::RE2::UNANCHORED;
    int submatches = 1;  // groups asked of a search: 0 to 9 and the whole match

    // The whole pattern's program; compiled for the one call where it is not kept.
    const re2::RE2 &plain(std::unique_ptr<re2::RE2> &once) const {
        if (re)
            return *re->re;
        once = std::make_unique<re2::RE2>(pattern, options(expression_max_mem));
        return *once;
    }
};

expression::expression(std::unique_ptr<impl> i) : impl_(std::move(i)) {}

expression::~expression() = default;

std::unique_ptr<expression> expression::compile(const parsed &p, std::string *error) {
    program_pool pool;
    auto e = compile(p, pool, use::table, error);
    if (e && !pool.fit(pool.most(), error))
        return nullptr;
    return e;
}

std::unique_ptr<expression> expression::compile(const parsed &p, program_pool &pool, use u, std::string *error) {
    const std::string pattern = p.extended ? without_extended_layout(p.pattern) : p.pattern;
    const std::string flags = inline_flags(p);
    auto whole_pattern = std::make_shared<program_pool::program>(flags + pattern);
    const re2::RE2 &written = *whole_pattern->re;
    if (!written.ok()) {
        if (error) {
            // The reason as it reads for the pattern alone, without the inline flags.
            const re2::RE2 plain(pattern, options(expression_max_mem));
            *error = plain.ok() ? reason(written, flags + pattern) : reason(plain, pattern);
        }
        return nullptr;
    }
    auto i = std::make_unique<impl>();
    i->pattern = whole_pattern->pattern;
    i->size = whole_pattern->size;
    i->submatches = std::min<int>(groups, written.NumberOfCapturingGroups() + 1);
    i->anchor = p.anchored ? re2::RE2::ANCHOR_START : re2::RE2::UNANCHORED;
    // "A" is written as "\A" wherever the whole text is searched from its start.
    const auto whole = [&](const std::string &body) { return flags + (p.anchored ? "\\A(?:" + body + ")" : body); };
    const pattern_shape shape = shape_of(pattern, p.multi_line);
    std::unique_ptr<expression> e(new expression(std::move(i)));
    impl &x = *e->impl_;
    e->never_empty_ = shape.understood && shape.min_length > 0;
    if (u == use::search) {
        x.re = pool.add(x.pattern, whole_pattern);
        return e;
    }
    e->set_form_ = whole(pattern.substr(0, shape.set_end));
    e->looks_before_ = p.anchored || (shape.understood ? shape.looks_before : may_look(pattern, '^', 'A'));
    e->looks_past_end_ = shape.understood ? shape.looks_after : may_look(pattern, '$', 'z');
    // A large bounded repeat after an unanchored start: searched from its literal, or on
    // its own when it has none.
    e->windowed_ = shape.understood && !p.anchored && !shape.starts_anchored && shape.largest_repeat >= 16;
    if (e->windowed_ && shape.split != std::string::npos) {
        x.literal = pool.add(flags + "(?:" + pattern.substr(shape.split, shape.split_end - shape.split) + ")");
        x.rest = pool.add(flags + "(?:" + pattern.substr(shape.split) + ")");
        if (shape.split > 0)
            x.before = pool.add(flags + "(?:" + pattern.substr(0, shape.split) + ")\\z");
        if (!x.literal || !x.rest || (shape.split > 0 && !x.before))
            x.literal.reset();
    }
    // The whole pattern, unless the windows tell every answer a table asks.
    if (!x.literal || !e->never_empty_)
        x.re = pool.add(x.pattern, whole_pattern);
    if (e->looks_past_end_) {
        // A pattern that quotes to its end ("\Q..." without "\E") does not wrap: then
        // nothing is known of its matches at the end.
        if (shape.ends_anchored && x.re) {
            x.at_end = x.re;
            x.at_end_anchor = x.anchor;
        } else {
            x.at_end = pool.add(flags + "(?:" + (p.anchored ? "\\A(?:" + pattern + ")" : pattern) + ")\\z");
        }
        if (shape.understood) {
            const pattern_shape relaxed = shape_of(shape.relaxed, p.multi_line);
            const std::string form = whole(shape.relaxed.substr(0, relaxed.tail_end));
            if ((x.relaxed = pool.add(form))) {
                e->relaxed_form_ = form;
                e->relaxed_set_form_ = whole(shape.relaxed.substr(0, relaxed.set_end));
            }
        }
    }
    return e;
}

int expression::program_size() const { return impl_->size; }

int expression::relaxed_program_size() const { return impl_->relaxed ? impl_->relaxed->size : 0; }

bool expression::search(std::string_view subject, std::size_t start, match &out) const {
    out = match{};
    if (start > subject.size())
        return false;
    const re2::StringPiece text = piece_of(subject);
    re2::StringPiece found[groups];
    std::unique_ptr<re2::RE2> once;
    if (!impl_->plain(once).Match(text, start, text.size(), impl_->anchor, found, impl_->submatches))
        return false;
    for (int g = 0; g < impl_->submatches; ++g) {
        if (!found[g].data())
            continue;  // took no part
        const std::size_t s = static_cast<std::size_t>(found[g].data() - text.data());
        out[g] = span{s, s + found[g].size()};
    }
    return true;
}

bool expression::first(std::string_view subject, span &out) const {
    out = span{};
    const re2::StringPiece text = piece_of(subject);
    re2::StringPiece found;
    std::unique_ptr<re2::RE2> once;
    if (!impl_->plain(once).Match(text, 0, text.size(), impl_->anchor, &found, 1))
        return false;
    const std::size_t s = found.data() ? static_cast<std::size_t>(found.data() - text.data()) : 0;
    out = span{s, s + found.size()};
    return true;
}

bool expression::matches(std::string_view subject) const {
    const impl &x = *impl_;
    const re2::StringPiece text = piece_of(subject);
    if (!x.literal)
        return re_of(x.re).Match(text, 0, text.size(), x.anchor, nullptr, 0);
    // From each place where the literal starts: what comes before it must end there, and
    // the rest must match from there on.
    const re2::RE2 &literal = re_of(x.literal), &rest = re_of(x.rest);
    re2::StringPiece found;
    for (std::size_t from = 0; from <= text.size(); from = static_cast<std::size_t>(found.data() - text.data()) + 1) {
        if (!literal.Match(text, from, text.size(), re2::RE2::UNANCHORED, &found, 1))
            return false;
        const std::size_t at = static_cast<std::size_t>(found.data() - text.data());
        if (x.before && !re_of(x.before).Match(text.substr(0, at), 0, at, re2::RE2::UNANCHORED, nullptr, 0))
            continue;
        if (rest.Match(text, at, text.size(), re2::RE2::ANCHOR_START, nullptr, 0))
            return true;
    }
    return false;
}

bool expression::first_not_empty(std::string_view subject) const {
    if (never_empty_)
        return matches(subject);
    span m;
    return first(subject, m) && m.end > m.start;
}

bool expression::may_end_at_end(std::string_view subject) const {
    if (!impl_->at_end)
        return true;
    const re2::StringPiece text = piece_of(subject);
    return re_of(impl_->at_end).Match(text, 0, text.size(), impl_->at_end_anchor, nullptr, 0);
}

std::size_t expression::relaxed_earliest_end(std::string_view subject) const {
    if (!impl_->relaxed)
        return 0;
    const re2::RE2 &r = re_of(impl_->relaxed);
    const re2::StringPiece text = piece_of(subject);
    re2::StringPiece found;
    if (!r.Match(text, 0, text.size(), re2::RE2::UNANCHORED, &found, 1))
        return std::string_view::npos;
    // The relaxed form looks at nothing after its match: whether it matches in the first n
    // characters only grows with n.  Its first match ends at `hi`; the earliest end of any
    // match lies between the start of that match and `hi`.
    std::size_t lo = static_cast<std::size_t>(found.data() - text.data()), hi = lo + found.size();
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (r.Match(text.substr(0, mid), 0, mid, re2::RE2::UNANCHORED, nullptr, 0))
            hi = mid;
        else
            lo = mid + 1;
    }
    return hi;
}

expression_set::expression_set(std::shared_ptr<program_pool::set_program> s, std::size_t size)
    : set_(std::move(s)), size_(size) {}

expression_set::~expression_set() = default;

std::unique_ptr<expression_set> expression_set::compile(const std::vector<member> &members, std::string *error) {
    program_pool pool;
    auto s = compile(members, pool, error);
    if (s && !pool.fit(pool.most(), error))
        return nullptr;
    return s;
}

std::unique_ptr<expression_set> expression_set::compile(const std::vector<member> &members, program_pool &pool,
                                                        std::string *error) {
    auto s = std::make_shared<program_pool::set_program>();
    // Each form is read once here, for its errors; the pool compiles the set.
    re2::RE2::Set check(options(expression_max_mem), re2::RE2::UNANCHORED);
    for (std::size_t n = 0; n < members.size(); ++n) {
        std::string why;
        if (check.Add(members[n].form, &why) != static_cast<int>(n)) {
            if (error)
                *error = "expression " + std::to_string(n + 1) + " is refused in a set: " + why;
            return nullptr;
        }
        s->forms.push_back(members[n].form);
        s->size += members[n].size;
        s->length += members[n].form.size();
    }
    if (!members.empty())
        pool.add(s);
    return std::unique_ptr<expression_set>(new expression_set(std::move(s), members.size()));
}

std::int64_t expression_set::least(std::int64_t size, std::size_t length) {
    return overhead_of(length) + set_least_of(size);
}

bool expression_set::candidates(std::string_view subject, std::vector<int> &out) const {
    out.clear();
    if (size_ == 0)
        return true;
    if (!set_->set)
        return false;
    const re2::StringPiece text(subject.data() ? subject.data() : "", subject.size());
    re2::RE2::Set::ErrorInfo info{};
    if (set_->set->Match(text, &out, &info)) {
        std::sort(out.begin(), out.end());
        return true;
    }
    out.clear();
    return info.kind == re2::RE2::Set::kNoError;
}

}  // namespace linear_regex
