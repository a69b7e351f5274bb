/*
 * pattern_shape.h - what the text of an RE2 pattern tells about its matches, read before
 * any text is searched: the shortest and longest match, which assertions look at the text
 * before or after a match, the largest repeat count, and where a top-level literal (or a
 * group of literal alternatives) splits the pattern.
 *
 * The walks over prefixes and suffixes of one URL use the assertions: a match that looks
 * at neither end of its text ("^", "\A", "$", "\z", "\b", "\B") is a match in every longer
 * text around it.  A pattern with a large bounded repeat after an unanchored start (a
 * keyword window "(sex|porn)[^/]{0,30}(chat|cam)", "x[a-z]{1,900}y") makes a DFA that
 * builds a new state at almost every byte of a hostile text; such a pattern is searched
 * from the places where its literal occurs instead (linear_regex.h).
 *
 * A set only tells which expressions may match; each is asked again on its own.  So a set
 * takes each pattern only up to its first unbounded repeat after a piece that cannot match
 * empty, and without the tail of pieces that can ("(^|\.)ads\..*$" as "(^|\.)ads\.",
 * "\/cgi-bin\/.*\.pl$" as "\/cgi-bin\/"): that form matches wherever the pattern does,
 * and the set's DFA no longer carries, for every expression whose start a text held, a
 * thread that runs on to the end of the text (with many expressions, a new DFA state for
 * every set of them that a text has started).
 *
 * The reader knows RE2's syntax; a pattern it does not follow completely gets the
 * conservative answers (may be empty, unbounded, looks at both ends, no split).
 */
#ifndef REGEX_PATTERN_SHAPE_H
#define REGEX_PATTERN_SHAPE_H

#include <cstddef>
#include <string>
#include <string_view>

namespace linear_regex {

constexpr std::size_t unbounded = static_cast<std::size_t>(-1);

struct pattern_shape {
    bool understood = false;    /* the reader followed the whole pattern */
    std::size_t min_length = 0; /* of a match */
    std::size_t max_length = unbounded;
    bool looks_before = true;       /* "^", "\A", "\b", "\B" */
    bool looks_after = true;        /* "$", "\z", "\b", "\B" */
    bool starts_anchored = false;   /* begins with "^" or "\A" outside an alternation */
    bool ends_anchored = false;     /* ends with "$" or "\z" outside an alternation: every match ends at the end */
    std::size_t largest_repeat = 0; /* the largest count of a {m,n} repeat */
    std::size_t repeat_product = 0; /* the largest product of nested counts */
    std::string relaxed;            /* the pattern without "$", "\z", "\b", "\B" (understood only) */
    /* The split: the pattern is pattern[0, split) then a literal piece at `split`, which
       ends at `split_end`; none when split == npos. */
    std::size_t split = std::string::npos;
    std::size_t split_end = std::string::npos;
    /* The pattern up to here matches wherever the pattern does: without its tail of
       top-level pieces that can match empty (tail_end), and the form sets take (set_end,
       see above); npos when that is the whole pattern. */
    std::size_t tail_end = std::string::npos;
    std::size_t set_end = std::string::npos;
};

/* The shape of `pattern` (RE2 syntax, after the "x" layout is taken out); with
   `multi_line` a "^" is no anchor at the start of the text. */
pattern_shape shape_of(std::string_view pattern, bool multi_line);

}  // namespace linear_regex

#endif
