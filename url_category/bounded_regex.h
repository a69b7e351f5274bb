/*
 * bounded_regex.h - regular expressions that a hostile URL cannot use to crash a worker.
 *
 * c-icap's own regex calls backtrack by recursing on the worker thread's stack, so a
 * repeated or nested group on a long URL runs the thread out of its 8 MB stack and the
 * child dies with every request in flight on it.  Expressions that see request URLs are
 * therefore compiled here with PCRE2, whose interpreter keeps its backtracking frames on
 * the heap, and every match runs under two limits:
 *
 *   match_limit   how often the matcher may start a new backtracking frame (the work);
 *   heap_limit    how much heap its frames may take (the memory).
 *
 * A match that reaches either ends with result::limit, which callers log and treat as
 * "not applied".  The JIT is used where the system provides it, on a stack of its own
 * that lives on the heap (jit_stack_max); a match that runs out of it is run again by the
 * interpreter under the same limits, so the JIT changes speed, not results.
 *
 * Expressions are written as c-icap writes them, "/PATTERN/FLAGS": the pattern runs from
 * the first to the last "/", and of the letters after it "i" (ignore case), "m" (multi-
 * line), "s" (dot matches newline), "x" (extended) and "g" (all matches) count; any other
 * character is ignored, as c-icap's parser does.
 *
 * A compiled expression is only read after configuration, so one may serve many threads
 * at once; each thread keeps its own match scratch (thread-local).
 */
#ifndef URL_CATEGORY_BOUNDED_REGEX_H
#define URL_CATEGORY_BOUNDED_REGEX_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace bounded_regex {

/* Work limit: backtracking frames started by one match call. */
constexpr std::uint32_t match_limit = 10'000'000;
/* Memory limit in KiB for the interpreter's frames in one match call. */
constexpr std::uint32_t heap_limit_kib = 32 * 1024;
/* Largest JIT stack of one thread (mapped as it is used; measured: a ten-deep nested
   group over 65,535 characters needs less than 16 MB). */
constexpr std::size_t jit_stack_max = 16 * 1024 * 1024;
/* Groups reported per match: 0 (the whole match) and 1 to 9. */
constexpr std::size_t groups = 10;

/* "/PATTERN/FLAGS" taken apart. */
struct parsed {
    std::string pattern;
    bool ignore_case = false;
    bool multi_line = false;
    bool dot_all = false;
    bool extended = false;
    bool all = false; /* "g" */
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

enum class result {
    found,
    none,
    limit,  /* match_limit or heap_limit reached: nothing is known of a match */
    failed, /* any other matcher error */
};

/* How one search starts. */
struct search_options {
    /* an empty match at the start offset does not count (the step after an empty match) */
    bool not_empty_at_start = false;
    /* the match must begin at the start offset */
    bool anchored = false;
};

class expression {
public:
    /* The compiled form of `p`; nothing when PCRE2 refuses the pattern, with its message
       and the offset it names in `error`. */
    static std::unique_ptr<expression> compile(const parsed &p, std::string *error = nullptr);
    ~expression();
    expression(const expression &) = delete;
    expression &operator=(const expression &) = delete;

    /* The first match in `subject` that begins at or after `start`.  Offsets in `out` count
       from the start of `subject`, so "^" and look-behinds see the whole subject. */
    result search(std::string_view subject, std::size_t start, match &out,
                  search_options options = {}) const;

    /* search() from 0, with the match discarded. */
    result matches(std::string_view subject) const;

private:
    struct impl;
    explicit expression(std::unique_ptr<impl> i);
    std::unique_ptr<impl> impl_;
};

/* The name of a result, for messages. */
const char *describe(result r);

}  // namespace bounded_regex

#endif
