/*
 * action_types.h - the one table of action types: block, pass and match.
 *
 * The type (enum action_type, records.h) is the index of a row here, of a
 * default-action slot and of the statistics counter a hit adds to.  Two
 * readers turn a word into a type, and the Parts give them different rules,
 * so both read this table with their own comparison:
 *   - the configure of the built-in actions (actions.cc) reads the action's
 *     own name ignoring case; the registry hands it only lines that name one
 *     of its three descriptors, so a word that is none of them is taken as
 *     block;
 *   - a DefaultAction line (default_actions.cc) names its type exactly, and
 *     any other word, "Block" included, refuses the line.
 */
#ifndef URL_CATEGORY_ACTION_TYPES_H
#define URL_CATEGORY_ACTION_TYPES_H

#include "records.h"

#include <cstring>
#include <strings.h>

struct action_type_row {
    const char *name;    /* the action's registry key and its word on Profile and DefaultAction lines */
    const char *title;   /* "X-Response-Info" and the action attribute when it applied */
    const char *counter; /* the statistics counter of its hits */
};

inline constexpr action_type_row action_types[ACTION_TYPES] = {
    {"block", "BLOCKED", "Requests blocked"},
    {"pass", "ALLOWED", "Requests allowed"},
    {"match", "MATCHED", "Requests matched"},
};

enum action_word_case { ACTION_WORD_EXACT, ACTION_WORD_ANY_CASE };

/* The type whose name is `word`, compared as `how` says; -1 when there is none. */
inline int action_type_named(const char *word, action_word_case how)
{
    for (int type = 0; type < ACTION_TYPES; ++type) {
        const char *name = action_types[type].name;
        if ((how == ACTION_WORD_EXACT ? std::strcmp(word, name) : strcasecmp(word, name)) == 0)
            return type;
    }
    return -1;
}

#endif
