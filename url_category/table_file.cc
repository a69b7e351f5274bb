// table_file.cc - the entries of a c-icap text table file, read as c-icap reads them.
#include "table_file.h"

#include "text_scan.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// c-icap reads table files with fgets into 65,535 bytes: at most 65,534 at a time.
constexpr size_t line_max = 65534;

// UTF-8's byte-order mark.
constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

// The file in pieces as fgets gives them, each with its true length (a NUL byte does not
// end it) and whether a line feed ended it.
class piece_reader {
public:
    explicit piece_reader(FILE *f) : f_(f), buf_(new char[2 * line_max + 2]) {}

    // The next piece, without its line feed; false at the end of the file.
    bool next(std::string_view &piece, bool &line_feed)
    {
        if (end_ - begin_ <= line_max && !eof_)
            fill();
        const size_t avail = end_ - begin_;
        if (avail == 0)
            return false;
        const char *at = buf_.get() + begin_;
        const auto *lf = static_cast<const char *>(std::memchr(at, '\n', std::min(avail, line_max)));
        const size_t len = lf ? static_cast<size_t>(lf - at) : std::min(avail, line_max);
        piece = std::string_view(at, len);
        line_feed = lf != nullptr;
        begin_ += len + (lf ? 1 : 0);
        return true;
    }

    // The file's first bytes (up to 4), once the first piece was read.
    std::string_view start() const { return std::string_view(start_, started_); }

private:
    void fill()
    {
        std::memmove(buf_.get(), buf_.get() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
        while (!eof_ && end_ <= line_max) {
            const size_t got = std::fread(buf_.get() + end_, 1, 2 * line_max + 2 - end_, f_);
            end_ += got;
            eof_ = got == 0;
        }
        if (started_ == 0 && end_ > 0) {
            started_ = std::min<size_t>(end_, sizeof start_);
            std::memcpy(start_, buf_.get(), started_);
        }
    }

    FILE *f_;
    std::unique_ptr<char[]> buf_;
    size_t begin_ = 0, end_ = 0;
    bool eof_ = false;
    char start_[4] = {};
    size_t started_ = 0;
};

// UTF-16 or UTF-32 text, told by the first bytes of the file: a byte-order mark, or the
// NUL bytes that stand beside an ASCII character.
table_file_form wide_form(std::string_view s)
{
    table_file_form form;
    const auto at = [&](size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0x100u; };
    form.line = 1;
    form.mark = true;
    if (s.substr(0, 4) == std::string_view("\xFF\xFE\0\0", 4))
        form.kind = FORM_UTF32_LE;
    else if (s.substr(0, 4) == std::string_view("\0\0\xFE\xFF", 4))
        form.kind = FORM_UTF32_BE;
    else if (s.substr(0, 2) == "\xFF\xFE")
        form.kind = FORM_UTF16_LE;
    else if (s.substr(0, 2) == "\xFE\xFF")
        form.kind = FORM_UTF16_BE;
    if (form.kind != FORM_FITS)
        return form;
    form.mark = false;
    if (s.size() == 4 && at(0) && !at(1) && !at(2) && !at(3))
        form.kind = FORM_UTF32_LE;
    else if (s.size() == 4 && !at(0) && !at(1) && !at(2) && at(3))
        form.kind = FORM_UTF32_BE;
    else if (s.size() >= 2 && at(0) && !at(1) && (s.size() < 4 || (at(2) && !at(3))))
        form.kind = FORM_UTF16_LE;
    else if (s.size() >= 2 && !at(0) && at(1) && (s.size() < 4 || (!at(2) && at(3))))
        form.kind = FORM_UTF16_BE;
    else
        form.line = 0;
    return form;
}

// The form of one piece of the file that no key matches in, if it has one.
void check_form(table_file_form &form, int number, std::string_view piece, bool line_feed, std::string_view start)
{
    if (number == 1 && (form = wide_form(start)).kind != FORM_FITS)
        return;
    form.line = number;
    if (number == 1 && piece.substr(0, byte_order_mark.size()) == byte_order_mark)
        form.kind = FORM_UTF8_MARK;
    else if (piece.find('\0') != std::string_view::npos)
        form.kind = FORM_NUL;
    else if (line_feed && !piece.empty() && piece.back() == '\r')
        form.kind = FORM_CRLF;
    else if (!line_feed && piece.find('\r') != std::string_view::npos)
        form.kind = FORM_CR;
    else
        form.line = 0;
}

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
    piece_reader reader(f);
    bool ok = true;
    std::string_view piece;
    bool line_feed = false;
    for (int number = 1; ok && reader.next(piece, line_feed); ++number) {
        if (form) {
            check_form(*form, number, piece, line_feed, reader.start());
            if (!form->fits()) {
                ok = false;
                break;
            }
        }
        // c-icap's line ends at its first NUL byte.
        const std::string_view line = piece.substr(0, piece.find('\0'));
        const std::string_view s = trim_start(line);
        if (s.empty() || s.front() == '#')
            continue;
        const size_t colon = s.find(':');
        table_file_entry e;
        e.line = number;
        e.key = trim_end(s.substr(0, colon));
        e.has_values = colon != std::string_view::npos;
        e.values = e.has_values ? s.substr(colon + 1) : std::string_view();
        ok = each(e);
    }
    std::fclose(f);
    return ok;
}
