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
 * Memory.  Every RE2 program here gets a budget of its own (RE2's max_mem: its compiled
 * form and every DFA cache it may build; a DFA that fills its budget is flushed and starts
 * over, and a single expression's search that keeps flushing goes on in RE2's NFA: a
 * budget may choose the way to an answer, never the answer).  The budget is fitted to the
 * program: what it needs to compile (the least), and room for the DFA states that hostile
 * texts make it build, in proportion to its size (the most).  Programs are compiled for a
 * program_pool (a table's, or one url-rewrite line's), which compiles each distinct
 * pattern once and fits all of their budgets within the pool's limit, squeezing the room
 * of each alike when the most does not fit; so what a pool's expressions can ever take,
 * under any traffic, is known once its configuration is read.  A program too large for
 * expression_max_mem, and a pool whose least does not fit its limit, are refused.
 *
 * A set only tells which expressions may match (each is then asked on its own): it holds
 * the head of each pattern (pattern_shape.h), which matches wherever the pattern does and
 * keeps the set's DFA from building a state for every set of expressions a text started.  An RE2::Set has no
 * NFA to fall back on and its one DFA is shared by every thread, so an expression whose
 * DFA would build a new state at almost every byte of a hostile text (a large bounded
 * repeat after an unanchored start: pattern_shape.h) is kept out of sets: it is
 * "windowed", and its own search starts from each place where the literal that splits it
 * occurs (a reverse match of what comes before, a forward match of the rest), so each
 * check reads a bounded window and every DFA involved stays small.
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
#include <unordered_map>
#include <vector>

namespace linear_regex {

/* The most one program may take: its compiled form and its DFA caches. */
constexpr std::int64_t expression_max_mem = 2 << 20;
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

/* `bytes` as budgets are written in messages: "1.5 MiB". */
std::string mib(std::int64_t bytes);

class expression;
class expression_set;

/* The RE2 programs of one table (or one url-rewrite line) and their memory budgets (see
   above).  Expressions compiled for a pool can be searched at once (each program within
   expression_max_mem), sets only once fit() has compiled every program within its final
   budget.  The pool is only needed until then: the programs stay with the expressions and
   sets. */
class program_pool {
public:
    program_pool();
    ~program_pool();
    program_pool(const program_pool &) = delete;
    program_pool &operator=(const program_pool &) = delete;

    /* The sum of what the programs added so far need at least, and may take at most. */
    std::int64_t least() const { return least_; }
    std::int64_t most() const { return most_; }
    /* Compiles every program within `limit`: each gets its most when all of them fit,
       else its least and the same share of its room; false, with the reason, when their
       least does not fit (or a set's DFA cannot start within its budget). */
    bool fit(std::int64_t limit, std::string *error = nullptr);
    /* What the programs may take after fit(): the sum of their budgets. */
    std::int64_t budget() const { return budget_; }
    /* Distinct programs (sets included). */
    std::size_t size() const;

    struct program;
    struct set_program;

private:
    friend class expression;
    friend class expression_set;
    /* The program of `pattern`: one compiled before (`compiled`, if given), or a new one;
       null when it does not compile. */
    std::shared_ptr<program> add(const std::string &pattern, std::shared_ptr<program> compiled = nullptr);
    void add(const std::shared_ptr<set_program> &set);
    std::vector<std::shared_ptr<program>> programs_;
    std::vector<std::shared_ptr<set_program>> sets_;
    std::unordered_map<std::string, std::shared_ptr<program>> by_pattern_;
    std::int64_t least_ = 0, most_ = 0, budget_ = 0;
};

/* What an expression is compiled for: searches with groups (url-rewrite), or the questions
   a regex: table asks (which build the programs for the walks and the windows, and the
   whole pattern only where those do not answer: then search() and first() of a windowed
   expression compile it for the one call). */
enum class use { search, table };

class expression {
public:
    /* The compiled form of `p` (each program at its most); nothing when it is refused,
       with the reason in `error`. */
    static std::unique_ptr<expression> compile(const parsed &p, std::string *error = nullptr);
    /* The same with its programs in `pool`. */
    static std::unique_ptr<expression> compile(const parsed &p, program_pool &pool, use u,
                                               std::string *error = nullptr);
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
    /* Whether it can match the empty text somewhere (else every match it has is not empty). */
    bool may_match_empty() const { return !never_empty_; }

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
       "\B" taken out (its flags inside), and its tail of pieces that can match empty too:
       it matches wherever the expression matches at the end of a prefix; empty when it is
       not known.  The second is what a set holds for it (see set_form()). */
    const std::string &relaxed_form() const { return relaxed_form_; }
    const std::string &relaxed_set_form() const { return relaxed_set_form_; }
    /* The smallest n such that the relaxed form matches in the first n characters of
       `subject`; npos when it matches nowhere (or there is no relaxed form: then 0). */
    std::size_t relaxed_earliest_end(std::string_view subject) const;

    /* Kept out of sets and searched on its own (see above). */
    bool windowed() const { return windowed_; }
    /* What a set holds for it: the pattern with its flags written inside it, only up to
       its first unbounded repeat after a piece that cannot match empty and without its tail
       of pieces that can (pattern_shape.h): it matches wherever the pattern does. */
    const std::string &set_form() const { return set_form_; }
    /* The size of its whole program and of its relaxed form's (RE2 instructions; 0 when
       not built). */
    int program_size() const;
    int relaxed_program_size() const;

private:
    struct impl;
    explicit expression(std::unique_ptr<impl> i);
    std::unique_ptr<impl> impl_;
    std::string set_form_;
    std::string relaxed_form_, relaxed_set_form_;
    bool looks_before_ = true;
    bool looks_past_end_ = true;
    bool windowed_ = false;
    bool never_empty_ = false;
};

/* Expressions scanned together: one pass over a text tells which of them may match in it. */
class expression_set {
public:
    /* A member: its form (set_form(), relaxed_form()) and the size of the program it
       stands for (program_size(), relaxed_program_size()), for the set's budget. */
    struct member {
        std::string form;
        int size;
    };
    /* The set of `members`, whose indices follow their order, compiled at once within its
       most; nothing when a form is refused, with the reason in `error`. */
    static std::unique_ptr<expression_set> compile(const std::vector<member> &members, std::string *error = nullptr);
    /* The same with its program in `pool`: compiled by the pool's fit(). */
    static std::unique_ptr<expression_set> compile(const std::vector<member> &members, program_pool &pool,
                                                   std::string *error = nullptr);
    /* What a set needs at least in a pool, for members whose programs have `size`
       instructions and whose forms `length` characters in all. */
    static std::int64_t least(std::int64_t size, std::size_t length);
    ~expression_set();
    expression_set(const expression_set &) = delete;
    expression_set &operator=(const expression_set &) = delete;

    /* The indices of the members that may match somewhere in `subject` (every member that
       matches, an empty match counts, and maybe more), ascending, in `out`; false when the
       set could not tell (its DFA ran out of memory), and then `out` is empty and nothing
       is known. */
    bool candidates(std::string_view subject, std::vector<int> &out) const;
    std::size_t size() const { return size_; }

private:
    friend class program_pool;
    explicit expression_set(std::shared_ptr<program_pool::set_program> s, std::size_t size);
    std::shared_ptr<program_pool::set_program> set_;
    std::size_t size_;
};

}  // namespace linear_regex

#endif
