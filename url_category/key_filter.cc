// key_filter.cc - the membership filter of an exact table: the polynomial text hash, its
// one-pass slices, and the split-block filter built from the table's keys.
#include "key_filter.h"

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

namespace {

// The polynomial is taken modulo 2^64 with an odd base, which has an inverse.  Texts
// made to collide only make the filter say "maybe" (c-icap is then asked, as without it).
constexpr uint64_t base = 0x9e3779b97f4a7c15ULL | 1;

constexpr uint64_t inverse_of(uint64_t b)
{
    uint64_t x = b;  // Newton's iteration: each step doubles the bits that are right
    for (int i = 0; i < 6; ++i)
        x *= 2 - b * x;
    return x;
}

constexpr uint64_t base2 = base * base, base3 = base2 * base, base4 = base3 * base;
constexpr uint64_t base_inverse = inverse_of(base);
static_assert(base * base_inverse == 1);

// Bits per text the filter holds: about 0.1 % false "maybe" for texts it lacks.
constexpr size_t bits_per_entry = 16;

struct alignas(32) block {
    uint32_t word[8];
};

constexpr uint32_t salt[8] = {0x47b6137bU, 0x44974d91U, 0x8824ad5bU, 0xa2b7289dU,
                              0x705495c7U, 0x2df1424bU, 0x9efc4947U, 0x5c6bfb31U};

// Keys and host parts are told apart by the tag, so a host part alone does not make a
// bare-host try look like a key.
constexpr uint64_t key_tag = 0;
constexpr uint64_t host_tag = 0x6a09e667f3bcc909ULL;

uint64_t finish(const key_text_hash &h, uint64_t tag)
{
    uint64_t x = h.value ^ (h.length * 0x9e3779b97f4a7c15ULL) ^ tag;
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ULL;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebULL;
    x ^= x >> 31;
    return x;
}

bool always_maybe(const char *text, size_t length) { return length == 0 || text[0] == ':'; }

}  // namespace

struct key_filter {
    std::unique_ptr<block[]> blocks;
    size_t count = 0;
    size_t entries = 0;

    const block &block_of(uint64_t h) const { return blocks[((h >> 32) * count) >> 32]; }

    void insert(uint64_t h)
    {
        block &b = blocks[((h >> 32) * count) >> 32];
        for (int i = 0; i < 8; ++i)
            b.word[i] |= uint32_t{1} << ((static_cast<uint32_t>(h) * salt[i]) >> 27);
    }

    bool may_hold(uint64_t h) const
    {
        const block &b = block_of(h);
        for (int i = 0; i < 8; ++i)
            if (!(b.word[i] & (uint32_t{1} << ((static_cast<uint32_t>(h) * salt[i]) >> 27))))
                return false;
        return true;
    }
};

key_text_hash key_text_hash_of(const char *text, size_t length)
{
    const auto *c = reinterpret_cast<const unsigned char *>(text);
    uint64_t v = 0;
    size_t i = length;
    // Four characters a step, so that one multiplication a step waits for the one before.
    for (; i >= 4; i -= 4)
        v = v * base4 + c[i - 4] + c[i - 3] * base + c[i - 2] * base2 + c[i - 1] * base3;
    while (i-- > 0)
        v = v * base + c[i];
    return {v, length};
}

key_slices::mark key_slices::at(size_t position)
{
    const auto *c = reinterpret_cast<const unsigned char *>(text_);
    size_t i = now_.at;
    for (; i < position && i < start_limit_; ++i) {
        now_.prefix += c[i] * power_;
        power_ *= base;
        now_.inverse *= base_inverse;
    }
    for (; i + 4 <= position; i += 4) {
        now_.prefix += power_ * (c[i] + c[i + 1] * base + c[i + 2] * base2 + c[i + 3] * base3);
        power_ *= base4;
    }
    for (; i < position; ++i) {
        now_.prefix += c[i] * power_;
        power_ *= base;
    }
    now_.at = std::max(now_.at, position);
    return now_;
}

key_text_hash key_slices::slice(const mark &from, const mark &to)
{
    return {(to.prefix - from.prefix) * from.inverse, to.at - from.at};
}

bool key_filter_may_hold(const struct key_filter *filter, const char *text, const key_text_hash &hash)
{
    return !filter || always_maybe(text, hash.length) || filter->may_hold(finish(hash, key_tag));
}

bool key_filter_may_hold_host(const struct key_filter *filter, const char *text, const key_text_hash &hash)
{
    return !filter || always_maybe(text, hash.length) || filter->may_hold(finish(hash, host_tag));
}

bool walk_filter::prepare(const struct key_filter *filter, size_t longest, const char *k, size_t host_end,
                          const size_t *starts, int hosts, size_t first, const size_t *cuts, int ncuts)
{
    filter_ = filter;
    longest_ = longest;
    k_ = k;
    key_slices slices(k, host_end);
    for (int h = 0; h < hosts; ++h)
        host_[h] = slices.at(starts[h]);
    const key_slices::mark end = slices.at(host_end);
    bool any = false;
    for (int h = 0; h < hosts; ++h) {
        // A host part longer than every key is the host part of none.
        host_maybe_[h] = !too_long(host_end - starts[h]) &&
                         key_filter_may_hold_host(filter, k + starts[h], key_slices::slice(host_[h], end));
        any = any || host_maybe_[h];
    }
    if (!any)
        return false;
    // The cuts' marks in increasing order of position: one pass over k, up to the end of
    // the longest key that can start at the last host suffix.
    int order[max_cuts + 1];
    const int n = ncuts + 1;
    for (int i = 0; i < n; ++i)
        order[i] = i;
    const auto position = [&](int i) { return i == 0 ? first : cuts[i - 1]; };
    std::sort(order, order + n, [&](int a, int b) { return position(a) < position(b); });
    const size_t last_start = starts[hosts - 1];
    for (int i = 0; i < n; ++i) {
        const size_t at = position(order[i]);
        cut_[order[i]] = too_long(at - last_start) ? key_slices::mark{at, 0, 0} : slices.at(at);
    }
    return true;
}

bool walk_filter::may_hold(int host, int cut) const
{
    // Keys longer than every key are left to the walk's bound, without a hash.
    if (too_long(cut_[cut + 1].at - host_[host].at))
        return true;
    return key_filter_may_hold(filter_, k_ + host_[host].at, key_slices::slice(host_[host], cut_[cut + 1]));
}

struct key_filter *key_filter_build(struct ci_lookup_table *table, const table_file_stamp *before, size_t *longest_key,
                                    table_file_report *report)
{
    *longest_key = 0;
    size_t longest = 0;
    std::vector<uint64_t> texts;
    const bool known = exact_table_keys(
        table, before,
        [&](std::string_view key) {
            longest = std::max(longest, key.size());
            texts.push_back(finish(key_text_hash_of(key.data(), key.size()), key_tag));
            const size_t host = std::min(key.find_first_of("/?"), key.size());
            texts.push_back(finish(key_text_hash_of(key.data(), host), host_tag));
        },
        report);
    if (!known)
        return nullptr;
    std::sort(texts.begin(), texts.end());
    texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
    auto *filter = new (std::nothrow) key_filter;
    if (!filter)
        return nullptr;
    filter->entries = texts.size();
    filter->count = std::max<size_t>(1, (texts.size() * bits_per_entry + 255) / 256);
    filter->blocks.reset(new (std::nothrow) block[filter->count]());
    if (!filter->blocks) {
        delete filter;
        return nullptr;
    }
    for (const uint64_t h : texts)
        filter->insert(h);
    *longest_key = longest;
    return filter;
}

void key_filter_free(struct key_filter *filter) { delete filter; }

size_t key_filter_entries(const struct key_filter *filter) { return filter ? filter->entries : 0; }

size_t key_filter_bytes(const struct key_filter *filter)
{
    return filter ? sizeof *filter + filter->count * sizeof(block) : 0;
}
