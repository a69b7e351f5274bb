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
 * Memory.  What a child holds for an expression is its compiled programs, and the DFA
 * states RE2 builds as texts are searched (and a reverse program compiled at the first
 * search that needs one).  The states are what traffic adds, and they are bounded by a
 * budget per program (RE2's max_mem), fixed when the program is compiled: a DFA that fills
 * its budget is flushed and starts over, and a single expression's search that keeps
 * flushing (or whose budget leaves no room for a DFA at all) goes on in RE2's NFA, in time
 * still linear in the text: a budget may choose the way to an answer, never the answer.
 * So every program of a program_pool (a table's, or the url-rewrite lines') first gets what
 * it needs to compile, whatever that is, and the pool's room for DFA states is then given
 * out: sets first (they scan every key), then the literals of windowed expressions, then
 * what is asked near one place (a cut's end, a window), then the whole expressions (asked
 * only when a set names them), each the room it can use, in the order added, while room is
 * left.  What the expressions can add to a child under any traffic is then the room and the
 * reverse programs, known when the configuration is read.  Only a program too large for
 * expression_max_mem is refused.
 *
 * A set only tells which expressions may match (each is then asked on its own): it holds
 * the head of each pattern (pattern_shape.h), which matches wherever the pattern does and
 * keeps the set's DFA from building a state for every set of expressions a text started.
 * An RE2::Set has no NFA to fall back on and its one DFA is shared by every thread, so what
 * an expression costs a set is counted in the threads its bounded repeats can hold at once
 * (pattern_shape.h: live): an expression that would cost a set more than window_cost is
 * "windowed", kept out of sets and searched on its own from each place where the literal
 * that splits it occurs (a reverse match of what comes before, a forward match of the
 * rest), each check a bounded window with a small DFA; and the callers split their sets so
 * that no set holds more than set_cost of them.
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
/* Threads in bounded repeats (pattern_shape.h: live) from which an expression is searched on
   its own, and the most a set may hold of them.  Measured on texts that open every window:
   a set's scan of 64 KB costs about 1 ms up to 64 of them, and grows faster than their
   number past that (200 windows of 15 places: 0.8 s), while a window searched on its own
   costs about 0.1 ms. */
constexpr std::size_t window_cost = 8;
constexpr std::size_t set_cost = 64;
/* The shortest literal an expression is found by in a literal index: shorter ones occur in
   most texts. */
constexpr std::size_t index_literal_min = 3;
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

/* What a program is asked for, which decides who gets room for DFA states first. */
enum class role {
    set,   /* a set: scans the first key of every search */
    scan,  /* a windowed expression's literal: scans the first key of every search */
    check, /* asked near one place: what comes before a literal, the rest after it, a match at the end */
    whole, /* the whole expression: asked when a set names it, or for a url-rewrite */
};

/* The RE2 programs of one table (or of all url-rewrite lines) and their memory budgets (see
   above).  Expressions and sets compiled for a pool can be searched once fit() has given
   out the room; a later fit() gives it out again (compiling the programs whose budgets
   change), and must not run while they are searched. */
class program_pool {
public:
    program_pool();
    ~program_pool();
    program_pool(const program_pool &) = delete;
    program_pool &operator=(const program_pool &) = delete;

    /* What the programs added so far need to compile, and the room for DFA states they can
       use besides. */
    std::int64_t least() const { return least_; }
    std::int64_t wanted() const { return wanted_; }
    /* Compiles every program not compiled yet, and again every one whose budget changes:
       each gets what it needs to compile, and `room` is given out as above. */
    void fit(std::int64_t room);
    /* After fit(): the room given, and what the programs may take in all. */
    std::int64_t room() const { return room_; }
    std::int64_t budget() const { return least_ + room_; }
    /* After fit(): the programs that got less room than they can use (0: none), and how many
       of them are sets. */
    std::size_t short_of_room() const { return short_; }
    std::size_t sets_short_of_room() const { return sets_short_; }
    /* Distinct programs (sets included). */
    std::size_t size() const;

    struct program;
    struct set_program;

private:
    friend class expression;
    friend class expression_set;
    /* The program of `pattern`, asked for `r`: one added before (asked for the first of the
       roles it was added for), a new one, or null when it does not compile.  `size`: its
       instructions when known (else it is compiled once to know them). */
    std::shared_ptr<program> add(const std::string &pattern, role r, int size = -1);
    void add(const std::shared_ptr<set_program> &set);
    std::vector<std::shared_ptr<program>> programs_;
    std::vector<std::shared_ptr<set_program>> sets_;
    std::unordered_map<std::string, std::shared_ptr<program>> by_pattern_;
    std::int64_t least_ = 0, wanted_ = 0, room_ = 0;
    std::size_t short_ = 0, sets_short_ = 0;
};

/* What an expression is compiled for: searches with groups (url-rewrite), or the questions
   a regex: table asks (which build the programs for the walks and the windows, and the
   whole pattern only where those do not answer: then search() and first() of a windowed
   expression compile it for the one call). */
enum class use { search, table };

class expression {
public:
    /* The compiled form of `p`, in a pool of its own with all the room it can use; nothing
       when it is refused, with the reason in `error`. */
    static std::unique_ptr<expression> compile(const parsed &p, std::string *error = nullptr);
    /* The same with its programs in `pool`: searched once the pool is fitted. */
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
    /* What it costs a set (pattern_shape.h: live of its set form; 0 when it can only start
       where the text does). */
    std::size_t set_cost() const { return set_cost_; }

    /* A windowed expression split at its literal (false: it is searched whole), and the parts
       for a caller that asks one text within many bounds (the walks):
       - the longest match of what comes before the literal, and of the literal and the rest;
       - the first place at or after `from` where the literal begins before `to`;
       - whether what comes before the literal matches text[q, at) for some q >= start, with
         `start` as the start of the text;
       - whether the literal and the rest match from `at` on, with `start` and `end` as the
         text's start and end.
       The expression matches text[start, end) exactly where some literal place `at` in it
       passes both. */
    bool split() const;
    /* Found by its index literals, not located, with a bounded part before the literal: a
       place of a literal can begin a match only where before_matches() (above) holds
       there; before_max() is that part's longest match. */
    bool before_gated() const { return before_gated_; }
    std::size_t before_max() const { return before_max_; }
    std::size_t rest_max() const { return rest_max_; }
    bool next_literal(std::string_view text, std::size_t from, std::size_t to, std::size_t &at) const;
    /* The literal's texts as an index takes them (as index_literals()), empty when they are
       not plain text: a caller with an index finds its places there. */
    const std::vector<std::string> &window_literals() const;

    /* Literal texts one of which every match holds (pattern_shape.h), in lower case when
       `index_fold()`; empty when it has none of index_literal_min characters or more. */
    const std::vector<std::string> &index_literals() const;
    /* use::search: texts a match holds (pattern_shape.h), each as its alternatives, folded
       as above: a text that holds none of one entry's alternatives holds no match. */
    const std::vector<std::vector<std::string>> &held_literals() const;
    bool index_fold() const;
    /* Not windowed, with index literals, and every match reaches at most located_before()
       characters before the literal's place (unbounded for one that begins where the text
       does) and located_rest() from it: the expression matches a text exactly where it
       matches one of the windows around those places, and a caller that asks one text
       within many bounds asks only the windows that its bounds cut (the walks).  Then the
       programs for a cut's end are not built. */
    bool located() const;
    std::size_t located_before() const;
    std::size_t located_rest() const;
    /* Whether it matches within text[from, to), with text[start, end) as the whole text. */
    bool matches_within(std::string_view text, std::size_t start, std::size_t end, std::size_t from,
                        std::size_t to) const;
    bool before_matches(std::string_view text, std::size_t start, std::size_t at) const;
    bool rest_matches(std::string_view text, std::size_t start, std::size_t at, std::size_t end) const;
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
    std::size_t set_cost_ = 0;
    std::size_t before_max_ = 0, rest_max_ = 0;
    bool before_gated_ = false;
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
    /* The set of `members`, whose indices follow their order, compiled at once with all
       the room it can use; nothing when a form is refused, with the reason in `error`. */
    static std::unique_ptr<expression_set> compile(const std::vector<member> &members, std::string *error = nullptr);
    /* The same with its program in `pool`: compiled by the pool's fit(). */
    static std::unique_ptr<expression_set> compile(const std::vector<member> &members, program_pool &pool,
                                                   std::string *error = nullptr);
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
