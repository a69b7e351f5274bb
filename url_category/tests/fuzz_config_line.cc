// fuzz_config_line.cc - libFuzzer target for the checks against configuration lines that
// c-icap may have cut: the scan of a configuration file's text, and the guard of every
// directive's words.
// Input: the first byte gives the size of the pieces the text is fed in; the rest is the
// text, in which the bytes 0xFF, N and C stand for N * 64 copies of C, so that lines reach
// c-icap's 8,191 characters.  Checks that the scan, fed in pieces, finds the first line that
// reaches the limit or holds a NUL byte, and the Include lines before it, as the lines read
// whole give them; and that each directive line of the service short of the limit, split
// into words as c-icap splits it, is taken by the guard exactly when its words are fewer
// than 50 and its shortest length is short of the limit, which is not longer than the line
// as written.
#include "config_files.h"
#include "config_line.h"
#include "fuzz_support.h"
#include "unit_env.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr char service_prefix[] = "url_category.";

void check_guard(const std::string &line)
{
    size_t unspaced = 0;
    const std::vector<std::string> words = config_line_words(line, CFG_LINE_MAX_WORDS + 2, &unspaced);
    if (words.empty() || words[0].compare(0, sizeof service_prefix - 1, service_prefix) != 0)
        return;
    const std::string directive = words[0].substr(sizeof service_prefix - 1);
    std::vector<const char *> argv;
    for (size_t i = 1; i < words.size(); ++i)
        argv.push_back(words[i].c_str());
    argv.push_back(nullptr);
    // Never longer than the line, but for the closing quote of a quoted last word that the line
    // leaves open and a blank for each word written right after a closing quote (counted as
    // written: a refusal that many characters early at most).
    const size_t length = config_line_length(directive.c_str(), argv.data());
    if (length > line.size() + 1 + unspaced)
        abort();
    const size_t count = words.size() - 1;
    const bool short_of_limits = count < CFG_LINE_MAX_WORDS && length < CFG_LINE_MAX_CHARS;
    if (config_line_guard(directive.c_str(), argv.data()) != (count == 0 || short_of_limits ? 1 : 0))
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static testkit::LogCapture quiet(9);
    quiet.clear();
    if (size == 0)
        return 0;
    const size_t piece = 1 + data[0];
    std::string text;
    for (size_t i = 1; i < size; ++i) {
        if (data[i] == 0xFF && i + 2 < size) {
            text.append(data[i + 1] * size_t{64}, static_cast<char>(data[i + 2]));
            i += 2;
        } else {
            text += static_cast<char>(data[i]);
        }
    }

    config_text_scan scan;
    for (size_t at = 0; at < text.size(); at += piece)
        scan.feed(text.data() + at, std::min(piece, text.size() - at));
    scan.finish();

    // The same text read a whole line at a time.
    const std::vector<std::string> lines = fuzz::split(text, '\n');
    long too_long = 0, nul = 0;
    std::vector<std::string> includes;
    for (size_t i = 0; i < lines.size() && too_long == 0 && nul == 0; ++i) {
        if (i + 1 == lines.size() && lines[i].empty())
            break;  // the text ended with a line feed
        const bool has_nul = lines[i].find('\0') != std::string::npos;
        if (lines[i].size() >= CFG_LINE_MAX_CHARS || has_nul) {
            (lines[i].size() >= CFG_LINE_MAX_CHARS ? too_long : nul) = static_cast<long>(i) + 1;
            // The words as c-icap reads them: up to the first NUL.
            const std::string seen = lines[i].substr(0, std::min<size_t>(CFG_LINE_MAX_CHARS, lines[i].find('\0')));
            const std::vector<std::string> head = config_line_words(seen, 2);
            if (!head.empty() && (scan.directive() != head[0] || scan.first_word() != (head.size() > 1 ? head[1] : "")))
                abort();
            continue;
        }
        const std::vector<std::string> words = config_line_words(lines[i], 2);
        if (words.size() == 2 && words[0] == "Include")
            includes.push_back(words[1]);
        check_guard(lines[i]);
    }
    if (scan.too_long_line() != too_long || scan.nul_line() != nul || scan.includes() != includes)
        abort();
    return 0;
}
