// fuzz_block_page.cc - libFuzzer target for the format codes, as the block page and the
// X-headers expand them.
// Input: one byte for the scheme and one for the size of the text, then the request's URL key,
// Host, matched databases, the database that blocked, its description and the sub-category,
// NUL-separated.  The page is the template of a block page expanded by c-icap with the page's
// codes: what a code writes into it never holds "<", ">", a quote or an "&" that starts no
// entity, and the X-header texts hold no control byte.
#include "format_codes.h"
#include "fuzz_support.h"
#include "service.h"
#include "unit_env.h"

#include <c_icap/txt_format.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The service's own lookup of the record (service.cc, which this target does not link).
extern "C" struct url_category_data *request_record(ci_request_t *req)
{
    return static_cast<struct url_category_data *>(ci_service_data(req));
}

namespace {

const char page_template[] = "<p>%UU</p><p>%UH</p><p>%UM</p><p>%UB</p><p>%UD</p>";

void copy_field(char *to, size_t size, const std::string &from)
{
    std::strncpy(to, from.c_str(), size - 1);
    to[size - 1] = '\0';
}

// A code's text on the page: no markup and no quote, and every "&" an entity.
bool page_safe(std::string_view text)
{
    static const std::string_view entities[] = {"&amp;", "&lt;", "&gt;", "&quot;", "&#39;"};
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '<' || c == '>' || c == '"' || c == '\'')
            return false;
        if (c != '&')
            continue;
        bool entity = false;
        for (std::string_view e : entities)
            entity = entity || text.substr(i, e.size()) == e;
        if (!entity)
            return false;
    }
    return true;
}

// Walks the page along its template: the template's own text must come back as it is, and
// each code's text, which runs to the next "<" of the template, must be safe.
bool page_follows_template(std::string_view page)
{
    std::string_view tmpl(page_template);
    while (!page.empty()) {
        if (tmpl.empty())
            return false;
        if (tmpl.substr(0, 3) == "%UU" || tmpl.substr(0, 3) == "%UH" || tmpl.substr(0, 3) == "%UM" ||
            tmpl.substr(0, 3) == "%UB" || tmpl.substr(0, 3) == "%UD") {
            const size_t end = std::min(page.find('<'), page.size());
            if (!page_safe(page.substr(0, end)))
                return false;
            page.remove_prefix(end);
            tmpl.remove_prefix(3);
            continue;
        }
        if (page.front() != tmpl.front())
            return false;
        page.remove_prefix(1);
        tmpl.remove_prefix(1);
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static testkit::FakeRequest req({"GET / HTTP/1.1", "Host: a.example"});
    static auto record = std::make_unique<url_category_data>();
    if (size < 2)
        return 0;
    const int protocol = data[0] % 4;
    const size_t text_size = 1 + data[1] * 33u;  // 1 to 8,416 bytes
    const std::vector<std::string> f = fuzz::split(fuzz::bytes(data + 2, size - 2), '\0', 6);
    auto field = [&f](size_t i) { return i < f.size() ? f[i] : std::string(); };

    url_category_data &d = *record;
    d = url_category_data{};
    d.http_info.protocol = protocol;
    copy_field(d.http_info.request_url, sizeof d.http_info.request_url, field(0));
    d.http_info.url_key = d.http_info.request_url;
    copy_field(d.http_info.host_header, sizeof d.http_info.host_header, field(1));
    copy_field(d.matched.matched_categories, sizeof d.matched.matched_categories, field(2));
    copy_field(d.action_db_name, sizeof d.action_db_name, field(3));
    const std::string description = field(4);
    d.action_db_descr = f.size() > 4 ? description.c_str() : nullptr;
    copy_field(d.matched.subcategory, sizeof d.matched.subcategory, field(5));
    ci_service_data(req.get()) = &d;

    std::vector<char> text(text_size + 1, '\x7f');
    ci_format_text(req.get(), page_template, text.data(), static_cast<int>(text_size), page_format_table);
    if (std::memchr(text.data(), '\0', text_size) == nullptr)
        abort();
    if (!page_follows_template(text.data()))
        abort();

    // The same codes in an X-header text: control bytes are written as %XX.
    const size_t n = expand_format(req.get(), "X-Blocked: %UU %UH %UM %UB %UD", text.data(), text_size);
    if (n >= text_size || std::strlen(text.data()) != n)
        abort();
    for (size_t i = 0; i < n; ++i)
        if (static_cast<unsigned char>(text[i]) < 0x20 || text[i] == 0x7f)
            abort();
    ci_service_data(req.get()) = nullptr;
    return 0;
}
