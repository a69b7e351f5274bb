// unit_configure.cc - the action's Profile words, its request-time refusals and the module.
#include "rewrite_test_env.h"

#include <c_icap/module.h>
#include <c_icap/registry.h>

#include <cstring>
#include <dlfcn.h>

extern "C" common_module_t module;

using rewrite_test::configure;
using rewrite_test::data_owner;
using rewrite_test::log_lines;
using rewrite_test::logged;
using rewrite_test::logged_prefix;

namespace {

struct cfg_case {
    std::vector<const char *> words;
    int abort_on_rewrite;  // -1: the line is refused
    const char *message;   // logged when refused
};

const cfg_case cfg_cases[] = {
    {{"url-rewrite", "/a/", "b"}, 1, nullptr},
    {{"url-rewrite", "/a/", "b", "AbortOnRewrite=off"}, 0, nullptr},
    {{"url-rewrite", "/a/", "b", "abortonrewrite=FALSE"}, 0, nullptr},
    {{"url-rewrite", "/a/", "b", "AbortOnRewrite=No"}, 0, nullptr},
    {{"url-rewrite", "/a/", "b", "AbortOnRewrite=off", "AbortOnRewrite=maybe"}, 0, nullptr},
    {{"url-rewrite", "/a/", "b", "AbortOnRewrite=maybe"}, 1, nullptr},
    {{"url-rewrite", "/a/", "b", "AbortOnRewrite=off", "ABORTONREWRITE"}, 1, nullptr},
    {{"url-rewrite", "/a/", "b", "AbortOnRewrite=no", "AbortOnRewrite=yes"}, 1, nullptr},
    {{"url-rewrite", "/a/", "b", "AbortOnRewrite=off", "AbortOnRewrite=true"}, 1, nullptr},
    {{"url-rewrite", "/a/", "b", "AbortOnRewrite=off", "AbortOnRewrite=ON"}, 1, nullptr},
    {{"url-rewrite", "/a/"}, -1, "url_rewrite_cfg: Expected at least 2 parameters for 'url_rewrite' action\n"},
    {{"url-rewrite"}, -1, "url_rewrite_cfg: Expected at least 2 parameters for 'url_rewrite' action\n"},
    {{"url-rewrite", "example", "b"}, -1, "url_rewrite_cfg:Error parsing regex expression: \n"},
    {{"url-rewrite", "/a(/", "b"}, -1, "url_rewrite_cfg:Error parsing regex expression: a(\n"},
    {{"url-rewrite", "/a(/", "b"}, -1, "url_rewrite_cfg: /a(/: missing ): a(\n"},
    {{"url-rewrite", "example", "b"}, -1, "url_rewrite_cfg: example: not an expression /PATTERN/FLAGS\n"},
    {{"url-rewrite", "/(a)\\1/", "b"}, -1, "url_rewrite_cfg:Error parsing regex expression: (a)\\1\n"},
    {{"url-rewrite", "/(?<=a)b/", "b"},
     -1,
     "url_rewrite_cfg: /(?<=a)b/: invalid perl operator: (?< (look-behind is not supported)\n"},
    {{"url-rewrite", "/a b # the word/x", "b"}, 1, nullptr},
    {{"url-rewrite", "/a/", "b", "Abort"}, -1, "url_rewrite_cfg: Unknown parameter: Abort\n"},
    {{"url-rewrite", "/a/", "b", "AbortOnRewriteX"}, -1, "url_rewrite_cfg: Unknown parameter: AbortOnRewriteX\n"},
};

TEST(Configure, ProfileWords) {
    for (const cfg_case &c : cfg_cases) {
        log_lines().clear();
        auto data = configure(c.words);
        std::string line;
        for (const char *w : c.words)
            line += std::string(w) + " ";
        if (c.abort_on_rewrite < 0) {
            EXPECT_FALSE(data) << line;
            EXPECT_TRUE(logged(c.message)) << line;
            continue;
        }
        ASSERT_TRUE(data) << line;
        EXPECT_EQ(data->abort_on_rewrite, c.abort_on_rewrite) << line;
        EXPECT_FALSE(logged_prefix("url_rewrite_cfg")) << line;
    }
}

TEST(Configure, KeepsWhatTheExpressionWordSays) {
    struct expression_case {
        const char *word;
        const char *pattern;
        int recursive;
    } cases[] = {
        {"/ex\\/ample/i", "ex\\/ample", 0},
        {"/a/b/g", "a/b", 1},  // the pattern ends at the last "/"
        {"/a/", "a", 0},
        {"/a/gi", "a", 1},
    };
    for (const expression_case &c : cases) {
        auto data = configure({"url-rewrite", c.word, "$1x"});
        ASSERT_TRUE(data) << c.word;
        EXPECT_STREQ(data->pattern, c.pattern);
        EXPECT_EQ(data->recursive != 0, c.recursive != 0) << c.word;
        EXPECT_STREQ(data->replacement, "$1x");
        EXPECT_NE(data->regex, nullptr);
    }
}

// No line is refused for memory: the lines take the room for DFA states in their order while
// there is any, those after it are matched by RE2's NFA and rewrite all the same, the module
// says once how many got less than they can use, and a released line gives its room back.
TEST(Configure, LinesShareTheRoomNeverRefused) {
    std::vector<data_owner> lines;
    for (int k = 0; k < 40; ++k) {
        auto d = configure({"url-rewrite", "/x[a-z]{1,900}y/", "z"});
        ASSERT_TRUE(d) << k;
        lines.push_back(std::move(d));
    }
    std::int64_t room = 0;
    size_t short_of_room = 0;
    for (const data_owner &d : lines) {
        room += d->room;
        short_of_room += d->short_of_room;
    }
    EXPECT_LE(room, url_rewrite::expressions_room);
    EXPECT_GT(room, url_rewrite::expressions_room / 2);
    EXPECT_GT(short_of_room, 0u);
    EXPECT_LT(short_of_room, lines.size());
    EXPECT_EQ(lines.back()->room, 0);
    log_lines().clear();
    ASSERT_EQ(module.post_init_module(nullptr), 1);
    ASSERT_EQ(log_lines().size(), 1u);
    EXPECT_EQ(log_lines()[0],
              "url_rewrite: " + std::to_string(short_of_room) +
                  " of the 40 url-rewrite lines get less room for DFA states than their expressions"
                  " can use (all lines may take 24.0 MiB): they are matched more slowly on long URLs\n");
    // Each line still rewrites, those without room too.
    const std::string url = "http://h/" + std::string(3000, 'a') + "xaby";
    for (const data_owner &d : lines) {
        linear_regex::match m;
        ASSERT_TRUE(d->regex->search(url, 0, m));
        EXPECT_EQ(m[0].start, url.size() - 4);
    }
    lines.erase(lines.begin());
    const auto again = configure({"url-rewrite", "/x[a-z]{1,900}y/", "z"});
    ASSERT_TRUE(again);
    EXPECT_GT(again->room, 0);
    lines.clear();
    log_lines().clear();
    ASSERT_EQ(module.post_init_module(nullptr), 1);
    EXPECT_TRUE(log_lines().empty());
}

// Refusals at request time leave the request alone before it is touched, so no request
// is needed to see them.
TEST(Evaluate, RefusesWithAMessageAndReturnsZero) {
    struct refusal_case {
        const char *expression;
        const char *replacement;
        std::string url;
        const char *message;
    } cases[] = {
        {"/a/", "b", "http://h/x", nullptr},
        {"/x/", "b", "http://h/x\ty", "url_rewrite: rewritten url holds a blank or control byte, not rewritten\n"},
        {"/x/", "\r\nX-Evil: 1\r\n", "http://h/x",
         "url_rewrite: rewritten url holds a blank or control byte, not rewritten\n"},
        {"/^http:\\/\\/h\\/(a+)+$/", "b", "http://h/" + std::string(40, 'a') + "!", nullptr},
        {"/(.)/g", "$1$1$1$1$1$1$1$1$1$1$1$1$1$1$1$1$1$1$1$1", std::string(4000, 'x'),
         "url_rewrite: rewritten url would be longer than 65535, not rewritten\n"},
    };
    for (const refusal_case &c : cases) {
        auto data = configure({"url-rewrite", c.expression, c.replacement});
        ASSERT_TRUE(data);
        auto info = std::make_unique<http_request_info>();
        memcpy(info->request_url, c.url.c_str(), c.url.size() + 1);
        info->url_length = static_cast<int>(c.url.size());
        log_lines().clear();
        EXPECT_EQ(url_rewrite_action.evaluate(nullptr, &url_rewrite_action, data.get(), info.get()), 0);
        EXPECT_TRUE(logged("I will apply action url-rewrite with regex: " + std::string(data->pattern) +
                           " replace with: " + c.replacement + "\n"));
        if (c.message) {
            EXPECT_TRUE(logged(c.message)) << c.message;
        } else {
            EXPECT_FALSE(logged_prefix("url_rewrite") || logged_prefix("Rewritten url"));
        }
    }
}

TEST(Module, DescriptorsAndRegistration) {
    EXPECT_STREQ(module.name, "rewrite_action_mod");
    EXPECT_EQ(module.conf_table[0].name, nullptr);
    EXPECT_EQ(module.post_init_module(nullptr), 1);
    EXPECT_STREQ(url_rewrite_action.name, "url-rewrite");
    EXPECT_STREQ(url_rewrite_action.title, "REWRITTEN");

    const std::string early = "url_rewrite: rewrite_action_mod is loaded before the url_category service: "
                              "its Service line should come before this Module line\n";
    // No service here: the registry does not exist yet.
    ASSERT_LT(ci_registry_get_id(URL_CATEGORY_ACTIONS_REGISTRY), 0);
    log_lines().clear();
    EXPECT_EQ(module.init_module(nullptr), 1);
    EXPECT_TRUE(logged("Registering action 'url_rewrite':url-rewrite\n"));
    EXPECT_TRUE(logged(early));
    EXPECT_EQ(ci_registry_get_item(URL_CATEGORY_ACTIONS_REGISTRY, "url-rewrite"), &url_rewrite_action);

    // Loaded after the service (the registry exists): no warning.
    log_lines().clear();
    EXPECT_EQ(module.init_module(nullptr), 1);
    EXPECT_FALSE(logged(early));
    module.close_module();
}

TEST(Module, LoadsWithoutTheServiceAndExportsOnlyItsDescriptor) {
    void *handle = dlopen(BUILD_DIR "/lib/rewrite_action_mod.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    EXPECT_NE(dlsym(handle, "module"), nullptr);
    for (const char *internal : {"url_rewrite_cfg", "url_rewrite_evaluate", "url_rewrite_action"})
        EXPECT_EQ(dlsym(handle, internal), nullptr) << internal;
    dlclose(handle);
}

}  // namespace
