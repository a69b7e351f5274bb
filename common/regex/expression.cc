// expression.cc - c-icap's "/PATTERN/FLAGS" form read as c-icap reads it and compiled
// with RE2: one expression, its searches, and the set of many scanned in one pass.
#include "linear_regex.h"
#include "literal_index.h"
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
        return "over the memory budget of " + std::to_string(expression_max_mem >> 20) +
               " MiB that one expression may take: write smaller repeat counts or fewer alternatives";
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

// One distinct pattern of a pool, compiled by fit() within its budget.
struct program_pool::program {
    program(std::string p, role r, int n) : pattern(std::move(p)), asked_as(r), size(n) {}
    std::string pattern;
    role asked_as;
    int size;  // instructions of its program
    std::unique_ptr<re2::RE2> re;
    std::int64_t least = 0, want = 0, budget = 0;
};

// A set's forms, compiled by fit().
struct program_pool::set_program {
    std::vector<std::string> forms;
    std::int64_t size = 0;  // the instructions of its members' programs
    std::unique_ptr<re2::RE2::Set> set;
    std::int64_t least = 0, want = 0, budget = 0;
};

namespace {

// What a program of `size` instructions needs to compile, forward and reverse, and no more
// (measured: RE2 compiles a program within two thirds of max_mem from 432 bytes and 8 per
// instruction, its reverse program within a third): with it the program has no room for a
// DFA and is searched by RE2's NFA.  The room it can use besides: a DFA state for most
// texts a hostile client can send (measured, a keyword window of 76 instructions keeps its
// DFA from falling back on the NFA from 49 KB, a counter such as x[a-z]{1,900} (1,806)
// needs about 1.1 MB for its reverse DFA, a short pattern about 20 KB).
std::int64_t least_of(std::int64_t size) { return 2 * (648 + 12 * (size + 8)); }
std::int64_t want_of(std::int64_t size) {
    return std::max<std::int64_t>(0,
                                  std::min<std::int64_t>(expression_max_mem, (16 << 10) + 800 * size) - least_of(size));
}
// The same for a set whose members' programs have `size` instructions in all: a set has no
// NFA, its DFA must start (measured: from about 80 bytes per instruction), and 200 lines
// "(^|\.)domainN\." (3,490 instructions) scan at full speed from 600 KB on.
std::int64_t set_least_of(std::int64_t size) { return (64 << 10) + 96 * size; }
std::int64_t set_want_of(std::int64_t size) { return (192 << 10) + 416 * size; }

re2::RE2::Set *set_within(const std::vector<std::string> &forms, std::int64_t budget) {
    auto set = std::make_unique<re2::RE2::Set>(options(budget), re2::RE2::UNANCHORED);
    for (const std::string &f : forms)
        set->Add(f, nullptr);
    if (!set->Compile())
        return nullptr;
    // Its DFA must start: a first search tells.
    std::vector<int> none;
    re2::RE2::Set::ErrorInfo info{};
    if (!set->Match("", &none, &info) && info.kind != re2::RE2::Set::kNoError)
        return nullptr;
    return set.release();
}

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

std::shared_ptr<program_pool::program> program_pool::add(const std::string &pattern, role r, int size) {
    if (const auto known = by_pattern_.find(pattern); known != by_pattern_.end())
        return known->second;
    if (size < 0) {
        // Compiled once to know that it compiles, and how large it is.
        const re2::RE2 probe(pattern, options(expression_max_mem));
        if (!probe.ok())
            return nullptr;
        size = probe.ProgramSize();
    }
    auto p = std::make_shared<program>(pattern, r, size);
    p->least = least_of(size);
    p->want = want_of(size);
    least_ += p->least;
    wanted_ += p->want;
    by_pattern_.emplace(pattern, p);
    programs_.push_back(p);
    return p;
}

void program_pool::add(const std::shared_ptr<set_program> &set) {
    set->least = set_least_of(set->size);
    set->want = set_want_of(set->size);
    least_ += set->least;
    wanted_ += set->want;
    sets_.push_back(set);
}

void program_pool::fit(std::int64_t room) {
    // Sets first, then the programs by what they are asked for, each in the order added.
    std::vector<program *> order;
    for (const auto &p : programs_)
        order.push_back(p.get());
    std::stable_sort(order.begin(), order.end(),
                     [](const program *a, const program *b) { return a->asked_as < b->asked_as; });
    std::int64_t left = std::max<std::int64_t>(0, room);
    room_ = 0;
    short_ = sets_short_ = 0;
    // A program gets the room it can use while that is left; what is left when less than
    // that goes to the first that can make use of it (a set always can; a DFA much smaller
    // than its want mostly starts over).
    const auto give = [&](std::int64_t want, bool set) {
        const std::int64_t given = want <= left || set || 4 * left >= want ? std::min(want, left) : 0;
        left -= given;
        room_ += given;
        if (given < want) {
            ++short_;
            sets_short_ += set;
        }
        return given;
    };
    for (const auto &s : sets_) {
        std::int64_t budget = s->least + give(s->want, true);
        if (s->set && budget == s->budget)
            continue;
        std::unique_ptr<re2::RE2::Set> set(set_within(s->forms, budget));
        // What a set needs to start is known once its DFA tries: below it, twice as much.
        for (int doubling = 0; !set && doubling < 16; ++doubling) {
            const std::int64_t more = s->least;
            s->least += more;
            least_ += more;
            budget += more;
            set.reset(set_within(s->forms, budget));
        }
        s->set = std::move(set);
        s->budget = budget;
    }
    for (program *p : order) {
        std::int64_t budget = p->least + give(p->want, false);
        if (p->re && budget == p->budget)
            continue;
        auto re = std::make_unique<re2::RE2>(p->pattern, options(budget));
        // The model of what RE2 needs to compile may be short for some programs.
        while (!re->ok() && budget < expression_max_mem) {
            const std::int64_t more = std::min<std::int64_t>(budget, expression_max_mem - budget);
            budget += more;
            p->least += more;
            least_ += more;
            re = std::make_unique<re2::RE2>(p->pattern, options(budget));
        }
        p->re = std::move(re);
        p->budget = budget;
    }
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
    bool split = false;                        // split at its literal: the windows answer
    std::size_t literal_max = 0;               // the longest match of the literal
    std::vector<std::string> window_literals;  // its texts as an index takes them (none: not plain)
    // Literal texts one of which every match holds (lower case when `fold`), and how far a
    // match reaches before one and from its start (unbounded: to the text's edge): a search
    // of the whole pattern reads only the windows around their places.
    std::vector<std::string> literals;
    bool fold = false;
    std::size_t literals_before = unbounded, literals_rest = unbounded;
    std::size_t max_length = unbounded;  // of a match
    bool located = false;                // expression::located()
    re2::RE2::Anchor anchor = re2::RE2::UNANCHORED;
    int submatches = 1;                          // groups asked of a search: 0 to 9 and the whole match
    std::vector<std::vector<std::string>> held;  // use::search: held_literals()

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
    pool.fit(pool.wanted());
    return e;
}

std::unique_ptr<expression> expression::compile(const parsed &p, program_pool &pool, use u, std::string *error) {
    const std::string pattern = p.extended ? without_extended_layout(p.pattern) : p.pattern;
    const std::string flags = inline_flags(p);
    int size = 0, submatches = 1;
    {
        // Compiled once within what one expression may take, for its reason or its size.
        const re2::RE2 written(flags + pattern, options(expression_max_mem));
        if (!written.ok()) {
            if (error) {
                // The reason as it reads for the pattern alone, without the inline flags.
                const re2::RE2 plain(pattern, options(expression_max_mem));
                *error = plain.ok() ? reason(written, flags + pattern) : reason(plain, pattern);
            }
            return nullptr;
        }
        size = written.ProgramSize();
        submatches = std::min<int>(groups, written.NumberOfCapturingGroups() + 1);
    }
    auto i = std::make_unique<impl>();
    i->pattern = flags + pattern;
    i->size = size;
    i->submatches = submatches;
    i->anchor = p.anchored ? re2::RE2::ANCHOR_START : re2::RE2::UNANCHORED;
    // "A" is written as "\A" wherever the whole text is searched from its start.
    const auto whole = [&](const std::string &body) { return flags + (p.anchored ? "\\A(?:" + body + ")" : body); };
    const pattern_shape shape = shape_of(pattern, p.multi_line);
    std::unique_ptr<expression> e(new expression(std::move(i)));
    impl &x = *e->impl_;
    // What it would cost a set: none when it can only start where the text does; one the
    // reader cannot tell keeps it out of sets.
    const bool starts_anchored = p.anchored || shape.starts_anchored;
    // What comes before the literal at `at`, matched up to the text's end.
    const auto before_program = [&](std::size_t at) {
        return pool.add(flags + "(?:" + pattern.substr(0, at) + ")\\z", role::check);
    };
    x.fold = p.ignore_case;
    // Literal texts as an index takes them: folded with "i" (ASCII letters only: RE2 folds
    // the other Latin-1 letters too), none shorter than index_literal_min.
    const auto for_index = [&](std::vector<std::string> literals) {
        for (std::string &l : literals) {
            bool fits = l.size() >= index_literal_min;
            for (char &c : l) {
                fits = fits && (!x.fold || static_cast<unsigned char>(c) < 0x80);
                if (x.fold)
                    c = static_cast<char>(literal_index::fold(static_cast<unsigned char>(c)));
            }
            if (!fits)
                return std::vector<std::string>();
        }
        return literals;
    };
    if (shape.understood) {
        x.max_length = shape.max_length;
        x.literals = for_index(shape.index_literals);
        x.literals_before = starts_anchored ? unbounded : shape.index_before;
        x.literals_rest = shape.index_rest;
    }
    // A search (url-rewrite) needs only the whole pattern; its literals tell a caller the texts
    // it cannot match.
    if (u == use::search) {
        for (const std::vector<std::string> &held : shape.held_literals)
            if (std::vector<std::string> l = for_index(held); !l.empty())
                x.held.push_back(std::move(l));
        x.re = pool.add(x.pattern, role::whole, size);
        return e;
    }
    e->never_empty_ = shape.understood && shape.min_length > 0;
    e->set_form_ = whole(pattern.substr(0, shape.set_end));
    e->looks_before_ = p.anchored || (shape.understood ? shape.looks_before : may_look(pattern, '^', 'A'));
    e->looks_past_end_ = shape.understood ? shape.looks_after : may_look(pattern, '$', 'z');
    e->set_cost_ = starts_anchored ? 0 : shape.understood ? shape.head_live : window_cost;
    // Too costly for a set: searched from its literal, or on its own when it has none.
    e->windowed_ = e->set_cost_ >= window_cost;
    if (e->windowed_ && shape.split != std::string::npos && e->never_empty_) {
        // A literal of plain texts is found by a plain search (or a caller's index); another
        // by a program of its own.
        x.window_literals = for_index(shape.split_literals);
        if (x.window_literals.empty())
            x.literal =
                pool.add(flags + "(?:" + pattern.substr(shape.split, shape.split_end - shape.split) + ")", role::scan);
        x.rest = pool.add(flags + "(?:" + pattern.substr(shape.split) + ")", role::check);
        if (shape.split > 0)
            x.before = before_program(shape.split);
        x.split = (x.literal || !x.window_literals.empty()) && x.rest && (shape.split == 0 || x.before);
        if (!x.split) {
            x.window_literals.clear();
        } else {
            e->before_max_ = shape.before_max;
            e->rest_max_ = shape.rest_max;
            x.literal_max = shape.literal_max;
        }
    }
    // The whole pattern, unless the windows tell every answer a table asks.
    if (!x.split)
        x.re = pool.add(x.pattern, role::whole, size);
    x.located = !e->windowed_ && !x.literals.empty() && x.literals_rest != unbounded &&
                (x.literals_before != unbounded || starts_anchored);
    // Found by its literal with a bounded part before it and no bound after: a place of the
    // literal counts only where that part matches before it (a part that looks after its
    // end, "\b" there, would see the literal: not so).
    if (!e->windowed_ && !x.located && !x.literals.empty() && !starts_anchored && x.literals_before != unbounded &&
        shape.index_at != std::string::npos && shape.index_at > 0 &&
        !shape_of(pattern.substr(0, shape.index_at), p.multi_line).looks_after) {
        x.before = before_program(shape.index_at);
        if (x.before) {
            e->before_gated_ = true;
            e->before_max_ = x.literals_before;
        }
    }
    // What a cut asks of an expression that looks past its end; the windows of a split or a
    // located one answer it.
    if (e->looks_past_end_ && !x.split && !x.located) {
        // A pattern that quotes to its end ("\Q..." without "\E") does not wrap: then
        // nothing is known of its matches at the end.
        if (shape.ends_anchored && x.re) {
            x.at_end = x.re;
            x.at_end_anchor = x.anchor;
        } else {
            x.at_end =
                pool.add(flags + "(?:" + (p.anchored ? "\\A(?:" + pattern + ")" : pattern) + ")\\z", role::check);
        }
        if (shape.understood) {
            // A match at a cut's end is found near it when a match is bounded: the relaxed
            // program, which tells how early a match can end, is then not needed.
            const pattern_shape relaxed = shape_of(shape.relaxed, p.multi_line);
            const std::string form = whole(shape.relaxed.substr(0, relaxed.tail_end));
            if (x.max_length != unbounded || (x.relaxed = pool.add(form, role::check))) {
                e->relaxed_form_ = form;
                e->relaxed_set_form_ = whole(shape.relaxed.substr(0, relaxed.set_end));
            }
        }
    }
    return e;
}

int expression::program_size() const { return impl_->size; }

int expression::relaxed_program_size() const {
    return impl_->relaxed ? impl_->relaxed->size : relaxed_form_.empty() ? 0 : impl_->size;
}

const std::vector<std::string> &expression::index_literals() const { return impl_->literals; }

const std::vector<std::vector<std::string>> &expression::held_literals() const { return impl_->held; }

bool expression::index_fold() const { return impl_->fold; }

bool expression::located() const { return impl_->located; }

const std::vector<std::string> &expression::window_literals() const { return impl_->window_literals; }

std::size_t expression::located_before() const { return impl_->literals_before; }

std::size_t expression::located_rest() const { return impl_->literals_rest; }

bool expression::matches_within(std::string_view text, std::size_t start, std::size_t end, std::size_t from,
                                std::size_t to) const {
    const re2::StringPiece context = piece_of(text.substr(start, end - start));
    return re_of(impl_->re).Match(context, from - start, to - start, impl_->anchor, nullptr, 0);
}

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
    if (!x.split) {
        const re2::StringPiece text = piece_of(subject);
        if (x.literals.empty())
            return re_of(x.re).Match(text, 0, text.size(), x.anchor, nullptr, 0);
        // Only the windows around the literals' places can hold a match: each is searched
        // with the whole text around it, so that every assertion reads what it would.
        std::vector<std::pair<std::size_t, std::size_t>> windows;
        for (const std::string &l : x.literals)
            for (std::size_t at = find_literal(subject, l, 0, x.fold); at != std::string_view::npos;
                 at = find_literal(subject, l, at + 1, x.fold))
                windows.emplace_back(x.literals_before == unbounded ? 0 : at - std::min(at, x.literals_before),
                                     x.literals_rest == unbounded ? subject.size()
                                                                  : std::min(subject.size(), at + x.literals_rest));
        std::sort(windows.begin(), windows.end());
        for (std::size_t k = 0; k < windows.size();) {
            auto [from, to] = windows[k];
            for (++k; k < windows.size() && windows[k].first <= to; ++k)
                to = std::max(to, windows[k].second);
            if (re_of(x.re).Match(text, from, to, x.anchor, nullptr, 0))
                return true;
        }
        return false;
    }
    // From each place where the literal starts (the next search one byte on: a literal may
    // overlap itself): what comes before it must end there, and the rest match from there.
    for (std::size_t at = 0; next_literal(subject, at, subject.size() + 1, at); ++at)
        if (before_matches(subject, 0, at) && rest_matches(subject, 0, at, subject.size()))
            return true;
    return false;
}

bool expression::split() const { return impl_->split; }

bool expression::next_literal(std::string_view text, std::size_t from, std::size_t to, std::size_t &at) const {
    to = std::min(to, text.size() + 1);
    if (from >= to)
        return false;
    if (!impl_->window_literals.empty()) {
        at = std::string_view::npos;
        const std::string_view reach = text.substr(0, std::min(text.size(), to - 1 + impl_->literal_max));
        for (const std::string &l : impl_->window_literals)
            at = std::min(at, find_literal(reach, l, from, impl_->fold));
        return at < to;
    }
    // A literal looks at nothing around it: the text past where a match begun before `to`
    // can end is not read.
    const std::size_t end = std::min(text.size(), to - 1 + impl_->literal_max);
    const re2::StringPiece t = piece_of(text);
    re2::StringPiece found;
    if (!re_of(impl_->literal).Match(t, from, end, re2::RE2::UNANCHORED, &found, 1))
        return false;
    at = static_cast<std::size_t>(found.data() - t.data());
    return at < to;
}

// Each part is given only the text its matches can reach and one character more for what
// its assertions look at: a match of at most n characters cannot begin (or end) at the edge
// of a text cut one character past its reach, so the cut changes no answer, and a part
// searched without a DFA reads no more than its window either.
bool expression::before_matches(std::string_view text, std::size_t start, std::size_t at) const {
    if (!impl_->before)
        return true;
    const std::size_t from = at - start > before_max_ + 1 ? at - before_max_ - 1 : start;
    const re2::StringPiece t = piece_of(text.substr(from, at - from));
    return re_of(impl_->before).Match(t, 0, t.size(), re2::RE2::UNANCHORED, nullptr, 0);
}

bool expression::rest_matches(std::string_view text, std::size_t start, std::size_t at, std::size_t end) const {
    const std::size_t from = at > start ? at - 1 : start;
    const std::size_t to = end - at > rest_max_ + 1 ? at + rest_max_ + 1 : end;
    const re2::StringPiece t = piece_of(text.substr(from, to - from));
    return re_of(impl_->rest).Match(t, at - from, t.size(), re2::RE2::ANCHOR_START, nullptr, 0);
}

bool expression::first_not_empty(std::string_view subject) const {
    if (never_empty_)
        return matches(subject);
    span m;
    return first(subject, m) && m.end > m.start;
}

bool expression::may_end_at_end(std::string_view subject) const {
    const impl &x = *impl_;
    const re2::StringPiece text = piece_of(subject);
    if (x.located && x.max_length != unbounded) {
        // No program of its own: a match that ends there begins within its longest match.
        for (std::size_t from = text.size() - std::min(text.size(), x.max_length); from <= text.size(); ++from)
            if (re_of(x.re).Match(text, from, text.size(), re2::RE2::ANCHOR_BOTH, nullptr, 0))
                return true;
        return false;
    }
    if (!x.at_end)
        return true;
    // A match that ends at the end of the text begins within its longest match of it.
    std::size_t from = 0;
    if (x.max_length != unbounded && text.size() > x.max_length) {
        if (x.at_end_anchor == re2::RE2::ANCHOR_START)
            return false;  // it begins where the text does
        from = text.size() - x.max_length;
    }
    return re_of(x.at_end).Match(text, from, text.size(), x.at_end_anchor, nullptr, 0);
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
    pool.fit(pool.wanted());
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
    }
    if (!members.empty())
        pool.add(s);
    return std::unique_ptr<expression_set>(new expression_set(std::move(s), members.size()));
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
