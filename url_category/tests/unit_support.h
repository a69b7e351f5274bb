// unit_support.h - what the unit tests of the databases, actions and profiles
// share: c-icap's library set up once per program, the debug log captured as
// text, and a request's parsed URL filled in from a test's key.
#ifndef URL_CATEGORY_TESTS_UNIT_SUPPORT_H
#define URL_CATEGORY_TESTS_UNIT_SUPPORT_H

#include "records.h"
#include "unit_env.h"

#include <c_icap/cfg_param.h>
#include <c_icap/debug.h>

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

extern "C" int init_internal_lookup_tables(void);  // exported, not declared

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace unit {

// While alive, what c-icap allocates is not reported as leaked: for calls
// where c-icap itself loses memory, so that the leak check still watches ours.
class CicapOwnLeaks {
public:
#if defined(__SANITIZE_ADDRESS__)
    CicapOwnLeaks() { __lsan_disable(); }
    ~CicapOwnLeaks() { __lsan_enable(); }
#else
    CicapOwnLeaks() {}
    ~CicapOwnLeaks() {}
#endif
};

// c-icap's library as the server sets it up, with acls and the built-in
// lookup-table types (file:, hash:, regex:).
class CicapLibrary : public ::testing::Environment {
public:
    void SetUp() override
    {
        testkit::init_cicap_library();
        init_internal_lookup_tables();
        ci_acl_init();
    }
};

inline ::testing::Environment *const cicap_library = ::testing::AddGlobalTestEnvironment(new CicapLibrary);

inline std::string &captured()
{
    static std::string text;
    return text;
}

inline void capture_log(void *, const char *format, ...)
{
    char line[4096];
    va_list ap;
    va_start(ap, format);
    vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    captured() += line;
}

// While alive, every debug message up to the given level lands in text().
class LogCapture {
public:
    explicit LogCapture(int level = 10) : saved_level_(CI_DEBUG_LEVEL), saved_hook_(__log_error)
    {
        captured().clear();
        CI_DEBUG_LEVEL = level;
        CI_DEBUG_STDOUT = 0;
        __log_error = capture_log;
    }
    ~LogCapture()
    {
        CI_DEBUG_LEVEL = saved_level_;
        __log_error = saved_hook_;
    }
    const std::string &text() const { return captured(); }
    bool has(const std::string &s) const { return captured().find(s) != std::string::npos; }

private:
    int saved_level_;
    void (*saved_hook_)(void *, const char *, ...);
};

// The parsed request of "http://" + key: site up to the first "/", ":" or "?",
// query after the first "?".
inline std::unique_ptr<http_request_info> request_info(const std::string &key)
{
    auto info = std::make_unique<http_request_info>();
    memset(info.get(), 0, sizeof(http_request_info));
    info->http_major = info->http_minor = 1;
    snprintf(info->request_url, sizeof info->request_url, "http://%s", key.c_str());
    info->url_length = static_cast<int>(strlen(info->request_url));
    info->url_key = info->request_url + 7;
    char *q = strchr(info->url_key, '?');
    info->query = q ? q + 1 : nullptr;
    const size_t site_len = strcspn(info->url_key, "/:?");
    snprintf(info->site, sizeof info->site, "%.*s", static_cast<int>(site_len), info->url_key);
    snprintf(info->host_header, sizeof info->host_header, "%s", info->site);
    return info;
}

// A test with a temporary folder of its own for table files.
class TableFileTest : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override
    {
        char tmpl[] = "/tmp/unit_tables.XXXXXX";
        dir = mkdtemp(tmpl);
    }
    void TearDown() override { EXPECT_EQ(system(("rm -rf " + dir).c_str()), 0); }
    // Writes `text` to the folder's file `name`; its path.
    std::string file(const std::string &text, const std::string &name = "t.txt")
    {
        std::ofstream(dir + "/" + name, std::ios::binary) << text;
        return dir + "/" + name;
    }
};

}  // namespace unit

#endif
