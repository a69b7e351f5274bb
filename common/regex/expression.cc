// expression.cc - c-icap's "/PATTERN/FLAGS" form read as c-icap reads it and compiled
// with RE2: one expression, its searches, and the set of many scanned in one pass.
#include "linear_regex.h"
#include "pattern_shape.h"

#include <re2/re2.h>
#include <re2/set.h>

#include <algorithm>
#include <cctype>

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

struct expression::impl {
    re2::RE2 re;
    std::unique_ptr<re2::RE2> at_end;   // "(?:PATTERN)\z", for expressions that look past their end
    std::unique_ptr<re2::RE2> relaxed;  // the relaxed form
    // Windowed: the literal that splits the pattern, what comes before it as
    // "(?:BEFORE)\z" (null when nothing does) and the rest from the literal on.
    std::unique_ptr<re2::RE2> literal, before, rest;
    re2::RE2::Anchor anchor = re2::RE2::UNANCHORED;
    bool never_empty = false;
    int submatches = 1;  // groups asked of a search: 0 to 9 and the whole match
    impl(const std::string &pattern) : re(pattern, options(expression_max_mem)) {}
};

namespace {

std::unique_ptr<re2::RE2> compiled_part(const std::string &pattern) {
    auto re = std::make_unique<re2::RE2>(pattern, options(expression_max_mem));
    return re->ok() ? std::move(re) : nullptr;
}

re2::StringPiece piece_of(std::string_view s) { return re2::StringPiece(s.data() ? s.data() : "", s.size()); }

}  // namespace

expression::expression(std::unique_ptr<impl> i) : impl_(std::move(i)) {}

expression::~expression() = default;

std::unique_ptr<expression> expression::compile(const parsed &p, std::string *error) {
    const std::string pattern = p.extended ? without_extended_layout(p.pattern) : p.pattern;
    const std::string flags = inline_flags(p);
    auto i = std::make_unique<impl>(flags + pattern);
    if (!i->re.ok()) {
        if (error) {
            // The reason as it reads for the pattern alone, without the inline flags.
            const re2::RE2 plain(pattern, options(expression_max_mem));
            *error = plain.ok() ? reason(i->re, flags + pattern) : reason(plain, pattern);
        }
        return nullptr;
    }
    i->submatches = std::min<int>(groups, i->re.NumberOfCapturingGroups() + 1);
    i->anchor = p.anchored ? re2::RE2::ANCHOR_START : re2::RE2::UNANCHORED;
    // "A" is written as "\A" wherever the whole text is searched from its start.
    const auto whole = [&](const std::string &body) { return flags + (p.anchored ? "\\A(?:" + body + ")" : body); };
    const pattern_shape shape = shape_of(pattern, p.multi_line);
    std::unique_ptr<expression> e(new expression(std::move(i)));
    impl &x = *e->impl_;
    e->inline_form_ = whole(pattern);
    x.never_empty = shape.understood && shape.min_length > 0;
    e->looks_before_ = p.anchored || (shape.understood ? shape.looks_before : may_look(pattern, '^', 'A'));
    e->looks_past_end_ = shape.understood ? shape.looks_after : may_look(pattern, '$', 'z');
    if (e->looks_past_end_) {
        // A pattern that quotes to its end ("\Q..." without "\E") does not wrap: then
        // nothing is known of its matches at the end.
        x.at_end = compiled_part(flags + "(?:" + (p.anchored ? "\\A(?:" + pattern + ")" : pattern) + ")\\z");
        if (shape.understood && (x.relaxed = compiled_part(whole(shape.relaxed))))
            e->relaxed_form_ = whole(shape.relaxed);
    }
    // A large bounded repeat after an unanchored start: searched from its literal, or on
    // its own when it has none.
    e->windowed_ = shape.understood && !p.anchored && !shape.starts_anchored && shape.largest_repeat >= 16;
    if (e->windowed_ && shape.split != std::string::npos) {
        x.literal = compiled_part(flags + "(?:" + pattern.substr(shape.split, shape.split_end - shape.split) + ")");
        x.rest = compiled_part(flags + "(?:" + pattern.substr(shape.split) + ")");
        if (shape.split > 0)
            x.before = compiled_part(flags + "(?:" + pattern.substr(0, shape.split) + ")\\z");
        if (!x.literal || !x.rest || (shape.split > 0 && !x.before))
            x.literal.reset();
    }
    return e;
}

bool expression::search(std::string_view subject, std::size_t start, match &out) const {
    out = match{};
    if (start > subject.size())
        return false;
    const re2::StringPiece text = piece_of(subject);
    re2::StringPiece found[groups];
    if (!impl_->re.Match(text, start, text.size(), impl_->anchor, found, impl_->submatches))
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
    if (!impl_->re.Match(text, 0, text.size(), impl_->anchor, &found, 1))
        return false;
    const std::size_t s = found.data() ? static_cast<std::size_t>(found.data() - text.data()) : 0;
    out = span{s, s + found.size()};
    return true;
}

bool expression::matches(std::string_view subject) const {
    const impl &x = *impl_;
    const re2::StringPiece text = piece_of(subject);
    if (!x.literal)
        return x.re.Match(text, 0, text.size(), x.anchor, nullptr, 0);
    // From each place where the literal starts: what comes before it must end there, and
    // the rest must match from there on.
    re2::StringPiece found;
    for (std::size_t from = 0; from <= text.size(); from = static_cast<std::size_t>(found.data() - text.data()) + 1) {
        if (!x.literal->Match(text, from, text.size(), re2::RE2::UNANCHORED, &found, 1))
            return false;
        const std::size_t at = static_cast<std::size_t>(found.data() - text.data());
        if (x.before && !x.before->Match(text.substr(0, at), 0, at, re2::RE2::UNANCHORED, nullptr, 0))
            continue;
        if (x.rest->Match(text, at, text.size(), re2::RE2::ANCHOR_START, nullptr, 0))
            return true;
    }
    return false;
}

bool expression::first_not_empty(std::string_view subject) const {
    if (impl_->never_empty)
        return matches(subject);
    span m;
    return first(subject, m) && m.end > m.start;
}

bool expression::may_end_at_end(std::string_view subject) const {
    if (!impl_->at_end)
        return true;
    const re2::StringPiece text = piece_of(subject);
    return impl_->at_end->Match(text, 0, text.size(), re2::RE2::UNANCHORED, nullptr, 0);
}

std::size_t expression::relaxed_earliest_end(std::string_view subject) const {
    const re2::RE2 *r = impl_->relaxed.get();
    if (!r)
        return 0;
    const re2::StringPiece text = piece_of(subject);
    re2::StringPiece found;
    if (!r->Match(text, 0, text.size(), re2::RE2::UNANCHORED, &found, 1))
        return std::string_view::npos;
    // The relaxed form looks at nothing after its match: whether it matches in the first n
    // characters only grows with n.  Its first match ends at `hi`; the earliest end of any
    // match lies between the start of that match and `hi`.
    std::size_t lo = static_cast<std::size_t>(found.data() - text.data()), hi = lo + found.size();
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (r->Match(text.substr(0, mid), 0, mid, re2::RE2::UNANCHORED, nullptr, 0))
            hi = mid;
        else
            lo = mid + 1;
    }
    return hi;
}

struct expression_set::impl {
    re2::RE2::Set set;
    explicit impl(std::int64_t max_mem) : set(options(max_mem), re2::RE2::UNANCHORED) {}
};

expression_set::expression_set(std::unique_ptr<impl> i, std::size_t size) : impl_(std::move(i)), size_(size) {}

expression_set::~expression_set() = default;

std::unique_ptr<expression_set> expression_set::compile(const std::vector<const expression *> &members,
                                                        std::string *error, std::int64_t max_mem) {
    std::vector<std::string> forms;
    forms.reserve(members.size());
    for (const expression *e : members)
        forms.push_back(e->inline_form());
    return compile(forms, error, max_mem);
}

std::unique_ptr<expression_set> expression_set::compile(const std::vector<std::string> &forms, std::string *error,
                                                        std::int64_t max_mem) {
    auto i = std::make_unique<impl>(max_mem);
    for (std::size_t n = 0; n < forms.size(); ++n) {
        std::string why;
        if (i->set.Add(forms[n], &why) != static_cast<int>(n)) {
            if (error)
                *error = "expression " + std::to_string(n + 1) + " is refused in a set: " + why;
            return nullptr;
        }
    }
    if (!i->set.Compile()) {
        if (error)
            *error = "the " + std::to_string(forms.size()) + " expressions do not fit the memory budget of " +
                     std::to_string(max_mem >> 20) + " MiB";
        return nullptr;
    }
    return std::unique_ptr<expression_set>(new expression_set(std::move(i), forms.size()));
}

bool expression_set::candidates(std::string_view subject, std::vector<int> &out) const {
    out.clear();
    if (size_ == 0)
        return true;
    const re2::StringPiece text(subject.data() ? subject.data() : "", subject.size());
    re2::RE2::Set::ErrorInfo info{};
    if (impl_->set.Match(text, &out, &info)) {
        std::sort(out.begin(), out.end());
        return true;
    }
    out.clear();
    return info.kind == re2::RE2::Set::kNoError;
}

}  // namespace linear_regex
