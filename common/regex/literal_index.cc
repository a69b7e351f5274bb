// literal_index.cc - the automaton of literal_index.h: a trie of the folded texts, its
// failure links by breadth, and the lists of what ends at each node.
#include "literal_index.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>

namespace linear_regex {

// The bytes are kept as written, not folded, so that search can compare a literal added without
// fold against the text exactly; only build folds them.
void literal_index::add(std::string_view text, std::uint32_t id, bool fold) {
    literals_.push_back({id, static_cast<std::uint32_t>(text.size()), static_cast<std::uint32_t>(bytes_.size()), fold});
    bytes_.append(text);
}

std::uint32_t literal_index::child(std::uint32_t n, unsigned char byte) const {
    const node &x = nodes_[n];
    const edge *first = edges_.data() + x.first_edge, *last = first + x.edge_count;
    // A node's edges lie together in edges_ in ascending byte order, as build copies them out of a
    // std::map, so a binary search finds the child or gives none.
    const edge *e = std::lower_bound(first, last, byte, [](const edge &a, unsigned char b) { return a.byte < b; });
    return e != last && e->byte == byte ? e->to : none;
}

void literal_index::build() {
    // The trie, with its edges in maps while it grows.
    std::vector<std::map<unsigned char, std::uint32_t>> grow(1);
    std::vector<std::vector<std::uint32_t>> ends(1);
    for (std::uint32_t k = 0; k < literals_.size(); ++k) {
        const literal &l = literals_[k];
        std::uint32_t n = 0;
        for (std::uint32_t i = 0; i < l.length; ++i) {
            // Every literal is inserted folded, even one added without fold, so "Site" and "site"
            // share one path and one end node; search then checks the written bytes for the
            // literals that are not folded.
            const unsigned char b = fold(static_cast<unsigned char>(bytes_[l.offset + i]));
            const auto found = grow[n].find(b);
            if (found != grow[n].end()) {
                n = found->second;
                continue;
            }
            const auto made = static_cast<std::uint32_t>(grow.size());
            grow[n].emplace(b, made);
            grow.emplace_back();
            ends.emplace_back();
            n = made;
        }
        // ends[n] keeps literal indexes in the order they were added, and two literals with the
        // same folded text both end here.
        ends[n].push_back(k);
    }
    nodes_.assign(grow.size(), node{});
    edges_.clear();
    // Nodes are flattened in index order, and each map yields its bytes in ascending order, which
    // child's lower_bound relies on.
    for (std::size_t n = 0; n < grow.size(); ++n) {
        nodes_[n].first_edge = static_cast<std::uint32_t>(edges_.size());
        nodes_[n].edge_count = static_cast<std::uint32_t>(grow[n].size());
        for (const auto &[b, to] : grow[n])
            edges_.push_back({b, to});
    }
    // Failure links and outputs by breadth: a node's failure is the longest proper suffix of
    // its text that is a node; its outputs are its own, then its failure's.
    for (unsigned b = 0; b < 256; ++b)
        root_[b] = 0;
    std::deque<std::uint32_t> queue;
    for (const auto &[b, to] : grow[0]) {
        root_[b] = to;
        nodes_[to].fail = 0;
        queue.push_back(to);
    }
    outputs_.clear();
    // A node's own literals are pushed in reverse, so its list starts with the one added first and
    // then continues into its failure node's list. That list must already be linked; breadth order
    // ensures it, because a failure node is always shallower.
    const auto link_outputs = [&](std::uint32_t n) {
        std::uint32_t tail = nodes_[nodes_[n].fail].output;
        if (n == 0)
            tail = none;
        for (auto k = ends[n].rbegin(); k != ends[n].rend(); ++k) {
            outputs_.push_back({*k, tail});
            tail = static_cast<std::uint32_t>(outputs_.size() - 1);
        }
        nodes_[n].output = tail;
    };
    link_outputs(0);
    while (!queue.empty()) {
        const std::uint32_t n = queue.front();
        queue.pop_front();
        link_outputs(n);
        for (const auto &[b, to] : grow[n]) {
            std::uint32_t f = nodes_[n].fail;
            std::uint32_t target = none;
            for (;;) {
                // At the root the table gives the depth-one node for b, taken unless it is `to`
                // itself, and the walk stops there. Otherwise the walk climbs failure links. With
                // "he" and "she", the node "sh" fails to "h", whose child on 'e' is "he", so "she"
                // fails to "he" and reports both literals.
                target = f == 0 ? (root_[b] != to ? root_[b] : 0) : child(f, b);
                if (target != none || f == 0)
                    break;
                f = nodes_[f].fail;
            }
            nodes_[to].fail = target == none ? 0 : target;
            queue.push_back(to);
        }
    }
}

std::size_t find_literal(std::string_view text, std::string_view literal, std::size_t from, bool fold) {
    // An empty literal gives npos, not `from`; the size test subtracts only after checking that
    // from ≤ text.size(), so it cannot wrap.
    if (literal.empty() || from > text.size() || literal.size() > text.size() - from)
        return std::string_view::npos;
    if (!fold)
        return text.find(literal, from);
    const unsigned char first = static_cast<unsigned char>(literal[0]);
    // Only the first byte is matched against both cases of the literal's byte; the bytes after it
    // are matched by folding the text. For literal "abc" in "xAbC", i = 1 matches 'A', then 'b'
    // and fold('C') match, so the result is 1.
    const unsigned char upper = first >= 'a' && first <= 'z' ? static_cast<unsigned char>(first - 32) : first;
    for (std::size_t i = from; i + literal.size() <= text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c != first && c != upper)
            continue;
        std::size_t k = 1;
        while (k < literal.size() &&
               literal_index::fold(static_cast<unsigned char>(text[i + k])) == static_cast<unsigned char>(literal[k]))
            ++k;
        if (k == literal.size())
            return i;
    }
    return std::string_view::npos;
}

}  // namespace linear_regex
