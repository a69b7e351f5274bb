/*
 * asapsdk.h - the URL classification library's calls, as the service and the
 * category list tool use them.
 *
 * An instance is made from a configuration string and classifies URL keys
 * (a URL without its scheme) into sets of 16-bit category ids, standard and
 * custom apart.  It also lists its standard and custom categories, and keeps
 * a cache of classifications that can be saved to a file and loaded again.
 *
 * Ownership rules the callers follow:
 *  - Handles are opaque.  A category list belongs to its instance and is
 *    never released by the caller; it lives until the instance is closed.
 *  - Every csdkstring a call hands out (entry names, error descriptions) is
 *    released with csdkstring_close; its text is valid until then.
 *  - Every classification result is released with CSDKUrlCat_Close; the id
 *    array of CSDKUrlCat_GetCategories lives until the result is closed.
 *  - Errors are per thread: after a failed call, the same thread reads them
 *    through CSDKException_*; the description is a csdkstring to close.
 *  - Classification and cache load and save run with the calling thread
 *    attached (CSDKThread_Attach ... CSDKThread_Detach); creating, closing
 *    and listing run unattached.  Many attached threads may share one
 *    instance at once.
 */
#ifndef ASAPSDK_H
#define ASAPSDK_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CSDKMain CSDKMain;
typedef struct CSDKUrlCatList CSDKUrlCatList;
typedef struct CSDKUrlCat CSDKUrlCat;
typedef struct csdkstring csdkstring;

/* Error types reported by CSDKException_GetType. */
enum csdk_error_type {
    CSDK_ERR_NONE = 0,
    CSDK_ERR_CONFIG = 1,   /* configuration string or category table */
    CSDK_ERR_IO = 2,       /* files: the table, the cache */
    CSDK_ERR_DATA = 3,     /* a damaged cache file, a failing classification */
    CSDK_ERR_ARGUMENT = 4, /* null or unknown handle, index out of range */
    CSDK_ERR_FORCED = 5,   /* a failure asked for by the configuration */
};

CSDKMain *CSDKMain_Create(const char *config);
void CSDKMain_Close(CSDKMain *instance);
int CSDKMain_LoadWebSecCache(CSDKMain *instance, const char *path); /* 0 on success */
int CSDKMain_SaveWebSecCache(CSDKMain *instance, const char *path); /* 0 on success */

CSDKUrlCatList *CSDKMain_GetWebSecCatList(CSDKMain *instance);       /* null on failure */
CSDKUrlCatList *CSDKMain_GetWebSecCustomCatList(CSDKMain *instance); /* null on failure */
int CSDKUrlCatList_GetCount(CSDKUrlCatList *list);                   /* negative on failure */
/* Entry at index: id, name and a second text (the category's description).
 * On failure it returns a negative value and leaves the outputs unchanged. */
int CSDKUrlCatList_GetAt(CSDKUrlCatList *list, int index, int *id, csdkstring **name, csdkstring **description);

CSDKUrlCat *CSDKMain_ClassifyUrl(CSDKMain *instance, const char *url_key);       /* null on failure */
CSDKUrlCat *CSDKMain_CustomClassifyUrl(CSDKMain *instance, const char *url_key); /* null on failure */
int CSDKUrlCat_GetCategories(CSDKUrlCat *result, const unsigned short **ids,
                             unsigned short *count); /* negative on failure */
void CSDKUrlCat_Close(CSDKUrlCat *result);

void CSDKThread_Attach(void);
void CSDKThread_Detach(void);

csdkstring *CSDKException_GetErrorDescription(void);
int CSDKException_GetErrorCode(void);
int CSDKException_GetType(void);

const char *csdkstring_getstring(csdkstring *s);
void csdkstring_close(csdkstring *s);

#ifdef __cplusplus
}
#endif

#endif
