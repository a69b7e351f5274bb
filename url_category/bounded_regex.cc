// bounded_regex.cc - c-icap's "/PATTERN/FLAGS" form compiled with PCRE2 and matched under
// work and memory limits, JIT first where it is there.
#include "bounded_regex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace bounded_regex {
namespace {

// Match scratch of one thread: the match data (PCRE2 keeps the interpreter's frame vector
// in it between calls) and a small JIT stack, both kept between searches.  A search that
// needs more JIT stack runs again on a large one made for it and given back after it, and
// a grown frame vector is given back too, so a long hostile URL leaves nothing behind.
constexpr std::size_t scratch_keep_bytes = 1024 * 1024;
constexpr std::size_t jit_stack_start = 32 * 1024;
constexpr std::size_t jit_stack_kept = 256 * 1024;

struct scratch {
    std::size_t bytes = 0; // held through the general context below
    pcre2_general_context *context = nullptr;
    pcre2_match_data *data = nullptr;
    pcre2_jit_stack *small = nullptr;
    pcre2_jit_stack *current = nullptr; // what the JIT runs on now

    static void *allocate(PCRE2_SIZE n, void *owner) {
        auto *block = static_cast<std::size_t *>(std::malloc(n + sizeof(std::max_align_t)));
        if (!block)
            return nullptr;
        block[0] = n;
        static_cast<scratch *>(owner)->bytes += n;
        return reinterpret_cast<char *>(block) + sizeof(std::max_align_t);
    }
    static void release(void *p, void *owner) {
        if (!p)
            return;
        auto *block = reinterpret_cast<std::size_t *>(static_cast<char *>(p) - sizeof(std::max_align_t));
        static_cast<scratch *>(owner)->bytes -= block[0];
        std::free(block);
    }

    pcre2_match_data *get() {
        if (!context)
            context = pcre2_general_context_create(allocate, release, this);
        if (context && !data)
            data = pcre2_match_data_create(groups, context);
        if (!small)
            small = pcre2_jit_stack_create(jit_stack_start, jit_stack_kept, nullptr);
        current = small;
        return data;
    }
    void trim() {
        if (data && bytes > scratch_keep_bytes) {
            pcre2_match_data_free(data);
            data = nullptr;
        }
    }
    ~scratch() {
        pcre2_jit_stack_free(small);
        small = nullptr;
        current = nullptr;
        pcre2_match_data_free(data);
        data = nullptr;
        pcre2_general_context_free(context);
        context = nullptr;
    }
};

thread_local scratch thread_scratch;

// Null (no stack could be made) lets the JIT take 32 KB of the machine stack.
pcre2_jit_stack *thread_jit_stack(void *) { return thread_scratch.current; }

struct jit_stack_owner {
    pcre2_jit_stack *stack;
    ~jit_stack_owner() { pcre2_jit_stack_free(stack); }
};

bool is_limit(int rc) {
    return rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT ||
           rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_NOMEMORY;
}

}  // namespace

struct expression::impl {
    pcre2_code *code = nullptr;
    pcre2_match_context *limits = nullptr;
    ~impl() {
        pcre2_match_context_free(limits);
        limits = nullptr;
        pcre2_code_free(code);
        code = nullptr;
    }
};

std::optional<parsed> parse(std::string_view word) {
    if (word.empty() || word.front() != '/')
        return std::nullopt;
    const std::size_t last = word.rfind('/');
    if (last == 0)
        return std::nullopt;
    parsed p;
    p.pattern.assign(word.substr(1, last - 1));
    for (const char c : word.substr(last + 1)) {
        switch (c) {
        case 'i': p.ignore_case = true; break;
        case 'm': p.multi_line = true; break;
        case 's': p.dot_all = true; break;
        case 'x': p.extended = true; break;
        case 'g': p.all = true; break;
        default: break;
        }
    }
    return p;
}

expression::expression(std::unique_ptr<impl> i) : impl_(std::move(i)) {}
expression::~expression() = default;

std::unique_ptr<expression> expression::compile(const parsed &p, std::string *error) {
    std::uint32_t options = 0;
    if (p.ignore_case)
        options |= PCRE2_CASELESS;
    if (p.multi_line)
        options |= PCRE2_MULTILINE;
    if (p.dot_all)
        options |= PCRE2_DOTALL;
    if (p.extended)
        options |= PCRE2_EXTENDED;

    // c-icap's matcher takes CR, LF and CRLF as line ends; keep that for "m" and "$".
    pcre2_compile_context *cc = pcre2_compile_context_create(nullptr);
    if (!cc)
        return nullptr;
    pcre2_set_newline(cc, PCRE2_NEWLINE_ANYCRLF);
    int code = 0;
    PCRE2_SIZE offset = 0;
    auto i = std::make_unique<impl>();
    i->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(p.pattern.data()), p.pattern.size(),
                            options, &code, &offset, cc);
    pcre2_compile_context_free(cc);
    if (!i->code) {
        if (error) {
            PCRE2_UCHAR text[256];
            pcre2_get_error_message(code, text, sizeof text);
            *error = reinterpret_cast<const char *>(text);
            *error += " at offset " + std::to_string(offset);
        }
        return nullptr;
    }
    // Without the JIT (not built for this machine, or refused) the interpreter serves.
    (void)pcre2_jit_compile(i->code, PCRE2_JIT_COMPLETE);

    i->limits = pcre2_match_context_create(nullptr);
    if (!i->limits)
        return nullptr;
    pcre2_set_match_limit(i->limits, match_limit);
    pcre2_set_heap_limit(i->limits, heap_limit_kib);
    pcre2_jit_stack_assign(i->limits, thread_jit_stack, nullptr);
    return std::unique_ptr<expression>(new expression(std::move(i)));
}

result expression::search(std::string_view subject, std::size_t start, match &out,
                          search_options options) const {
    out = match{};
    if (start > subject.size())
        return result::none;
    pcre2_match_data *data = thread_scratch.get();
    if (!data)
        return result::failed;

    std::uint32_t flags = 0;
    if (options.not_empty_at_start)
        flags |= PCRE2_NOTEMPTY_ATSTART;
    if (options.anchored)
        flags |= PCRE2_ANCHORED;
    const auto text = reinterpret_cast<PCRE2_SPTR>(subject.data() ? subject.data() : "");
    const auto run = [&](std::uint32_t more) {
        return pcre2_match(impl_->code, text, subject.size(), start, flags | more, data,
                           impl_->limits);
    };
    int rc = run(0);
    if (rc == PCRE2_ERROR_JIT_STACKLIMIT) {
        const jit_stack_owner large{pcre2_jit_stack_create(jit_stack_start, jit_stack_max, nullptr)};
        if (large.stack) {
            thread_scratch.current = large.stack;
            rc = run(0);
            thread_scratch.current = thread_scratch.small;
        }
    }
    // What does not fit even the large JIT stack is left to the interpreter, whose frames
    // live on the heap under heap_limit.
    if (rc == PCRE2_ERROR_JIT_STACKLIMIT)
        rc = run(PCRE2_NO_JIT);

    result r = result::failed;
    if (rc >= 0) {
        // rc is one more than the highest group set; pairs past it hold stale values.  rc 0:
        // more groups than reported, the first `groups` are filled all the same.
        const std::size_t set = rc == 0 ? groups : std::min<std::size_t>(rc, groups);
        const PCRE2_SIZE *v = pcre2_get_ovector_pointer(data);
        for (std::size_t g = 0; g < set; ++g)
            if (v[2 * g] != PCRE2_UNSET && v[2 * g] <= v[2 * g + 1])
                out[g] = span{v[2 * g], v[2 * g + 1]};
        r = result::found;
    } else if (rc == PCRE2_ERROR_NOMATCH || rc == PCRE2_ERROR_PARTIAL) {
        r = result::none;
    } else if (is_limit(rc)) {
        r = result::limit;
    }
    thread_scratch.trim();
    return r;
}

result expression::matches(std::string_view subject) const {
    match m;
    return search(subject, 0, m);
}

const char *describe(result r) {
    switch (r) {
    case result::found: return "found";
    case result::none: return "no match";
    case result::limit: return "match limit reached";
    case result::failed: return "matcher error";
    }
    return "matcher error";
}

}  // namespace bounded_regex
