// config_files.cc - reading the configuration files c-icap read, to refuse a line that
// c-icap cut (config_files.h says what is read and why).
#include "config_files.h"

#include "service_log.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#ifndef CICAP_CONFDIR
// Directory that relative Include paths are resolved against.
#define CICAP_CONFDIR "/etc/c-icap"
#endif

namespace {

// CR counts as blank, so a CRLF line does not end its last word with "\r".
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The service's own directives are written "url_category.NAME": the message names NAME,
// as the directive's own refusal does.
std::string directive_name(const std::string &word)
{
    // "url_category.Foo" gives "Foo"; any word without the prefix is returned unchanged.
    static const std::string prefix = "url_category.";
    return word.compare(0, prefix.size(), prefix) == 0 ? word.substr(prefix.size()) : word;
}

// What the check of all files has seen so far.
struct files_check {
    // Counts every path tried across the whole Include tree, including ones that cannot be opened.
    int files = 0;
    bool refused = false;
    config_run_as run_as;
};

// Lines are taken in reading order, so the last User or Group line read wins.
void take_run_as(const config_text_scan::run_as_line &l, files_check &check)
{
    (l.directive == "User" ? check.run_as.user : check.run_as.group) = l.name;
}

std::string include_path(const std::string &written)
{
    // "extra.conf" becomes CICAP_CONFDIR + "/extra.conf"; a path beginning with "/" is used as
    // written.
    return !written.empty() && written[0] == '/' ? written : std::string(CICAP_CONFDIR) + "/" + written;
}

// Reads one file (and what it includes, in place); false once the configuration is refused.
bool check_file(const std::string &path, int depth, files_check &check)
{
    // Counted before opening, so even unreadable files use up the CONFIG_FILES_MAX allowance.
    if (++check.files > CONFIG_FILES_MAX) {
        log_above(0,
                  "srv_url_category: the configuration names more than %d files: their lines cannot all be "
                  "checked against c-icap's limit of %d characters\n",
                  CONFIG_FILES_MAX, CFG_LINE_MAX_CHARS);
        return false;
    }
    // O_NONBLOCK keeps the open from waiting on a FIFO; the S_ISREG test below then skips such
    // files.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return true;  // c-icap stops on a file it cannot open
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return true;
    }
    config_text_scan scan;
    char buf[65536];
    long total = 0;
    ssize_t got = 0;
    // Reading stops as soon as a line is refused; the rest of the file is not read.
    while (!scan.refused() && (got = read(fd, buf, sizeof buf)) > 0) {
        total += got;
        // The size is checked before the chunk is fed, so a file over CONFIG_FILE_MAX_BYTES is
        // refused even if its lines fit.
        if (total > CONFIG_FILE_MAX_BYTES) {
            close(fd);
            log_above(0,
                      "srv_url_category: %s is larger than %ld bytes: its lines cannot be checked against c-icap's "
                      "limit of %d characters\n",
                      path.c_str(), CONFIG_FILE_MAX_BYTES, CFG_LINE_MAX_CHARS);
            return false;
        }
        scan.feed(buf, static_cast<size_t>(got));
    }
    close(fd);
    // Ends a last line that has no newline.
    scan.finish();
    if (scan.refused()) {
        char where[4096 + 64];
        // When both are set, the too-long line is the one reported.
        const long line = scan.too_long_line() ? scan.too_long_line() : scan.nul_line();
        std::snprintf(where, sizeof where, "%s line %ld: ", path.c_str(), line);
        const std::string directive = directive_name(scan.directive());
        if (scan.too_long_line())
            config_line_log_too_long(where, directive.c_str(), scan.first_word().c_str());
        else
            config_line_log_nul(where, directive.c_str(), scan.first_word().c_str());
        return false;
    }
    // Included files are read in place, between the lines before and after their Include.
    const std::vector<config_text_scan::run_as_line> &run_as = scan.run_as();
    size_t next = 0;
    // The includes are read only after the whole file is scanned. User and Group lines are taken
    // first when their includes_before is at most i: a User line before the first Include has 0
    // and is taken before include 0 is read.
    for (size_t i = 0; i < scan.includes().size(); ++i) {
        for (; next < run_as.size() && run_as[next].includes_before <= i; ++next)
            take_run_as(run_as[next], check);
        // Past the depth limit no further includes are read, but the loop after this one still
        // takes every remaining User and Group line.
        if (depth >= CONFIG_INCLUDE_DEPTH_MAX)
            break;  // c-icap refuses a deeper Include itself
        if (!check_file(include_path(scan.includes()[i]), depth + 1, check))
            return false;
    }
    for (; next < run_as.size(); ++next)
        take_run_as(run_as[next], check);
    return true;
}

}  // namespace

// Splits off at most max words; a line whose first non-blank character is '#' gives none. A quoted
// word runs to the next unescaped quote, or to the end of the line if none follows. unspaced
// counts words followed directly by another character, e.g. "a"b adds 1, only while more words may
// follow.
std::vector<std::string> config_line_words(const std::string &line, size_t max, size_t *unspaced)
{
    std::vector<std::string> words;
    if (unspaced)
        *unspaced = 0;
    size_t i = 0;
    const size_t n = line.size();
    while (i < n && is_blank(line[i]))
        ++i;
    if (i < n && line[i] == '#')
        return words;
    while (i < n && words.size() < max) {
        std::string word;
        if (line[i] == '"') {
            for (++i; i < n && line[i] != '"'; ++i) {
                // Only \" is an escape; any other backslash is kept as written.
                if (line[i] == '\\' && i + 1 < n && line[i + 1] == '"')
                    ++i;
                word.push_back(line[i]);
            }
            if (i < n)
                ++i;  // the closing quote
        } else {
            while (i < n && !is_blank(line[i]))
                word.push_back(line[i++]);
        }
        words.push_back(std::move(word));
        const size_t end = i;
        while (i < n && is_blank(line[i]))
            ++i;
        if (unspaced && i == end && i < n && words.size() < max)
            ++*unspaced;
    }
    return words;
}

config_text_scan::config_text_scan() { head_.reserve(CFG_LINE_MAX_CHARS); }

void config_text_scan::feed(const char *data, size_t n)
{
    // A line may span several feeds: length_, nul_ and head_ carry over until the next LF.
    while (n > 0 && !refused()) {
        const char *lf = static_cast<const char *>(std::memchr(data, '\n', n));
        const size_t part = lf ? static_cast<size_t>(lf - data) : n;
        length_ += part;
        nul_ = nul_ || std::memchr(data, '\0', part) != nullptr;
        constexpr size_t head_max = CFG_LINE_MAX_CHARS;
        // At most CFG_LINE_MAX_CHARS characters of a line are kept, since lines that reach that
        // length are refused anyway.
        if (head_.size() < head_max)
            head_.append(data, std::min(part, head_max - head_.size()));
        if (!lf)
            return;
        end_line();
        // Skips past the LF that ended the line.
        data += part + 1;
        n -= part + 1;
    }
}

void config_text_scan::finish()
{
    if (!refused() && length_ > 0)
        end_line();
}

void config_text_scan::end_line()
{
    // A line is refused when it reaches CFG_LINE_MAX_CHARS characters or holds a NUL; a long line
    // with a NUL is reported as too long. The scan stays refused, so no later line is read.
    if (length_ >= static_cast<size_t>(CFG_LINE_MAX_CHARS) || nul_) {
        (nul_ && length_ < static_cast<size_t>(CFG_LINE_MAX_CHARS) ? nul_line_ : too_long_line_) = line_;
        // The words as c-icap reads them: up to the first NUL.
        const std::string seen = head_.substr(0, head_.find('\0'));
        const std::vector<std::string> words = config_line_words(seen, 2);
        const bool blank = seen.find_first_not_of(" \t\r") == std::string::npos;
        // "blank" and "comment" stand in for the directive when the visible part of the line has
        // no words.
        directive_ = !words.empty() ? words[0] : blank ? "blank" : "comment";
        first_word_ = words.size() < 2 ? "" : words[1];
        return;
    }
    // Only the first two words count: "Include a b" records "a".
    const std::vector<std::string> words = config_line_words(head_, 2);
    if (words.size() == 2 && words[0] == "Include")
        includes_.push_back(words[1]);
    // includes_before is the number of Include lines seen so far, which check_file uses to place
    // this line among the included files.
    if (words.size() == 2 && (words[0] == "User" || words[0] == "Group"))
        run_as_.push_back({includes_.size(), words[0], words[1]});
    ++line_;
    length_ = 0;
    head_.clear();
}

int config_files_check(const char *main_file, config_run_as *run_as)
{
    // With no main file nothing is read, the configuration is accepted and run_as is left
    // untouched.
    if (!main_file || !*main_file)
        return 1;
    files_check check;
    const bool fits = check_file(main_file, 0, check);
    // run_as receives the User and Group lines read so far even when the check refuses the
    // configuration.
    if (run_as)
        *run_as = check.run_as;
    return fits ? 1 : 0;
}
