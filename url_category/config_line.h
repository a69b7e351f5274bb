/*
 * config_line.h - refusing configuration lines that c-icap may have cut.
 *
 * c-icap reads a configuration line into 8,192 bytes (8,191 characters before
 * the line end) and splits it into at most 50 words after the directive; what
 * does not fit is dropped without a word.  A cut line still reaches the
 * handler, and its meaning may have changed: a category list loses its last
 * names, a score loses a digit, an access entry loses acls it must all match.
 *
 * The handler only sees the words, each a copy of its own, so it cannot tell
 * a cut line from one that just reaches the limit: both are refused.  The
 * length is counted as the line's words would be written at their shortest
 * (service name, ".", directive, one blank before each word, quotes around a
 * word that holds a blank or tab, a backslash before each quote inside it);
 * indentation and runs of blanks are not seen and are not counted.
 *
 * Every directive of the service goes through config_line_guard() in the
 * service's configuration table before its own handler runs.  Lines that the
 * handler never sees (indentation and runs of blanks, lines of c-icap's own
 * directives such as acl) are checked in the files themselves (config_files.h).
 */
#ifndef URL_CATEGORY_CONFIG_LINE_H
#define URL_CATEGORY_CONFIG_LINE_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* c-icap hands a handler at most this many words of a line; a line that
 * reaches it may have lost words. */
#define CFG_LINE_MAX_WORDS 50
/* c-icap keeps at most this many characters of a line before its line end;
 * a line that reaches it may have lost characters. */
#define CFG_LINE_MAX_CHARS 8191

/* The shortest length the line of these words can have had. */
size_t config_line_length(const char *directive, const char *const *argv);
/* 1 when the line cannot have been cut; 0, logged above level 0, when it
 * reaches either limit. */
int config_line_guard(const char *directive, const char *const *argv);
/* The refusal of a line that reaches the character limit, above level 0: `where`
 * goes first ("" or "FILE line N: "), `directive` is the service's directive
 * name or the line's first word, `first` the word after it. */
void config_line_log_too_long(const char *where, const char *directive, const char *first);
/* The refusal of a line that holds a NUL byte, in the same form. */
void config_line_log_nul(const char *where, const char *directive, const char *first);

#ifdef __cplusplus
}
#endif

#endif
