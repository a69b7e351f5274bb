// fuzz_url_rewrite.cc - libFuzzer target for the url-rewrite action: its Profile words, the
// replacement template with its $N references, and the new request it makes.
// Input: the expression word, the replacement, the request target, the Host value and an
// option word, NUL-separated.  The action runs on a request of c-icap's as the service hands
// it one (the request line parsed by the service).  A rewrite must leave a request line of
// the old method and version around a target without blanks or control bytes, one Host line
// of the new host part, and every other header as it was, in its order; no rewrite leaves the
// request as it was.
#include "fuzz_support.h"
#include "request_parse.h"
#include "unit_env.h"
#include "url_rewrite.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

[[noreturn]] void fail(const char *what, const std::vector<std::string> &before,
                       const std::vector<std::string> &after) {
    std::fprintf(stderr, "%s\nbefore:\n", what);
    for (const std::string &l : before)
        std::fprintf(stderr, "  [%s]\n", l.c_str());
    std::fprintf(stderr, "after:\n");
    for (const std::string &l : after)
        std::fprintf(stderr, "  [%s]\n", l.c_str());
    abort();
}

bool clean(std::string_view text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f)
            return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static testkit::LogCapture quiet(9);
    quiet.clear();
    const std::vector<std::string> p = fuzz::split(fuzz::bytes(data, size), '\0', 5);
    if (p.size() < 4)
        return 0;
    std::vector<const char *> argv = {"url-rewrite", p[0].c_str(), p[1].c_str()};
    if (p.size() > 4)
        argv.push_back(p[4].c_str());
    argv.push_back(nullptr);
    void *action_data = url_rewrite_cfg(argv.data());
    if (!action_data)
        return 0;
    const auto &rewrite = *static_cast<const url_rewrite_data *>(action_data);

    // One request line of three words (the parse of odd ones is the request parse's target).
    const std::string target = p[2].substr(0, p[2].find_first_of(" \t\r\n"));
    const std::string host = p[3].substr(0, p[3].find_first_of("\r\n"));
    const std::vector<std::string> before = {"GET " + target + " HTTP/1.1", "Accept: */*", "Host: " + host,
                                             "X-Last: 1"};
    testkit::FakeRequest req(before);
    auto info = std::make_unique<http_request_info>();
    if (parse_http_request_info(req.get(), info.get()) == 1) {
        const int r = url_rewrite_evaluate(req.get(), &url_rewrite_action, action_data, info.get());
        const std::vector<std::string> after = req.lines();
        if (r == 0 && after != before)
            fail("no rewrite, yet the request changed", before, after);
        if (r != 0) {
            if (r != (rewrite.abort_on_rewrite ? ACTION_URL_REWRITTEN | ACTION_FINAL : ACTION_URL_REWRITTEN))
                fail("a result other than the rewrite bits", before, after);
            std::string url;
            if (url_rewrite::rewrite_url(rewrite, std::string_view(info->request_url, info->url_length), url) !=
                url_rewrite::rewrite_result::rewritten)
                fail("a rewrite that the rewrite of the URL does not give", before, after);
            url_rewrite::url_parts parts;
            if (url_rewrite::split_new_url(url, parts) != url_rewrite::split_result::ok)
                fail("a rewrite to a URL without host and path", before, after);
            const std::string_view new_target = info->url_from_host ? parts.path : std::string_view(url);
            if (after.size() != 4 || after[0] != "GET " + std::string(new_target) + " HTTP/1.1" || !clean(new_target))
                fail("not the request line of the new target", before, after);
            if (after[1] != "Host: " + std::string(parts.host) || parts.host.find('@') != std::string_view::npos)
                fail("not the Host line of the new host", before, after);
            if (after[2] != before[1] || after[3] != before[3])
                fail("the other headers changed", before, after);
        }
    }
    url_rewrite_release(action_data);
    return 0;
}
