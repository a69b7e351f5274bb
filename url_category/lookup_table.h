/* lookup_table.h - lookup-table databases and their key walks. */
#ifndef URL_CATEGORY_LOOKUP_TABLE_H
#define URL_CATEGORY_LOOKUP_TABLE_H

#include "records.h"

#ifdef __cplusplus
extern "C" {
#endif

int cfg_lookup_table_db(const char *directive, const char **argv, void *setdata);

#ifdef __cplusplus
}
#endif

#endif
