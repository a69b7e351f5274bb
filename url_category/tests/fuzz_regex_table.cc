// fuzz_regex_table.cc - libFuzzer target for the regex: table reader and its search.
// Input: the table file (any bytes), then optionally the bytes 0xFF 0xFE and keys, one per
// line.  Each key is searched as a url walk searches it: for the whole key and each suffix
// after a "." of its host part (up to the first "/"), that text, then cut before and after
// each "/" and "?" from the end, all in one search.  Checks that every answer
// (hit, and the values it hands back) is the one that asking every expression in file order
// gives, and that the values end where their list says.
#include "fuzz_support.h"
#include "regex_table.h"
#include "unit_env.h"

#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

void check_answer(const struct regex_table *table, std::string_view key, size_t length, regex_search &walk, bool prefix,
                  size_t text_size)
{
    char **values = nullptr, **expected = nullptr;
    const int hit = regex_table_find(table, key.data(), length, walk, prefix, &values);
    const int expected_hit = regex_table_find_each(table, key.data(), length, &expected);
    if (hit != expected_hit || values != expected || (!hit && values))
        abort();
    for (int i = 0; values && values[i]; ++i)
        if (std::strlen(values[i]) > text_size)
            abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static testkit::LogCapture quiet(9);  // every message is formatted, none is printed
    quiet.clear();
    const std::string_view input = fuzz::bytes(data, size);
    const size_t mark = input.find("\xff\xfe");
    const std::string_view text = input.substr(0, mark);
    const fuzz::MemoryFile file(text);
    struct regex_table *table = regex_table_open(("regex:" + file.path()).c_str());
    if (!table)
        return 0;
    if (std::strcmp(regex_table_path(table), file.path().c_str()) != 0)
        abort();
    const std::vector<std::string> keys = mark != std::string_view::npos
                                              ? fuzz::split(input.substr(mark + 2), '\n', 16)
                                              : std::vector<std::string>{"www.example.com/a/b?c=d"};
    for (const std::string &key : keys) {
        regex_search walk;  // one search: each host suffix, then its cuts
        const size_t host = std::min(key.find('/'), key.size());
        for (size_t start = 0; start <= host; ++start) {
            if (start > 0 && key[start - 1] != '.')
                continue;
            const std::string_view suffix(key.data() + start, key.size() - start);
            check_answer(table, suffix, suffix.size(), walk, false, text.size());
            for (size_t cut = suffix.size(); cut-- > 0;) {
                if (suffix[cut] != '/' && suffix[cut] != '?')
                    continue;
                check_answer(table, suffix, cut + 1, walk, true, text.size());
                check_answer(table, suffix, cut, walk, true, text.size());
            }
        }
    }
    regex_table_close(table);
    return 0;
}
