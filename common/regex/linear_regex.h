/*
 * linear_regex.h - regular expressions whose time is linear in the text they scan.
 *
 * Expressions that see request URLs (the service's regex: tables and the url-rewrite
 * action) are matched with RE2, which runs a DFA and, where that cannot serve, an NFA
 * simulation (or its one-pass and bit-state forms): no backtracking, so no pattern and no
 * URL can make a search cost more than a constant times the text, and no work limit ever
 * decides a result.  What this costs in syntax: back-references, look-around, atomic
 * groups, possessive quantifiers, recursion, conditionals and "(?#" comments are refused at
 * configuration.  RE2 has no extended mode: for the "x" flag the pattern loses its white
 * space and "#" comments outside classes before it is compiled, as Perl reads it.
 *
 * Expressions are written as c-icap writes them, "/PATTERN/FLAGS": the pattern runs from
 * the first to the last "/", and of the letters after it "i" (ignore case), "m" ("^" and
 * "$" at line ends too), "s" (dot matches a newline), "x" (layout), "A" (a match starts
 * where the search starts), "U" (repeats ungreedy unless followed by "?") and "g" (all
 * matches) count; any other character is ignored, as c-icap's parser does.  Texts are
 * bytes (Latin-1), as c-icap's matcher reads them.
 *
 * Memory: each expression compiles within expression_max_mem, and a set within
 * set_max_mem (measured: 20,000 expressions of the usual URL forms fit); what does not fit
 * is refused with the reason.  A DFA that fills its budget during a search is flushed and,
 * if that keeps happening, left for the NFA inside RE2, so a search still gives its
 * answer.  An RE2::Set has no such second path and its one DFA is shared by every thread,
 * so an expression whose DFA would build a new state at almost every byte of a hostile
 * text (a large bounded repeat after an unanchored start: pattern_shape.h) is kept out of
 * sets: it is "windowed", and its own search starts from each place where the literal
 * that splits it occurs (a reverse match of what comes before, a forward match of the
 * rest), so each check reads a bounded window and every DFA involved stays small.
 *
 * Compiled expressions and sets are only read after configuration; many threads may
 * search one at once (RE2 guards its DFA caches itself).
 */
#ifndef REGEX_LINEAR_REGEX_H
#define REGEX_LINEAR_REGEX_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace linear_regex {

/* Memory for one compiled expression: its programs and DFA caches. */
constexpr std::int64_t expression_max_mem = 2 << 20;
/* Memory for one set of expressions (a whole regex: table). */
constexpr std::int64_t set_max_mem = 64 << 20;
/* Groups reported per match: 0 (the whole match) and 1 to 9. */
constexpr std::size_t groups = 10;

/* What to write for a ":" in a pattern: in a table line the first ":" ends the key, and
   with it the pattern ("(?\x3a" is no group either). */
constexpr const char *colon_hint =
    "a \":\" ends the pattern in a table line: write (...) for (?:...), and \\x3a for a colon";

/* "/PATTERN/FLAGS" taken apart. */
struct parsed {
    std::string pattern;
    bool ignore_case = false;
    bool multi_line = false;
    bool dot_all = false;
    bool extended = false;
    bool anchored = false; /* "A" */
    bool ungreedy = false; /* "U" */
    bool all = false;      /* "g" */
};

/* The parse of c-icap's expression form; nothing when the word does not begin with "/"
   or has no second "/". */
std::optional<parsed> parse(std::string_view word);

/* One group of a match: offsets into the subject, npos in both when it took no part. */
struct span {
    std::size_t start = std::string_view::npos;
    std::size_t end = std::string_view::npos;
    bool set() const { return start != std::string_view::npos; }
};
using match = std::array<span, groups>;

class expression {
public:
    /* The compiled form of `p`; nothing when it is refused, with the reason in `error`. */
    static std::unique_ptr<expression> compile(const parsed &p, std::string *error = nullptr);
    ~expression();
    expression(const expression &) = delete;
    expression &operator=(const expression &) = delete;

    /* The first match that begins at or after `start`.  Offsets in `out` count from the
       start of `subject`, and the text before `start` still counts for "^" and "\b". */
    bool search(std::string_view subject, std::size_t start, match &out) const;
    /* The first match in `subject`, the whole match only. */
    bool first(std::string_view subject, span &out) const;
    /* Whether it matches somewhere in `subject` (an empty match counts). */
    bool matches(std::string_view subject) const;
    /* Whether the first match in `subject` is not empty. */
    bool first_not_empty(std::string_view subject) const;

    /* Whether a match can depend on the text before it ("^", "\A", "\b", "\B", the flag
       "A"): only such an expression can match a suffix of a text where it matches nowhere
       in the text. */
    bool looks_before_its_start() const { return looks_before_; }
    /* Whether a match can depend on the text after it ("$", "\b", "\B", "\z"): only such
       an expression can match a prefix of a text where it matches nowhere in the text. */
    bool looks_past_its_end() const { return looks_past_end_; }
    /* Whether a match ends at the very end of `subject`; true also when that cannot be
       told.  Asked backwards from the end, so it usually reads only a few characters. */
    bool may_end_at_end(std::string_view subject) const;
    /* For an expression that looks past its end: the pattern with "$", "\z", "\b" and
       "\B" taken out (its flags inside), which matches wherever the expression matches at
       the end of a prefix; empty when it is not known. */
    const std::string &relaxed_form() const { return relaxed_form_; }
    /* The smallest n such that the relaxed form matches in the first n characters of
       `subject`; npos when it matches nowhere (or there is no relaxed form: then 0). */
    std::size_t relaxed_earliest_end(std::string_view subject) const;

    /* Kept out of sets and searched on its own (see above). */
    bool windowed() const { return windowed_; }
    /* The pattern with its flags written inside it, as a set takes it. */
    const std::string &inline_form() const { return inline_form_; }

private:
    struct impl;
    explicit expression(std::unique_ptr<impl> i);
    std::unique_ptr<impl> impl_;
    std::string inline_form_;
    std::string relaxed_form_;
    bool looks_before_ = true;
    bool looks_past_end_ = true;
    bool windowed_ = false;
};

/* Expressions scanned together: one pass over a text tells which of them match in it. */
class expression_set {
public:
    /* The set of `members`, whose indices follow their order; nothing when they do not fit
       `max_mem`, with the reason in `error`. */
    static std::unique_ptr<expression_set> compile(const std::vector<const expression *> &members,
                                                   std::string *error = nullptr, std::int64_t max_mem = set_max_mem);
    /* The same for patterns in inline form (inline_form(), relaxed_form()). */
    static std::unique_ptr<expression_set> compile(const std::vector<std::string> &forms, std::string *error = nullptr,
                                                   std::int64_t max_mem = set_max_mem);
    ~expression_set();
    expression_set(const expression_set &) = delete;
    expression_set &operator=(const expression_set &) = delete;

    /* The indices of the members that match somewhere in `subject` (an empty match
       counts), ascending, in `out`; false when the set could not tell (its DFA ran out of
       memory), and then `out` is empty and nothing is known. */
    bool candidates(std::string_view subject, std::vector<int> &out) const;
    std::size_t size() const { return size_; }

private:
    struct impl;
    expression_set(std::unique_ptr<impl> i, std::size_t size);
    std::unique_ptr<impl> impl_;
    std::size_t size_;
};

}  // namespace linear_regex

#endif
