// sdk_internal.h - the stand-in library's inner records, shared by its files.
//
// An instance holds what its configuration string named: the category table
// (categories and classification rules, read once at create and only read
// afterwards, so classifying needs no lock), the forced failures, the trace
// file, and a small cache of classifications behind a mutex.  Every handle the
// library hands out is kept in a process-wide registry, so a handle released
// twice, never released, or used after its instance closed is seen and
// reported in the trace instead of corrupting memory.
#ifndef ASAPSDK_SDK_INTERNAL_H
#define ASAPSDK_SDK_INTERNAL_H

#include "asapsdk.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace asapsdk {

// ---- configuration string: "key=value;key=value" ----
enum class Fail { Create, CatList, CustomList, Count, GetAt, Load, Save, Kinds };
const char *fail_name(Fail f);

struct Config {
    std::string db;                                     // category table file, empty: no categories, no rules
    std::string trace;                                  // misuse and event trace, empty: none
    int fail_from[static_cast<int>(Fail::Kinds)] = {};  // 0: never; N: from the N-th call on
    int save_delay_ms = 0;                              // pause between the lines of a cache save
};
bool parse_config(std::string_view text, Config &out, std::string &error);

// Counts the calls of one kind in this process (children inherit the count
// through fork) and tells whether this call is to fail.
bool forced_failure(const Config &cfg, Fail kind);

// ---- category table ----
struct Category {
    int id;
    std::string name;
    std::string description;
};

enum RuleFail : unsigned {
    FAIL_CLASSIFY = 1,
    FAIL_CUSTOM_CLASSIFY = 2,
    FAIL_CATEGORIES = 4,
    FAIL_CUSTOM_CATEGORIES = 8,
};

struct Ids {
    std::vector<uint16_t> standard;
    std::vector<uint16_t> custom;
    bool operator==(const Ids &) const = default;
};

struct Rule {
    enum Kind { Host, Prefix, Key, All } kind;
    std::string pattern;
    Ids ids;
    unsigned fails = 0;  // RuleFail bits
};

struct Table {
    std::vector<Category> standard;
    std::vector<Category> custom;
    std::vector<Rule> rules;
};
bool load_table(const std::string &path, Table &out, std::string &error);
bool parse_table(std::string_view text, Table &out, std::string &error);

struct Classification {
    Ids ids;
    unsigned fails = 0;
};
// Every rule that matches the key adds its ids (each id once, in rule order).
Classification classify(const Table &table, std::string_view key);

// ---- cache file ----
using CacheMap = std::map<std::string, Ids>;
// The file's text, every line tagged with the writer's pid, with a checksum line.
std::vector<std::string> encode_cache(const CacheMap &cache, long pid);
// Checks and reads a whole file's text; on failure says why.
bool decode_cache(std::string_view text, CacheMap &out, std::string &error);

// ---- errors, per thread ----
void set_error(int type, int code, std::string text);
void clear_error();
int error_type();
int error_code();
std::string error_text();

// ---- trace ----
void trace_set_path(const std::string &path);
void trace(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// ---- attach state, per thread ----
bool thread_attached();
void thread_set_attached(bool attached);
// Reports a call made in the wrong attach state; returns true when it was right.
bool check_attached(const char *call, bool must_be_attached);

}  // namespace asapsdk

// ---- the handles ----
struct CSDKUrlCatList {
    CSDKMain *owner;
    const std::vector<asapsdk::Category> *categories;
};

struct CSDKMain {
    asapsdk::Config config;
    asapsdk::Table table;
    CSDKUrlCatList standard_list{this, &table.standard};
    CSDKUrlCatList custom_list{this, &table.custom};
    std::mutex cache_mutex;
    asapsdk::CacheMap cache;
};

struct CSDKUrlCat {
    CSDKMain *owner;
    std::vector<uint16_t> ids;
    bool fail_categories;
};

struct csdkstring {
    std::string text;
};

namespace asapsdk {
// Registry of live handles: owner instance (null for error descriptions).
enum class Handle { String, Result };
void handle_add(void *p, Handle kind, CSDKMain *owner);
// Removes a live handle; false (and a trace line) when it is not live.
bool handle_remove(void *p, Handle kind, const char *call);
bool handle_live(void *p, Handle kind);
// Frees what an instance still holds at close and reports it.
void handle_release_owned(CSDKMain *owner);
}  // namespace asapsdk

#endif
