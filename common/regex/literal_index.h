/*
 * literal_index.h - every place where any of many literal texts occurs, in one pass over a
 * text (an Aho-Corasick automaton).
 *
 * A block list of thousands of expressions is mostly sites and keywords: nearly every line
 * holds a literal text that each of its matches holds too ("site123.com" in
 * "(^|\.)site123\.com(\/|$)", pattern_shape.h).  An RE2 set over thousands of such lines
 * needs tens of megabytes before its DFA can start, and a DFA that hostile texts fill to its
 * budget; an index of their literals is built once, takes about 20 bytes per literal
 * character, and adds nothing while it is searched: a text is read once, and each place
 * found names the literal and where it begins.  A literal may be matched without regard to
 * the case of ASCII letters (the expression's "i" flag); other bytes compare exactly.
 *
 * Built while the configuration is read, only read afterwards: many threads may search one
 * index at once.
 */
#ifndef REGEX_LITERAL_INDEX_H
#define REGEX_LITERAL_INDEX_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace linear_regex {

class literal_index {
public:
    /* Adds `text` (not empty) under `id`; `fold`: ASCII letters match either case. */
    void add(std::string_view text, std::uint32_t id, bool fold);
    /* Builds the automaton; nothing may be added after it. */
    void build();
    bool empty() const { return literals_.empty(); }
    std::size_t size() const { return literals_.size(); }

    /* Calls found(id, start, length) for every place in `text` where a literal occurs, in
       the order of the places' ends. */
    template <typename F>
    void search(std::string_view text, F &&found) const {
        if (literals_.empty())
            return;
        std::uint32_t state = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            state = next(state, fold(static_cast<unsigned char>(text[i])));
            for (std::uint32_t out = nodes_[state].output; out != none; out = outputs_[out].next) {
                const literal &l = literals_[outputs_[out].literal];
                const std::size_t start = i + 1 - l.length;
                if (l.fold || exact(text, start, l))
                    found(l.id, start, static_cast<std::size_t>(l.length));
            }
        }
    }

    /* Folds an ASCII letter to lower case, as the index reads its texts. */
    static unsigned char fold(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; }

private:
    static constexpr std::uint32_t none = 0xffffffffu;
    struct literal {
        std::uint32_t id;
        std::uint32_t length;
        std::uint32_t offset;  // of its bytes as written, in bytes_
        bool fold;
    };
    struct edge {
        unsigned char byte;
        std::uint32_t to;
    };
    struct node {
        std::uint32_t fail = 0;
        std::uint32_t first_edge = 0;  // its edges, sorted by byte, in edges_
        std::uint32_t edge_count = 0;
        std::uint32_t output = none;  // the first literal that ends here or at a shorter suffix
    };
    struct output {
        std::uint32_t literal;
        std::uint32_t next;
    };

    std::uint32_t child(std::uint32_t n, unsigned char byte) const;
    std::uint32_t next(std::uint32_t state, unsigned char byte) const {
        if (state == 0)
            return root_[byte];
        for (;;) {
            const std::uint32_t c = child(state, byte);
            if (c != none)
                return c;
            state = nodes_[state].fail;
            if (state == 0)
                return root_[byte];
        }
    }
    bool exact(std::string_view text, std::size_t start, const literal &l) const {
        return text.compare(start, l.length, std::string_view(bytes_).substr(l.offset, l.length)) == 0;
    }

    std::vector<literal> literals_;
    std::string bytes_;
    std::vector<node> nodes_;
    std::vector<edge> edges_;
    std::vector<output> outputs_;
    std::uint32_t root_[256] = {};
};

/* The first place at or after `from` where `literal` begins in `text`, or npos; `fold` as
   above (`literal` then in lower case). */
std::size_t find_literal(std::string_view text, std::string_view literal, std::size_t from, bool fold);

}  // namespace linear_regex

#endif
