// request_fixture.h - a real c-icap request with an encapsulated HTTP request and the
// service's record attached, for unit tests of code that reads and edits requests.
#ifndef URL_CATEGORY_TESTS_REQUEST_FIXTURE_H
#define URL_CATEGORY_TESTS_REQUEST_FIXTURE_H

#include "body_store.h"
#include "records.h"
#include "unit_env.h"

#include <c_icap/cfg_param.h>
#include <c_icap/header.h>
#include <c_icap/request.h>
#include <c_icap/simple_api.h>
#include <c_icap/txtTemplate.h>

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

// c-icap's library state and the repo's templates, set up once per test program.
class CIcapLibrary : public ::testing::Environment {
public:
    void SetUp() override
    {
        testkit::init_cicap_library();
        ci_txt_template_init();
        ci_txt_template_set_dir(SOURCE_DIR "/templates");
        ci_txt_template_set_default_lang("en");
    }
};

inline std::vector<std::string> header_lines(ci_headers_list_t *h)
{
    std::vector<std::string> out;
    for (int i = 0; h != nullptr && i < h->used; ++i)
        out.emplace_back(h->headers[i]);
    return out;
}

// A request with the service's record as its service data (all fields cleared).
struct test_request {
    testkit::FakeRequest fake;
    ci_request_t *req;
    std::unique_ptr<url_category_data> data = std::make_unique<url_category_data>();

    explicit test_request(const std::vector<std::string> &http_lines = {"GET http://example.com/ HTTP/1.1",
                                                                        "Host: example.com"})
        : fake(http_lines), req(fake.get())
    {
        std::memset(data.get(), 0, sizeof(url_category_data));
        data->http_info.http_major = data->http_info.http_minor = -1;
        req->service_data = data.get();
    }
    ~test_request()
    {
        if (data->body.type != BODY_NONE)
            body_data_destroy(&data->body);
    }
    test_request(const test_request &) = delete;
    test_request &operator=(const test_request &) = delete;

    // The URL as the parser leaves it: request_url with its scheme, url_key after "://".
    void set_url(int protocol, const std::string &url, size_t key_at)
    {
        auto &i = data->http_info;
        i.protocol = protocol;
        std::snprintf(i.request_url, sizeof i.request_url, "%s", url.c_str());
        i.url_length = static_cast<int>(std::strlen(i.request_url));
        i.url_key = i.request_url + key_at;
    }

    std::vector<std::string> http_headers() { return fake.lines(); }
    std::vector<std::string> xheaders() { return header_lines(req->xheaders); }
    std::string attribute(const char *name)
    {
        const char *v = req->attributes != nullptr ? ci_str_array_search(req->attributes, name) : nullptr;
        return v != nullptr ? v : "(none)";
    }
};

#endif
