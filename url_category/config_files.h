/*
 * config_files.h - the configuration files that c-icap read, checked line by line.
 *
 * c-icap keeps the first 8,191 characters of a configuration line and drops
 * the rest without a word, blanks included.  The service's directives only see
 * the words that are left (config_line.h), so a line padded with blanks
 * changes the policy unseen: "Profile default block hostT" + 8,200 blanks +
 * "urlT" loses urlT, a ProfileAccess line padded the same way loses the acl
 * that narrowed it, and a padded acl line changes what a ProfileAccess name
 * means.  So the service reads the files themselves, as c-icap reads them,
 * and refuses the configuration when any line of any of them reaches the
 * limit, naming the file and the line:
 *
 *   - the main file is the one c-icap was started with (-f, kept by c-icap
 *     in its server configuration), read again at every reconfigure;
 *   - "Include PATH" lines (the word as written, after blanks or tabs; PATH
 *     a word that may be quoted) are followed in place; a relative PATH is
 *     taken under c-icap's configuration folder, as c-icap takes it; c-icap
 *     follows five levels of Include, and so does the check;
 *   - the User and Group lines, which c-icap reads itself, are kept: the tables must be
 *     readable by that user (table_access.h);
 *   - a line is what lies before a line feed; its characters are counted as
 *     bytes, a carriage return included.  Every line counts, whatever it
 *     holds (comments and blank lines too): 8,191 characters or more are
 *     refused, and so is a line that holds a NUL byte, which c-icap takes as
 *     the line's end ("Profile default block x\0 hosts" loses hosts).
 *
 * The reader takes text from outside, so it is strict and bounded: it keeps
 * at most one line's head (CFG_LINE_MAX_CHARS bytes) of a file at a time,
 * reads only regular files, at most CONFIG_FILE_MAX_BYTES of each and at
 * most CONFIG_FILES_MAX files in all (more is refused too); a file it cannot
 * open is left to c-icap, which stops on it itself.  The text scan
 * (config_text_scan) is apart from the file reading, so it can be fed any
 * bytes.
 */
#ifndef URL_CATEGORY_CONFIG_FILES_H
#define URL_CATEGORY_CONFIG_FILES_H

#include "config_line.h"

#include <cstddef>
#include <string>
#include <vector>

#define CONFIG_INCLUDE_DEPTH_MAX 5
#define CONFIG_FILES_MAX 256
#define CONFIG_FILE_MAX_BYTES (64L * 1024 * 1024)

// The lines of one file's text, fed in pieces of any size.
class config_text_scan {
public:
    config_text_scan();
    // Reads the bytes; nothing more is read once a line is refused.
    void feed(const char *data, size_t n);
    // The last line, when the text does not end with a line feed.
    void finish();

    // The first line refused, 0 when none was: one that reached the limit, or one that
    // holds a NUL byte; its first two words as c-icap reads them.
    long too_long_line() const { return too_long_line_; }
    long nul_line() const { return nul_line_; }
    bool refused() const { return too_long_line_ != 0 || nul_line_ != 0; }
    const std::string &directive() const { return directive_; }
    const std::string &first_word() const { return first_word_; }
    // The paths of the text's Include lines, in order, as written.
    const std::vector<std::string> &includes() const { return includes_; }
    // Its User and Group lines (the directive and its word), each with the number of
    // Include lines before it, in order.
    struct run_as_line {
        size_t includes_before;
        std::string directive, name;
    };
    const std::vector<run_as_line> &run_as() const { return run_as_; }

private:
    void end_line();

    long line_ = 1;
    size_t length_ = 0;  // characters of the current line so far
    std::string head_;   // its first CFG_LINE_MAX_CHARS characters
    bool nul_ = false;   // it holds a NUL byte
    long too_long_line_ = 0;
    long nul_line_ = 0;
    std::string directive_;
    std::string first_word_;
    std::vector<std::string> includes_;
    std::vector<run_as_line> run_as_;
};

// The words of a configuration line as c-icap splits it: blanks and tabs part
// them, a word in double quotes keeps its blanks (\" is a quote inside it); a
// line whose first character after blanks is "#" is a comment and has none.
// At most `max` words.  `unspaced`, when given, counts the words that begin right
// where the one before ended, with no blank between (after a closing quote).
std::vector<std::string> config_line_words(const std::string &line, size_t max, size_t *unspaced = nullptr);

// The user and group c-icap serves as: the last User and Group lines of the files, in
// c-icap's order of reading ("" when there is none).
struct config_run_as {
    std::string user, group;
};

// Checks the main file and every file it includes.  1 when no line is refused;
// 0, logged above level 0, when one is or the files are more than can be
// checked.  A null or empty path checks nothing.  The same reading fills `run_as`.
int config_files_check(const char *main_file, config_run_as *run_as = nullptr);

#endif
