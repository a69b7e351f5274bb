// pattern_shape.cc - a reader of RE2's pattern syntax that keeps only lengths, assertions,
// repeat counts and the top-level literal pieces (pattern_shape.h says what for).
#include "pattern_shape.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <utility>
#include <vector>

namespace linear_regex {
namespace {

// Both saturate at unbounded, but a zero factor wins: times(0, unbounded) is 0, so an assertion or
// empty group under "*" keeps length 0.
std::size_t add(std::size_t a, std::size_t b) { return a == unbounded || b == unbounded ? unbounded : a + b; }
std::size_t times(std::size_t a, std::size_t n) {
    if (a == 0 || n == 0)
        return 0;
    return a == unbounded || n == unbounded ? unbounded : a * n;
}

// The summary of one part of a pattern: its shortest and longest match length, whether it holds an
// assertion that looks before or after its place, the largest repeat count, the product of nested
// counts, and the shortest literal length.
struct info {
    std::size_t min = 0, max = 0;
    bool before = false, after = false;
    std::size_t largest = 0, product = 0;
    std::size_t live = 0;  // threads held in bounded repeats (pattern_shape.h)
    bool literal = false;  // plain literal text, or alternatives that all are
    std::size_t literal_min = 0;
};

// One piece of the top-level concatenation, spanning [begin, end) in the pattern.
struct top_piece {
    std::size_t begin, end;
    info what;
    bool group;  // a group of literal alternatives (not merged with its neighbours)
    // A group that every match of the piece holds once (no repeat after it, no flags, no
    // "|" at its top): where its body lies, npos in both for any other piece.
    std::size_t body_begin, body_end;
};

// A recursive-descent reader over p_ with i_ as its cursor; any syntax it cannot follow clears
// ok_, and the caller then gets a shape that is not understood.
class reader {
public:
    explicit reader(std::string_view p) : p_(p) {}

    pattern_shape read(bool multi_line) {
        pattern_shape s;
        std::vector<top_piece> pieces;
        bool top_alternation = false;
        info whole = alternation(0, &pieces, &top_alternation);
        // Reading stops early at a ")" that has no match, so text left unread also means the
        // pattern is not understood.
        if (!ok_ || i_ != p_.size())
            return s;
        s.understood = true;
        s.min_length = whole.min;
        s.max_length = whole.max;
        s.looks_before = whole.before;
        s.looks_after = whole.after;
        s.largest_repeat = whole.largest;
        s.repeat_product = whole.product;
        s.live = s.head_live = whole.live;
        // Anchors, tails and the set head are judged only for a single top-level concatenation;
        // with a top "|" no one piece begins or ends every match.
        if (!top_alternation && !pieces.empty()) {
            const auto text = [&](const top_piece &t) { return p_.substr(t.begin, t.end - t.begin); };
            s.starts_anchored = text(pieces.front()) == "\\A" || (text(pieces.front()) == "^" && !multi_line);
            s.ends_anchored = text(pieces.back()) == "\\z" || (text(pieces.back()) == "$" && !multi_line);
            // Without the tail that can match empty; and for sets, only up to the first
            // unbounded repeat after something that cannot.
            const auto end_before_tail = [&](std::size_t last) {
                // Steps back over trailing pieces that can match empty. For "ab*" with last = 2,
                // "b*" is dropped and the result is the end of "a"; with nothing dropped, or
                // everything dropped, the result is npos.
                while (last > 0 && pieces[last - 1].what.min == 0)
                    --last;
                return last > 0 && last < pieces.size() ? pieces[last - 1].end : std::string::npos;
            };
            s.tail_end = end_before_tail(pieces.size());
            std::size_t head = 0;
            // Stops at the first unbounded piece after one that cannot match empty. For
            // "^abc.*def", "a" makes solid true and ".*" stops the loop at head = 4, so set_end is
            // the end of "c".
            for (bool solid = false; head < pieces.size() && !(solid && pieces[head].what.max == unbounded); ++head)
                solid |= pieces[head].what.min > 0;
            s.set_end = end_before_tail(head);
            if (s.set_end != std::string::npos) {
                // Once the head is cut, head_live counts only the threads of pieces ending by
                // set_end.
                s.head_live = 0;
                for (const top_piece &t : pieces)
                    if (t.end <= s.set_end)
                        s.head_live = add(s.head_live, t.what.live);
            }
        }
        s.relaxed.reserve(p_.size());
        std::size_t from = 0;
        // Each "$", "\z", "\b" and "\B" is replaced by the empty group "(?:)" and the rest is
        // copied as written, so relaxed keeps the same groups and pieces without those assertions.
        for (const auto &[b, e] : lookahead_) {
            s.relaxed.append(p_.substr(from, b - from)).append("(?:)");
            from = e;
        }
        s.relaxed.append(p_.substr(from));
        // An inline flag group with no colon changes how the text after it is read, so no literal
        // is chosen from a pattern that holds one.
        if (!top_alternation && !unscoped_flags_) {
            choose_split(pieces, s);
            choose_index(pieces, s);
            choose_held(pieces, multi_line, s);
        }
        return s;
    }

private:
    bool at(char c) const { return i_ < p_.size() && p_[i_] == c; }

    info alternation(int depth, std::vector<top_piece> *pieces, bool *top_alternation) {
        info a = concatenation(depth, pieces);
        while (ok_ && at('|')) {
            ++i_;
            if (top_alternation)
                *top_alternation = true;
            const info b = concatenation(depth, pieces);
            a.min = std::min(a.min, b.min);
            a.max = a.max == unbounded || b.max == unbounded ? unbounded : std::max(a.max, b.max);
            a.before |= b.before;
            a.after |= b.after;
            a.largest = std::max(a.largest, b.largest);
            a.product = std::max(a.product, b.product);
            a.live = add(a.live, b.live);  // every branch is tried at once
            a.literal = a.literal && b.literal;
            a.literal_min = std::min(a.literal_min, b.literal_min);
        }
        return a;
    }

    info concatenation(int depth, std::vector<top_piece> *pieces) {
        info c;
        c.literal = true;
        // A "|" or ")" is left unread for the caller, either alternation or parenthesis, to
        // consume.
        while (ok_ && i_ < p_.size() && !at('|') && !at(')')) {
            const std::size_t begin = i_;
            bool group = false;
            const info x = piece(depth, &group);
            if (!ok_)
                break;
            // Top pieces are recorded only at depth 0; nested calls pass no vector, and each piece
            // keeps the body span that piece() left in body_begin_ and body_end_.
            if (depth == 0 && pieces)
                pieces->push_back({begin, i_, x, group, body_begin_, body_end_});
            c.min = add(c.min, x.min);
            c.max = add(c.max, x.max);
            c.before |= x.before;
            c.after |= x.after;
            c.largest = std::max(c.largest, x.largest);
            c.product = std::max(c.product, x.product);
            c.live = add(c.live, x.live);
            c.literal = c.literal && x.literal;
            c.literal_min = add(c.literal_min, x.literal_min);
        }
        return c;
    }

    // A repeat count at i_ ("{n}", "{n,}", "{n,m}"); false (i_ unchanged) when the "{" is
    // a literal.
    bool count(std::size_t &lo, std::size_t &hi) {
        // Each number takes at most 9 digits, which keeps it far from overflow. "{,5}", "{x}" or a
        // "{3" with no "}" leave i_ unmoved, and the "{" is read as a literal.
        std::size_t j = i_ + 1;
        const auto number = [&](std::size_t &v) {
            const std::size_t start = j;
            v = 0;
            while (j < p_.size() && std::isdigit(static_cast<unsigned char>(p_[j])) && j - start < 9)
                v = v * 10 + static_cast<std::size_t>(p_[j++] - '0');
            return j > start;
        };
        if (!number(lo))
            return false;
        hi = lo;
        if (j < p_.size() && p_[j] == ',') {
            ++j;
            if (!number(hi))
                hi = unbounded;
        }
        if (j >= p_.size() || p_[j] != '}')
            return false;
        i_ = j + 1;
        return true;
    }

    info piece(int depth, bool *group) {
        // Cleared before the atom so that only a group can report a body; any repeat clears it
        // again.
        body_begin_ = body_end_ = std::string_view::npos;
        info x = atom(depth, group);
        for (;;) {
            std::size_t lo = 0, hi = 0;
            if (at('*') || at('+') || at('?')) {
                lo = at('+') ? 1 : 0;
                hi = at('?') ? 1 : unbounded;
                ++i_;
            } else if (!at('{') || !count(lo, hi)) {
                break;
            } else {
                // For "{n,}" the lower count is the one that is recorded.
                const std::size_t n = hi == unbounded ? lo : hi;
                x.largest = std::max(x.largest, n);
                // Nested counts multiply: in "(a{3}){4}" the inner product 3 becomes times(3, 4) =
                // 12; a piece without counts starts from 1.
                x.product = times(std::max<std::size_t>(x.product, 1), n);
            }
            if (at('?'))
                ++i_;  // lazy
            // A bounded repeat is unrolled: each copy's places are new threads (and so is the
            // place after each optional copy); a loop keeps the places of one copy.
            x.live = hi == unbounded ? add(times(lo, add(x.live, 1)), x.live) : times(hi, add(x.live, 1));
            x.min = times(x.min, lo);
            x.max = x.max == 0 ? 0 : times(x.max, hi);
            // A repeated piece is no longer plain literal text and no longer a group of
            // alternatives that every match holds once.
            x.literal = false;
            *group = false;
            body_begin_ = body_end_ = std::string_view::npos;
        }
        return x;
    }

    info literal_of(std::size_t n) {
        info x;
        x.min = x.max = x.literal_min = n;
        x.literal = true;
        return x;
    }
    info one_of_many() {
        info x;
        x.min = x.max = 1;
        return x;
    }

    void skip_to(char close) {
        const std::size_t e = p_.find(close, i_);
        if (e == std::string_view::npos)
            ok_ = false;
        else
            i_ = e + 1;
    }

    info atom(int depth, bool *group) {
        // Only called with i_ inside the pattern, because concatenation checks that first; every
        // case consumes at least this one character.
        const char c = p_[i_++];
        switch (c) {
        case '(': return parenthesis(depth, group);
        case '[': return bracket();
        case '.': return one_of_many();
        case '^': {
            info x;
            x.before = true;
            return x;
        }
        case '$': {
            info x;
            x.after = true;
            // The span of "$" is recorded so that read can take it out of relaxed.
            lookahead_.emplace_back(i_ - 1, i_);
            return x;
        }
        case '\\': return escape();
        default: return literal_of(1);
        }
    }

    info parenthesis(int depth, bool *group) {
        bool flags = false;
        if (at('?')) {
            ++i_;
            // "(?P<name>" is skipped up to its ">"; the group is then read as a plain group.
            if (at('P') && i_ + 1 < p_.size() && p_[i_ + 1] == '<') {
                skip_to('>');
            } else {
                const std::size_t letters = i_;
                while (i_ < p_.size() && (std::isalpha(static_cast<unsigned char>(p_[i_])) || p_[i_] == '-'))
                    ++i_;
                flags = i_ > letters;
                // A flag group such as "(?i)" matches nothing and is kept as an empty literal, but
                // it marks the pattern so that read makes no choices.
                if (at(')')) {  // flags for the rest of the enclosing group
                    ++i_;
                    unscoped_flags_ = true;
                    info none;
                    none.literal = true;
                    return none;
                }
                // Anything else after "(?", such as "(?=", cannot be read, and the pattern is not
                // understood.
                if (!at(':')) {
                    ok_ = false;
                    return {};
                }
                ++i_;
            }
        }
        const std::size_t body = i_;
        bool bar = false;
        // No pieces vector is passed, so pieces inside are not recorded; bar records a "|" at this
        // group's own top.
        info x = alternation(depth + 1, nullptr, &bar);
        if (!ok_ || !at(')')) {
            ok_ = false;
            return {};
        }
        // The groups inside have set these; this one's stand unless a repeat follows.
        body_begin_ = flags || bar ? std::string_view::npos : body;
        body_end_ = flags || bar ? std::string_view::npos : i_;
        ++i_;
        *group = x.literal && x.literal_min > 0;
        return x;
    }

    info bracket() {
        // A leading "^" negates the class and a "]" right after it is a member, so "[]a]" and
        // "[^]a]" each close at their second "]".
        if (at('^'))
            ++i_;
        if (at(']'))
            ++i_;
        while (i_ < p_.size() && p_[i_] != ']') {
            // "[:alpha:]" is skipped whole; a "[:" with no ":]" after it is just a member.
            if (p_[i_] == '[' && i_ + 1 < p_.size() && p_[i_ + 1] == ':') {
                const std::size_t e = p_.find(":]", i_ + 2);
                if (e == std::string_view::npos) {
                    ++i_;
                    continue;
                }
                i_ = e + 2;
            } else if (p_[i_] == '\\' && i_ + 1 < p_.size()) {
                i_ += 2;
                // "\x{...}", "\p{...}" and "\P{...}" are skipped up to their "}" so that a "]"
                // inside them does not end the class.
                if (p_[i_ - 1] == 'x' || p_[i_ - 1] == 'p' || p_[i_ - 1] == 'P') {
                    if (at('{'))
                        skip_to('}');
                }
            } else {
                ++i_;
            }
        }
        if (!at(']')) {
            ok_ = false;
            return {};
        }
        ++i_;
        // Any class matches exactly one byte, whatever its members.
        return one_of_many();
    }

    info escape() {
        if (i_ >= p_.size()) {
            ok_ = false;
            return {};
        }
        const char c = p_[i_++];
        info x;
        switch (c) {
        case 'A': x.before = true; return x;
        case 'z':
            x.after = true;
            lookahead_.emplace_back(i_ - 2, i_);
            return x;
        case 'b':
        case 'B':
            // A word boundary looks at the byte on each side, so it sets both flags and is taken
            // out of relaxed as well.
            x.before = x.after = true;
            lookahead_.emplace_back(i_ - 2, i_);
            return x;
        case 'Q': {
            const std::size_t e = p_.find("\\E", i_);
            // "\Q" with no "\E" quotes to the end of the pattern; the quoted bytes count as one
            // literal of their length.
            const std::size_t stop = e == std::string_view::npos ? p_.size() : e;
            const std::size_t n = stop - i_;
            i_ = e == std::string_view::npos ? p_.size() : e + 2;
            return literal_of(n);
        }
        case 'd':
        case 'D':
        case 's':
        case 'S':
        case 'w':
        case 'W':
        case 'C': return one_of_many();
        case 'p':
        case 'P':
            if (at('{'))
                skip_to('}');
            else if (i_ < p_.size())
                ++i_;
            return one_of_many();
        case 'x':
            if (at('{'))
                skip_to('}');
            else
                i_ = std::min(p_.size(), i_ + 2);
            return literal_of(1);
        case 'a':
        case 'f':
        case 't':
        case 'n':
        case 'r':
        case 'v': return literal_of(1);
        default:
            if (c >= '0' && c <= '7') {
                // An octal escape takes up to three digits in all, "\1" to "\123", and stands for
                // one byte.
                for (int k = 0; k < 2 && i_ < p_.size() && p_[i_] >= '0' && p_[i_] <= '7'; ++k)
                    ++i_;
                return literal_of(1);
            }
            // An escaped punctuation character is itself; any other letter or digit escape is not
            // known, and the pattern is not understood.
            if (!std::isalnum(static_cast<unsigned char>(c)))
                return literal_of(1);
            ok_ = false;
            return {};
        }
    }

    // The top-level literal run or group of literal alternatives to search from: the
    // pattern before it must not look past its end (an assertion that looks after may come
    // before the literal only with something that cannot match empty between them: "\bsex"
    // then a window, not "\b" alone), both sides must be bounded, and of those the longest
    // literal wins (the later on a tie).
    void choose_split(const std::vector<top_piece> &pieces, pattern_shape &s) const {
        // before_max[k] is the longest text the pieces before k can match; before_after[k] says
        // whether an assertion that looks after can reach piece k across pieces that may match
        // empty.
        std::vector<std::size_t> before_max(pieces.size() + 1, 0);
        std::vector<bool> before_after(pieces.size() + 1, false);
        for (std::size_t k = 0; k < pieces.size(); ++k) {
            before_max[k + 1] = add(before_max[k], pieces[k].what.max);
            // For "\bab", before_after[1] is true because "\b" looks after, so the run "ab" that
            // starts at piece 1 cannot be the split.
            before_after[k + 1] = pieces[k].what.after || (before_after[k] && pieces[k].what.min == 0);
        }
        std::size_t best_length = 0;
        for (std::size_t k = 0; k < pieces.size();) {
            std::size_t e = k + 1, length = pieces[k].what.literal_min;
            if (!pieces[k].what.literal || pieces[k].what.literal_min == 0) {
                ++k;
                continue;
            }
            if (!pieces[k].group)
                while (e < pieces.size() && pieces[e].what.literal && !pieces[e].group && pieces[e].what.max > 0) {
                    length += pieces[e].what.literal_min;
                    ++e;
                }
            std::size_t rest = 0, literal = 0;
            for (std::size_t r = k; r < pieces.size(); ++r)
                rest = add(rest, pieces[r].what.max);
            for (std::size_t r = k; r < e; ++r)
                literal = add(literal, pieces[r].what.max);
            // Using ">=" lets a later literal of the same length replace an earlier one.
            if (!before_after[k] && before_max[k] != unbounded && rest != unbounded && length >= best_length) {
                best_length = length;
                s.split = pieces[k].begin;
                s.split_end = pieces[e - 1].end;
                s.before_max = before_max[k];
                s.rest_max = rest;
                s.literal_max = literal;
                s.split_literals.assign(1, std::string());
                const std::string_view text = p_.substr(pieces[k].begin, pieces[e - 1].end - pieces[k].begin);
                // When the run's bytes cannot be read, the split position is still kept, with no
                // literals for it.
                if (!(pieces[k].group ? alternatives_of(text, s.split_literals) : bytes_of(text, s.split_literals[0])))
                    s.split_literals.clear();
            }
            k = e;
        }
    }

    // The bytes of a run of literal atoms as RE2 reads them; false for anything else.
    static bool bytes_of(std::string_view run, std::string &out) {
        out.clear();
        const auto hex = [](char c) {
            return std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                                                               : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
        };
        // Letters sit at even indexes and their bytes at odd ones; the even test rejects a hit on
        // a byte, such as a tab in the pattern after a backslash.
        static constexpr char escapes[] = "a\af\ft\tn\nr\rv\v";  // letter, then the byte
        for (std::size_t i = 0; i < run.size(); ++i) {
            const char c = run[i];
            if (c != '\\') {
                // An unescaped operator means the run is not plain literal text.
                if (std::strchr("()[]{}|*+?.^$", c))
                    return false;
                out += c;
                continue;
            }
            if (++i >= run.size())
                return false;
            const char e = run[i];
            const char *plain = std::strchr(escapes, e);
            if (e == 'Q') {
                const std::size_t end = run.find("\\E", i + 1);
                if (end == std::string_view::npos) {
                    out.append(run.substr(i + 1));
                    return true;
                }
                out.append(run.substr(i + 1, end - i - 1));
                i = end + 1;
            } else if (e == 'x') {
                unsigned value = 0;
                if (i + 1 < run.size() && run[i + 1] == '{') {
                    const std::size_t end = run.find('}', i);
                    // "\x{}" is rejected, and so is any value above 255, as soon as it gets there.
                    if (end == std::string_view::npos || end == i + 2)
                        return false;
                    for (std::size_t k = i + 2; k < end; ++k)
                        if (!std::isxdigit(static_cast<unsigned char>(run[k])) ||
                            (value = value * 16 + static_cast<unsigned>(hex(run[k]))) > 255)
                            return false;
                    i = end;
                } else {
                    for (int k = 0;
                         k < 2 && i + 1 < run.size() && std::isxdigit(static_cast<unsigned char>(run[i + 1])); ++k)
                        value = value * 16 + static_cast<unsigned>(hex(run[++i]));
                }
                out += static_cast<char>(value);
            } else if (e >= '0' && e <= '7') {
                unsigned value = static_cast<unsigned>(e - '0');
                for (int k = 0; k < 2 && i + 1 < run.size() && run[i + 1] >= '0' && run[i + 1] <= '7'; ++k)
                    value = value * 8 + static_cast<unsigned>(run[++i] - '0');
                // Three octal digits can reach 511, as "\777" does, which no byte can hold.
                if (value > 255)
                    return false;
                out += static_cast<char>(value);
            } else if (plain && (plain - escapes) % 2 == 0) {
                out += plain[1];
            } else if (std::isalnum(static_cast<unsigned char>(e))) {
                return false;
            } else {
                out += e;
            }
        }
        return true;
    }

    // The alternatives of a group of literal alternatives "(a|bc)", "(?:a|bc)", named or
    // not, without flags; false for anything else.
    static bool alternatives_of(std::string_view group, std::vector<std::string> &out) {
        // The outer parentheses are removed, then a "?:" or "?P<name>" prefix; any other "(?"
        // prefix carries flags and is rejected.
        std::string_view body = group.substr(1, group.size() - 2);
        if (body.starts_with("?:"))
            body.remove_prefix(2);
        else if (body.starts_with("?P<"))
            body.remove_prefix(std::min(body.size(), body.find('>') + 1));
        else if (body.starts_with("?"))
            return false;
        out.clear();
        std::size_t from = 0;
        // The loop runs one step past the end so the last branch is split off too. Escaped
        // characters are stepped over, so "\|" does not split, and "\Q" is refused because a "|"
        // inside it would. An empty branch rejects the whole group.
        for (std::size_t i = 0; i <= body.size(); ++i) {
            if (i < body.size() && body[i] == '\\') {
                if (i + 1 < body.size() && body[i + 1] == 'Q')
                    return false;
                ++i;
                continue;
            }
            if (i < body.size() && body[i] != '|')
                continue;
            std::string bytes;
            if (!bytes_of(body.substr(from, i - from), bytes) || bytes.empty())
                return false;
            out.push_back(std::move(bytes));
            from = i + 1;
        }
        return !out.empty();
    }

    // Calls f(k, e, literals) for each run of top-level pieces [k, e) that every match holds
    // and whose text is literal (a run of literal characters, or a group of literal
    // alternatives), with its alternatives as bytes.
    template <typename F>
    void for_each_literal_run(const std::vector<top_piece> &pieces, F f) const {
        // Runs are formed as in choose_split, but no length bound or assertion is checked here.
        for (std::size_t k = 0; k < pieces.size();) {
            std::size_t e = k + 1;
            if (!pieces[k].what.literal || pieces[k].what.literal_min == 0) {
                ++k;
                continue;
            }
            if (!pieces[k].group)
                while (e < pieces.size() && pieces[e].what.literal && !pieces[e].group && pieces[e].what.max > 0)
                    ++e;
            std::vector<std::string> literals(1);
            const std::string_view text = p_.substr(pieces[k].begin, pieces[e - 1].end - pieces[k].begin);
            if (pieces[k].group ? alternatives_of(text, literals) : bytes_of(text, literals[0]))
                f(k, e, std::move(literals));
            k = e;
        }
    }

    // The piece every match holds whose text a literal index finds (pattern_shape.h): the
    // one whose shortest alternative is longest, of two such the one with fewer
    // alternatives.
    void choose_index(const std::vector<top_piece> &pieces, pattern_shape &s) const {
        std::size_t best = 0;
        for_each_literal_run(pieces, [&](std::size_t k, std::size_t, std::vector<std::string> literals) {
            std::size_t shortest = unbounded;
            for (const std::string &l : literals)
                shortest = std::min(shortest, l.size());
            // For "(foo|barbaz)x" the group's shortest branch, 3, beats the run "x", 1. Since best
            // starts at 0 and the list starts empty, the first run is taken only if its shortest
            // literal is not empty.
            if (shortest > best || (shortest == best && literals.size() < s.index_literals.size())) {
                best = shortest;
                s.index_literals = std::move(literals);
                std::size_t before = 0, rest = 0;
                for (std::size_t r = 0; r < k; ++r)
                    before = add(before, pieces[r].what.max);
                for (std::size_t r = k; r < pieces.size(); ++r)
                    rest = add(rest, pieces[r].what.max);
                s.index_before = before;
                s.index_rest = rest;
                s.index_at = pieces[k].begin;
            }
        });
    }

    // held_literals: every literal run at the top, and those of each plain top-level group
    // that every match holds once.
    void choose_held(const std::vector<top_piece> &pieces, bool multi_line, pattern_shape &s) const {
        for_each_literal_run(pieces, [&](std::size_t, std::size_t, std::vector<std::string> literals) {
            s.held_literals.push_back(std::move(literals));
        });
        for (const top_piece &t : pieces) {
            // Only a group that every match holds once is read again as a pattern of its own,
            // through shape_of, so its held literals count for the whole pattern.
            if (t.body_begin == std::string_view::npos || t.what.min == 0)
                continue;
            pattern_shape inner = shape_of(p_.substr(t.body_begin, t.body_end - t.body_begin), multi_line);
            if (inner.understood)
                for (std::vector<std::string> &held : inner.held_literals)
                    s.held_literals.push_back(std::move(held));
        }
        // A group of literal alternatives is a run and a group.
        std::sort(s.held_literals.begin(), s.held_literals.end());
        // Sorting lets unique remove the same literals found both as a run and as a group.
        s.held_literals.erase(std::unique(s.held_literals.begin(), s.held_literals.end()), s.held_literals.end());
    }

    std::string_view p_;
    std::size_t i_ = 0;
    bool ok_ = true;
    bool unscoped_flags_ = false;
    std::size_t body_begin_ = std::string_view::npos, body_end_ = std::string_view::npos;  // of the last piece read
    std::vector<std::pair<std::size_t, std::size_t>> lookahead_;                           // "$", "\z", "\b", "\B"
};

}  // namespace

// Each call makes its own reader, so the nested reads in choose_held share no state with the read
// that started them.
pattern_shape shape_of(std::string_view pattern, bool multi_line) { return reader(pattern).read(multi_line); }

}  // namespace linear_regex
