// api.cc - the library's exported calls.
//
// Each call checks the attach state it must run in and reports a wrong one in
// the trace, then does its work; a failing call leaves its error in the
// calling thread's error slot.  The calls are exported by the version script
// libasapsdk.map and nothing else is.
#include "sdk_internal.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <sstream>
#include <unistd.h>

using namespace asapsdk;

namespace {

// Caps the number of cached keys. Once the cap is reached, new classifications are simply not
// stored, and no entry is evicted.
constexpr size_t kCacheEntries = 4096;
constexpr int kForcedCode = 100;  // + the failure's kind

// Returns true after recording a CSDK_ERR_FORCED error when the configuration asks for this kind
// of failure. Callers then return their failure value at once.
bool forced(const CSDKMain *inst, Fail kind) {
    if (!forced_failure(inst->config, kind))
        return false;
    set_error(CSDK_ERR_FORCED, kForcedCode + static_cast<int>(kind), std::string("forced failure: ") + fail_name(kind));
    trace("%s failed: forced", fail_name(kind));
    return true;
}

// Always returns false, so callers can write "return argument_error(call), -1" and give their own
// failure value through the comma operator.
bool argument_error(const char *call) {
    set_error(CSDK_ERR_ARGUMENT, EINVAL, std::string(call) + ": invalid argument");
    trace("misuse: %s with an invalid argument", call);
    return false;
}

// Words in the cache file are split on single spaces and lines on '\n'. A key containing either
// would break its line apart and make the saved file fail to decode, so such keys are never
// cached, and neither are empty keys.
bool cacheable(std::string_view key) { return !key.empty() && key.find_first_of(" \t\r\n") == std::string_view::npos; }

// Shared by both classify calls. On a cache hit, fails stays 0. On a miss it classifies against
// the table and caches only a result with no failure bits. Each call then checks only its own
// failure bits.
CSDKUrlCat *classify_call(const char *call, CSDKMain *inst, const char *key, bool custom) {
    // A wrong attach state is only reported in the trace; the call still goes on.
    check_attached(call, true);
    if (!inst || !key) {
        argument_error(call);
        return nullptr;
    }
    Ids ids;
    unsigned fails = 0;
    bool cached = false;
    {
        std::lock_guard<std::mutex> lock(inst->cache_mutex);
        auto it = inst->cache.find(key);
        if (it != inst->cache.end()) {
            ids = it->second;
            cached = true;
        }
    }
    // The lock is released during classification, so threads are not held up by the table lookup.
    // The size is checked again under the second lock because other threads may have added entries
    // in between.
    if (!cached) {
        Classification c = classify(inst->table, key);
        ids = c.ids;
        fails = c.fails;
        if (fails == 0 && cacheable(key)) {
            std::lock_guard<std::mutex> lock(inst->cache_mutex);
            if (inst->cache.size() < kCacheEntries)
                inst->cache.emplace(key, ids);
        }
    }
    trace("classify%s %s", custom ? " custom" : "", key);
    // A custom call fails only on FAIL_CUSTOM_CLASSIFY and a standard call only on FAIL_CLASSIFY,
    // with error codes 12 and 11.
    if (fails & (custom ? FAIL_CUSTOM_CLASSIFY : FAIL_CLASSIFY)) {
        set_error(CSDK_ERR_DATA, custom ? 12 : 11, std::string("classification failed for ") + key);
        return nullptr;
    }
    // The result keeps just one id set. A category failure does not fail now: it is stored and
    // reported by CSDKUrlCat_GetCategories with code 13.
    auto *result = new CSDKUrlCat{inst, custom ? ids.custom : ids.standard,
                                  (fails & (custom ? FAIL_CUSTOM_CATEGORIES : FAIL_CATEGORIES)) != 0};
    handle_add(result, Handle::Result, inst);
    return result;
}

// Error descriptions pass a null owner, so they belong to no instance.
csdkstring *new_string(std::string text, CSDKMain *owner) {
    auto *s = new csdkstring{std::move(text)};
    handle_add(s, Handle::String, owner);
    return s;
}

// Loops over partial writes and retries EINTR. A zero-byte write counts as a failure so that the
// loop cannot spin.
bool write_all(int fd, const std::string &s) {
    size_t done = 0;
    while (done < s.size()) {
        ssize_t n = write(fd, s.data() + done, s.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

extern "C" {

// The trace path is set before the forced-failure check so that a forced create failure is traced
// to the configured file. The unique_ptr frees the instance on every early return, and only
// success releases it to the caller.
CSDKMain *CSDKMain_Create(const char *config) {
    check_attached("CSDKMain_Create", false);
    if (!config) {
        argument_error("CSDKMain_Create");
        return nullptr;
    }
    auto inst = std::make_unique<CSDKMain>();
    std::string error;
    if (!parse_config(config, inst->config, error)) {
        set_error(CSDK_ERR_CONFIG, 1, "configuration: " + error);
        trace("create failed: %s", error.c_str());
        return nullptr;
    }
    if (!inst->config.trace.empty())
        trace_set_path(inst->config.trace);
    if (forced(inst.get(), Fail::Create))
        return nullptr;
    if (!inst->config.db.empty() && !load_table(inst->config.db, inst->table, error)) {
        set_error(CSDK_ERR_CONFIG, 2, error);
        trace("create failed: %s", error.c_str());
        return nullptr;
    }
    trace("create %p", static_cast<void *>(inst.get()));
    return inst.release();
}

void CSDKMain_Close(CSDKMain *instance) {
    check_attached("CSDKMain_Close", false);
    if (!instance) {
        argument_error("CSDKMain_Close");
        return;
    }
    // handle_release_owned gets the instance before it is deleted.
    handle_release_owned(instance);
    trace("close %p", static_cast<void *>(instance));
    delete instance;
}

// The file is decoded into a separate map, which replaces the cache only on success. A damaged or
// unreadable file therefore leaves the current cache as it was.
int CSDKMain_LoadWebSecCache(CSDKMain *instance, const char *path) {
    check_attached("CSDKMain_LoadWebSecCache", true);
    if (!instance || !path)
        return argument_error("CSDKMain_LoadWebSecCache"), -1;
    if (forced(instance, Fail::Load))
        return -1;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // errno is taken at once, before building the message strings.
        const int err = errno;
        set_error(CSDK_ERR_IO, err, std::string("cannot read cache file ") + path + ": " + strerror(err));
        trace("load %s failed: unreadable", path);
        return -1;
    }
    std::ostringstream text;
    text << in.rdbuf();
    CacheMap loaded;
    std::string error;
    if (!decode_cache(text.str(), loaded, error)) {
        set_error(CSDK_ERR_DATA, 3, std::string("damaged cache file ") + path + ": " + error);
        trace("load %s failed: %s", path, error.c_str());
        return -1;
    }
    const size_t n = loaded.size();
    {
        std::lock_guard<std::mutex> lock(instance->cache_mutex);
        instance->cache = std::move(loaded);
    }
    trace("load %s ok %zu entries", path, n);
    return 0;
}

// The lines are encoded under the cache lock, but written to the file after the lock is released,
// so classifying threads are not held up by file writes. After each line, save_delay_ms pauses
// when it is above 0.
int CSDKMain_SaveWebSecCache(CSDKMain *instance, const char *path) {
    check_attached("CSDKMain_SaveWebSecCache", true);
    if (!instance || !path)
        return argument_error("CSDKMain_SaveWebSecCache"), -1;
    if (forced(instance, Fail::Save))
        return -1;
    std::vector<std::string> lines;
    {
        std::lock_guard<std::mutex> lock(instance->cache_mutex);
        lines = encode_cache(instance->cache, static_cast<long>(getpid()));
    }
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool ok = fd >= 0;
    for (size_t i = 0; ok && i < lines.size(); ++i) {
        ok = write_all(fd, lines[i]);
        if (ok && instance->config.save_delay_ms > 0)
            usleep(instance->config.save_delay_ms * 1000);
    }
    // errno is whatever the failing open or write left. It is taken before close, which could
    // change it, and close failing also fails the save.
    const int err = errno;
    if (fd >= 0 && close(fd) != 0)
        ok = false;
    if (!ok) {
        set_error(CSDK_ERR_IO, err, std::string("cannot write cache file ") + path + ": " + strerror(err));
        trace("save %s failed", path);
        return -1;
    }
    // The header and end lines are not entries: 3 cached keys give 5 lines and "3 entries".
    trace("save %s ok %zu entries", path, lines.size() - 2);
    return 0;
}

// Returns a list held inside the instance. It is not a registered handle, and the caller never
// frees it.
CSDKUrlCatList *CSDKMain_GetWebSecCatList(CSDKMain *instance) {
    check_attached("CSDKMain_GetWebSecCatList", false);
    if (!instance)
        return argument_error("CSDKMain_GetWebSecCatList"), nullptr;
    if (forced(instance, Fail::CatList))
        return nullptr;
    return &instance->standard_list;
}

CSDKUrlCatList *CSDKMain_GetWebSecCustomCatList(CSDKMain *instance) {
    check_attached("CSDKMain_GetWebSecCustomCatList", false);
    if (!instance)
        return argument_error("CSDKMain_GetWebSecCustomCatList"), nullptr;
    if (forced(instance, Fail::CustomList))
        return nullptr;
    return &instance->custom_list;
}

// Any forced failure is looked up in the configuration of the list's owning instance.
int CSDKUrlCatList_GetCount(CSDKUrlCatList *list) {
    check_attached("CSDKUrlCatList_GetCount", false);
    if (!list)
        return argument_error("CSDKUrlCatList_GetCount"), -1;
    if (forced(list->owner, Fail::Count))
        return -1;
    return static_cast<int>(list->categories->size());
}

// Every argument and the index range are checked before any output is set, so on failure the
// outputs stay unchanged. For a count of 5, only indexes 0 to 4 pass.
int CSDKUrlCatList_GetAt(CSDKUrlCatList *list, int index, int *id, csdkstring **name, csdkstring **description) {
    check_attached("CSDKUrlCatList_GetAt", false);
    if (!list || !id || !name || !description || index < 0 || static_cast<size_t>(index) >= list->categories->size())
        return argument_error("CSDKUrlCatList_GetAt"), -1;
    if (forced(list->owner, Fail::GetAt))
        return -1;
    // Each call creates two new strings owned by the list's instance, and the caller closes both
    // of them.
    const Category &c = (*list->categories)[index];
    *id = c.id;
    *name = new_string(c.name, list->owner);
    *description = new_string(c.description, list->owner);
    return 0;
}

CSDKUrlCat *CSDKMain_ClassifyUrl(CSDKMain *instance, const char *url_key) {
    return classify_call("CSDKMain_ClassifyUrl", instance, url_key, false);
}

CSDKUrlCat *CSDKMain_CustomClassifyUrl(CSDKMain *instance, const char *url_key) {
    return classify_call("CSDKMain_CustomClassifyUrl", instance, url_key, true);
}

// handle_live rejects a result that was closed or never handed out. The returned ids point into
// the result and stay valid until CSDKUrlCat_Close.
int CSDKUrlCat_GetCategories(CSDKUrlCat *result, const unsigned short **ids, unsigned short *count) {
    if (!result || !ids || !count || !handle_live(result, Handle::Result))
        return argument_error("CSDKUrlCat_GetCategories"), -1;
    if (result->fail_categories) {
        set_error(CSDK_ERR_DATA, 13, "categories of the result cannot be read");
        return -1;
    }
    *ids = result->ids.data();
    *count = static_cast<unsigned short>(result->ids.size());
    return 0;
}

// The result is deleted only when handle_remove reports it removed, so a repeated close does not
// delete it twice.
void CSDKUrlCat_Close(CSDKUrlCat *result) {
    if (handle_remove(result, Handle::Result, "CSDKUrlCat_Close"))
        delete result;
}

// The attached state is a flag, not a count. Attaching twice is traced as misuse, and a single
// Detach still ends it.
void CSDKThread_Attach(void) {
    if (thread_attached())
        trace("misuse: CSDKThread_Attach while attached");
    thread_set_attached(true);
    trace("attach");
}

void CSDKThread_Detach(void) {
    if (!thread_attached())
        trace("misuse: CSDKThread_Detach while not attached");
    thread_set_attached(false);
    trace("detach");
}

// Each call creates a new string that the caller must close.
csdkstring *CSDKException_GetErrorDescription(void) { return new_string(error_text(), nullptr); }

int CSDKException_GetErrorCode(void) { return error_code(); }

int CSDKException_GetType(void) { return error_type(); }

// For a string that is not live, it returns a literal "" instead of null, so callers always get
// text they can read.
const char *csdkstring_getstring(csdkstring *s) {
    if (!handle_live(s, Handle::String)) {
        trace("misuse: csdkstring_getstring on a string that is not live");
        return "";
    }
    return s->text.c_str();
}

void csdkstring_close(csdkstring *s) {
    if (handle_remove(s, Handle::String, "csdkstring_close"))
        delete s;
}

}  // extern "C"
