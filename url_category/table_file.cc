// table_file.cc - the entries of a c-icap text table file, read as c-icap reads them.
#include "table_file.h"

#include "text_scan.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// c-icap reads table files with fgets into 65,535 bytes.
constexpr int line_buffer = 65535;

// UTF-8's byte-order mark.
constexpr char byte_order_mark[] = "\xEF\xBB\xBF";

}  // namespace

std::vector<std::string> table_file_values(std::string_view text)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        const size_t comma = text.find(',', at);
        const size_t end = comma == std::string_view::npos ? text.size() : comma;
        const std::string_view item = text.substr(at, end - at);
        if (!item.empty() && trim(item).empty())
            out.emplace_back(text.substr(end));  // blanks alone: the rest from the ","
        else
            out.emplace_back(trim(item));
        at = comma == std::string_view::npos ? text.size() : comma + 1;
    }
    return out;
}

bool table_file_read(const char *path, const std::function<bool(const table_file_entry &)> &each, table_file_form *form)
{
    FILE *f = std::fopen(path, "r");
    if (!f)
        return false;
    auto line = std::make_unique<char[]>(line_buffer);
    bool ok = true;
    for (int number = 1; ok && std::fgets(line.get(), line_buffer, f); ++number) {
        // fgets stops at a NUL byte's line too: the line ends at the first NUL, as in c-icap.
        size_t len = std::strlen(line.get());
        if (len > 0 && line[len - 1] == '\n')
            line[--len] = '\0';
        if (form) {
            if (number == 1 && std::strncmp(line.get(), byte_order_mark, sizeof byte_order_mark - 1) == 0)
                form->bom_line = number;
            else if (len > 0 && line[len - 1] == '\r')
                form->crlf_line = number;
            if (!form->fits()) {
                ok = false;
                break;
            }
        }
        const char *s = line.get() + std::strspn(line.get(), " \t");
        if (*s == '\0' || *s == '#')
            continue;
        const char *colon = std::strchr(s, ':');
        table_file_entry e;
        e.line = number;
        e.key = std::string_view(s, colon ? static_cast<size_t>(colon - s) : std::strlen(s));
        e.key = trim_end(e.key);
        e.has_values = colon != nullptr;
        e.values = colon ? std::string_view(colon + 1) : std::string_view();
        ok = each(e);
    }
    std::fclose(f);
    return ok;
}
