// config_line.cc - the check every directive of the service makes first: a line that
// reaches c-icap's word or character limit may have been cut, and is refused.
#include "config_line.h"

#include "service_log.h"

#include <cstring>

namespace {

// Lines of the service's directives begin with its name and a point.
constexpr size_t service_prefix_length = sizeof "url_category." - 1;

// What to do instead: directives whose lines add up can be split.
const char *advice(const char *directive)
{
    if (std::strcmp(directive, "Profile") == 0)
        return "split it into several Profile lines";
    if (std::strcmp(directive, "DefaultAction") == 0)
        return "split it into several DefaultAction lines";
    return "shorten it";
}

// A word as it must at least have been written: c-icap ends an unquoted word at a
// blank or tab, so a word that holds one was quoted, with its quotes escaped.
size_t written_length(const char *word)
{
    const size_t n = std::strlen(word);
    if (std::strpbrk(word, " \t") == nullptr)
        return n;
    size_t quotes = 0;
    for (const char *p = word; (p = std::strchr(p, '"')) != nullptr; ++p)
        ++quotes;
    return n + 2 + quotes;
}

}  // namespace

extern "C" {

size_t config_line_length(const char *directive, const char *const *argv)
{
    size_t n = service_prefix_length + std::strlen(directive);
    for (int i = 0; argv != nullptr && argv[i] != nullptr; ++i)
        n += 1 + written_length(argv[i]);
    return n;
}

int config_line_guard(const char *directive, const char *const *argv)
{
    int words = 0;
    while (argv != nullptr && argv[words] != nullptr)
        ++words;
    if (words == 0)
        return 1;
    if (words >= CFG_LINE_MAX_WORDS) {
        log_above(0, "srv_url_category: %s line of '%.64s' has %d or more words: c-icap keeps only %d, %s\n", directive,
                  argv[0], CFG_LINE_MAX_WORDS, CFG_LINE_MAX_WORDS, advice(directive));
        return 0;
    }
    if (config_line_length(directive, argv) >= CFG_LINE_MAX_CHARS) {
        config_line_log_too_long("", directive, argv[0]);
        return 0;
    }
    return 1;
}

void config_line_log_too_long(const char *where, const char *directive, const char *first)
{
    log_above(0, "srv_url_category: %s%s line of '%.64s' has %d or more characters: c-icap keeps only %d, %s\n", where,
              directive, first, CFG_LINE_MAX_CHARS, CFG_LINE_MAX_CHARS, advice(directive));
}

void config_line_log_nul(const char *where, const char *directive, const char *first)
{
    log_above(
        0, "srv_url_category: %s%s line of '%.64s' holds a NUL byte: c-icap reads the line only up to it, remove it\n",
        where, directive, first);
}

}  // extern "C"
