// fuzz_regex_table.cc - libFuzzer target for the regex: table reader and its search.
// Input: the table file (any bytes), then optionally the bytes 0xFF 0xFE and keys, one per line.  Checks what the
// lookup walk relies on: a table that opens answers every key the same way twice, and a hit
// hands back values that end where their list says.
#include "fuzz_support.h"
#include "regex_table.h"
#include "unit_env.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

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
                                              : std::vector<std::string>{"www.example.com/"};
    regex_search walk;  // one search over several keys, as a url walk makes it
    for (const std::string &key : keys) {
        char **values = nullptr;
        const int hit = regex_table_find(table, key.c_str(), walk, &values);
        if (hit != 0 && hit != 1)
            abort();
        if (!hit && values)
            abort();
        for (int i = 0; values && values[i]; ++i)
            if (std::strlen(values[i]) > text.size())
                abort();
        regex_search fresh;
        char **again = nullptr;
        const int second = regex_table_find(table, key.c_str(), fresh, &again);
        // A key answered once is answered the same by a new search (a limit spends an
        // expression for the rest of one search only).
        if (walk.spent.empty() && (second != hit || again != values))
            abort();
    }
    regex_table_close(table);
    return 0;
}
