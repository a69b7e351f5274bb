// rewrite_test_env.h - c-icap's library set up for unit tests, with its log captured.
#ifndef REWRITE_ACTION_TESTS_ENV_H
#define REWRITE_ACTION_TESTS_ENV_H

#include "unit_env.h"
#include "url_rewrite.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace rewrite_test {

inline std::vector<std::string> &log_lines() {
    static std::vector<std::string> lines;
    return lines;
}

extern "C" inline void capture_log(void *, const char *format, ...) {
    char text[1024];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    log_lines().emplace_back(text);
}

inline bool logged(const std::string &line) {
    for (const std::string &l : log_lines())
        if (l == line)
            return true;
    return false;
}

// c-icap logs its own steps too: look for ours by their beginning.
inline bool logged_prefix(const std::string &prefix) {
    for (const std::string &l : log_lines())
        if (l.compare(0, prefix.size(), prefix) == 0)
            return true;
    return false;
}

struct cicap_library : ::testing::Environment {
    void SetUp() override {
        testkit::init_cicap_library();
        CI_DEBUG_STDOUT = 0;
        CI_DEBUG_LEVEL = 10;
        __log_error = capture_log;
    }
};
inline ::testing::Environment *const cicap_library_env = ::testing::AddGlobalTestEnvironment(new cicap_library);

struct data_release {
    void operator()(url_rewrite_data *d) const { url_rewrite_release(d); }
};
using data_owner = std::unique_ptr<url_rewrite_data, data_release>;

// url_rewrite_cfg over a Profile line's words from the action name on.
inline data_owner configure(std::vector<const char *> words) {
    words.push_back(nullptr);
    return data_owner(static_cast<url_rewrite_data *>(url_rewrite_cfg(words.data())));
}

}  // namespace rewrite_test

#endif
