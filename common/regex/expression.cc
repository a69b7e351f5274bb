// expression.cc - c-icap's "/PATTERN/FLAGS" form read as c-icap reads it and compiled
// with RE2: one expression, its searches, and the set of many scanned in one pass.
#include "linear_regex.h"

#include <re2/re2.h>
#include <re2/set.h>

#include <algorithm>

namespace linear_regex {
namespace {

re2::RE2::Options options(std::int64_t max_mem) {
    re2::RE2::Options o;
    o.set_encoding(re2::RE2::Options::EncodingLatin1);
    o.set_log_errors(false);
    o.set_max_mem(max_mem);
    return o;
}

// The flags as an inline group: "(?ims)".
std::string inline_flags(const parsed &p) {
    std::string f;
    if (p.ignore_case)
        f += 'i';
    if (p.multi_line)
        f += 'm';
    if (p.dot_all)
        f += 's';
    return f.empty() ? f : "(?" + f + ")";
}

// Conservative: any "$" (even escaped or in a class) and any "\b", "\B" or "\z" counts.
bool may_look_past_end(std::string_view pattern) {
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '$')
            return true;
        if (pattern[i] == '\\' && i + 1 < pattern.size()) {
            const char c = pattern[i + 1];
            if (c == 'b' || c == 'B' || c == 'z')
                return true;
        }
    }
    return false;
}

// Perl's "x" flag, which RE2 lacks: white space and "#" comments outside classes go;
// escapes ("\ ", "\#"), classes and \Q...\E keep theirs.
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
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v')
            continue;
        out.push_back(c);
    }
    return out;
}

std::string reason(const re2::RE2 &re) {
    std::string r = re.error();
    switch (re.error_code()) {
    case re2::RE2::ErrorBadPerlOp:
    case re2::RE2::ErrorRepeatOp:
    case re2::RE2::ErrorBadEscape:
        r += " (back-references, look-around, atomic groups, possessive quantifiers, recursion,"
             " conditionals and comments are not supported)";
        break;
    case re2::RE2::ErrorPatternTooLarge:
        r += " (over the memory budget of " + std::to_string(expression_max_mem >> 20) + " MiB)";
        break;
    default: break;
    }
    return r;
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
        case 'g': p.all = true; break;
        default: break;
        }
    }
    return p;
}

struct expression::impl {
    re2::RE2 re;
    std::unique_ptr<re2::RE2> at_end;  // "(?:PATTERN)\z", for expressions that look past their end
    int submatches;                    // groups asked of a search: 0 to 9 and the whole match
    impl(const std::string &pattern) : re(pattern, options(expression_max_mem)) {}
};

expression::expression(std::unique_ptr<impl> i, std::string inline_form, bool looks_past_end)
    : impl_(std::move(i)), inline_form_(std::move(inline_form)), looks_past_end_(looks_past_end) {}

expression::~expression() = default;

std::unique_ptr<expression> expression::compile(const parsed &p, std::string *error) {
    const std::string pattern = p.extended ? without_extended_layout(p.pattern) : p.pattern;
    std::string form = inline_flags(p) + pattern;
    auto i = std::make_unique<impl>(form);
    if (!i->re.ok()) {
        if (error) {
            // The reason as it reads for the pattern alone, without the inline flags.
            const re2::RE2 plain(pattern, options(expression_max_mem));
            *error = reason(plain.ok() ? i->re : plain);
        }
        return nullptr;
    }
    i->submatches = std::min<int>(groups, i->re.NumberOfCapturingGroups() + 1);
    const bool past_end = may_look_past_end(pattern);
    if (past_end) {
        // A pattern that quotes to its end ("\Q..." without "\E") does not wrap: then
        // nothing is known of its matches at the end.
        i->at_end = std::make_unique<re2::RE2>(inline_flags(p) + "(?:" + pattern + ")\\z", options(expression_max_mem));
        if (!i->at_end->ok())
            i->at_end.reset();
    }
    return std::unique_ptr<expression>(new expression(std::move(i), std::move(form), past_end));
}

bool expression::search(std::string_view subject, std::size_t start, match &out) const {
    out = match{};
    if (start > subject.size())
        return false;
    const re2::StringPiece text(subject.data() ? subject.data() : "", subject.size());
    re2::StringPiece found[groups];
    if (!impl_->re.Match(text, start, text.size(), re2::RE2::UNANCHORED, found, impl_->submatches))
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
    const re2::StringPiece text(subject.data() ? subject.data() : "", subject.size());
    re2::StringPiece found;
    if (!impl_->re.Match(text, 0, text.size(), re2::RE2::UNANCHORED, &found, 1))
        return false;
    const std::size_t s = found.data() ? static_cast<std::size_t>(found.data() - text.data()) : 0;
    out = span{s, s + found.size()};
    return true;
}

bool expression::may_end_at_end(std::string_view subject) const {
    if (!impl_->at_end)
        return true;
    const re2::StringPiece text(subject.data() ? subject.data() : "", subject.size());
    return impl_->at_end->Match(text, 0, text.size(), re2::RE2::UNANCHORED, nullptr, 0);
}

struct expression_set::impl {
    re2::RE2::Set set;
    explicit impl(std::int64_t max_mem) : set(options(max_mem), re2::RE2::UNANCHORED) {}
};

expression_set::expression_set(std::unique_ptr<impl> i, std::size_t size) : impl_(std::move(i)), size_(size) {}

expression_set::~expression_set() = default;

std::unique_ptr<expression_set> expression_set::compile(const std::vector<const expression *> &members,
                                                        std::string *error, std::int64_t max_mem) {
    auto i = std::make_unique<impl>(max_mem);
    for (std::size_t n = 0; n < members.size(); ++n) {
        std::string why;
        if (i->set.Add(members[n]->inline_form(), &why) != static_cast<int>(n)) {
            if (error)
                *error = "expression " + std::to_string(n + 1) + " is refused in a set: " + why;
            return nullptr;
        }
    }
    if (!i->set.Compile()) {
        if (error)
            *error = "the " + std::to_string(members.size()) + " expressions do not fit the memory budget of " +
                     std::to_string(max_mem >> 20) + " MiB";
        return nullptr;
    }
    return std::unique_ptr<expression_set>(new expression_set(std::move(i), members.size()));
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
