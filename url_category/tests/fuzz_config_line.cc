// fuzz_config_line.cc - libFuzzer target for the guard against configuration lines that
// c-icap may have cut.  Input: the directive, then the words of the line, one per line; a word
// that begins with the byte 0xFF and a count N stands for N * 64 copies of its rest, so that
// lines reach c-icap's 8,191 characters.  Checks that a line is taken exactly when it is short
// of both of c-icap's limits, counted at its shortest, and that the count grows with every word.
#include "config_line.h"
#include "fuzz_support.h"
#include "unit_env.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static testkit::LogCapture quiet(9);
    quiet.clear();
    std::vector<std::string> parts = fuzz::split(fuzz::bytes(data, size), '\n', 200);
    for (std::string &word : parts) {
        if (word.size() < 2 || static_cast<unsigned char>(word[0]) != 0xFF)
            continue;
        const size_t copies = static_cast<unsigned char>(word[1]) * size_t{64};
        const std::string rest = word.substr(2);
        word.clear();
        for (size_t i = 0; i < copies && word.size() < 20000; ++i)
            word += rest;
    }
    const std::string directive = parts[0].substr(0, 64);  // a directive's name is a short word
    std::vector<const char *> argv;
    size_t plain = sizeof "url_category." - 1 + std::strlen(directive.c_str());
    size_t before = config_line_length(directive.c_str(), nullptr);
    if (before != plain)
        abort();
    for (size_t i = 1; i < parts.size(); ++i) {
        argv.push_back(parts[i].c_str());
        argv.push_back(nullptr);
        const size_t length = config_line_length(directive.c_str(), argv.data());
        argv.pop_back();
        plain += 1 + std::strlen(parts[i].c_str());
        if (length < plain || length <= before)
            abort();
        before = length;
    }
    argv.push_back(nullptr);
    const size_t words = argv.size() - 1;
    const int taken = config_line_guard(directive.c_str(), argv.data());
    const bool short_of_limits = words < CFG_LINE_MAX_WORDS && before < CFG_LINE_MAX_CHARS;
    if (taken != (words == 0 || short_of_limits ? 1 : 0))
        abort();
    if (!taken && !quiet.contains(" line of '"))  // every refusal says why
        abort();
    return 0;
}
