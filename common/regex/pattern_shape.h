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
 * What a pattern costs a DFA is counted in threads: a thread is a place in the pattern that
 * a match which began earlier has reached.  Literal text and unbounded loops keep few of
 * them alive whatever the text (a trie of literals; every pass of a loop is the same
 * place), but each place inside a bounded repeat is one more thread for every match begun
 * within its reach: after "sex" in "(sex|porn)[^/]{0,15}(chat|cam)" the next 15 bytes each
 * hold one, and a DFA state is the set of them that the last bytes left alive, so a hostile
 * text meets a new state at almost every byte.  `live` counts those places.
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
#include <vector>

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
    std::size_t live = 0;           /* threads a search can hold at once in its bounded repeats (above) */
    std::size_t head_live = 0;      /* the same for the form sets take (set_end) */
    std::string relaxed;            /* the pattern without "$", "\z", "\b", "\B" (understood only) */
    /* The split: the pattern is pattern[0, split) then a literal piece at `split`, which
       ends at `split_end`; none when split == npos. */
    std::size_t split = std::string::npos;
    std::size_t split_end = std::string::npos;
    /* With a split: the longest match of what comes before the literal, and of the literal
       and the rest of the pattern. */
    std::size_t before_max = 0;
    std::size_t rest_max = 0;
    std::size_t literal_max = 0;             /* the longest match of the literal */
    std::vector<std::string> split_literals; /* its alternatives as bytes, when they are plain text */
    /* The pattern up to here matches wherever the pattern does: without its tail of
       top-level pieces that can match empty (tail_end), and the form sets take (set_end,
       see above); npos when that is the whole pattern. */
    std::size_t tail_end = std::string::npos;
    std::size_t set_end = std::string::npos;
    /* Literal text that every match holds: the alternatives of one top-level piece (a run of
       literal characters, or a group of literal alternatives), as bytes, the longest such;
       none when the pattern has no such piece.  With the most characters a match can hold
       before the piece, and from its start to the match's end (unbounded: no bound). */
    std::vector<std::string> index_literals;
    std::size_t index_before = unbounded;
    std::size_t index_rest = unbounded;
    std::size_t index_at = std::string::npos; /* where that piece begins in the pattern */
    /* Every such piece, each as its alternatives, also those inside a top-level group that
       every match holds once (no repeat, no alternatives at its top): "site1." and
       "/search?" in "^(https?://([a-z]+\.)*site1\.[a-z]+/search\?)(.*)$".  A text that
       lacks all alternatives of one of them holds no match. */
    std::vector<std::vector<std::string>> held_literals;
};

/* The shape of `pattern` (RE2 syntax, after the "x" layout is taken out); with
   `multi_line` a "^" is no anchor at the start of the text. */
pattern_shape shape_of(std::string_view pattern, bool multi_line);

}  // namespace linear_regex

#endif
