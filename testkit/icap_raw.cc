// icap_raw.cc - REQMOD builder, answer parser and the poll loop of the raw ICAP client.
#include "icap_raw.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <strings.h>

namespace testkit {

namespace {

// Spaces and tabs go from both ends, but CR and LF go only from the end; " 204\r\n" becomes "204".
std::string trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t'))
        ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n'))
        --e;
    return std::string(s.substr(b, e - b));
}

// The size is written in lowercase hex, so 26 bytes go out as "1a\r\n", then the data, then CRLF.
// Empty data would write the last-chunk marker, so callers pass only non-empty data.
void append_chunk(std::string &out, std::string_view data) {
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    out += size;
    out.append(data);
    out += "\r\n";
}

void append_chunks(std::string &out, std::string_view data, int chunk_size) {
    // A chunk_size of zero or less sends the body as one chunk. An empty body writes no chunk at
    // all, because the loop never runs.
    const size_t step = chunk_size > 0 ? size_t(chunk_size) : data.size();
    for (size_t off = 0; off < data.size(); off += step)
        append_chunk(out, data.substr(off, step));
}

}  // namespace

int connect_loopback(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Names are matched case-insensitively and at full length, and the first match wins. An empty
// value looks the same as a missing header, which has_header tells apart.
std::string IcapReply::header(std::string_view name) const {
    for (const auto &[k, v] : headers)
        if (k.size() == name.size() && strncasecmp(k.data(), name.data(), k.size()) == 0)
            return v;
    return "";
}

bool IcapReply::has_header(std::string_view name) const {
    for (const auto &h : headers)
        if (h.first.size() == name.size() && strncasecmp(h.first.data(), name.data(), name.size()) == 0)
            return true;
    return false;
}

// Without a CRLF the whole head is returned.
std::string IcapReply::http_line() const { return http_head.substr(0, http_head.find("\r\n")); }

std::pair<std::string, std::string> build_reqmod(const Reqmod &q, int port) {
    // The blank line is counted in the Encapsulated offset; a 25-byte http_head gives req-body=27.
    const std::string http = q.http_head + "\r\n";
    std::string head = "REQMOD icap://127.0.0.1:" + std::to_string(port) + "/" + q.service + " ICAP/1.0\r\n";
    head += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    if (!q.allow.empty())
        head += "Allow: " + q.allow + "\r\n";
    if (q.preview)
        head += "Preview: " + std::to_string(*q.preview) + "\r\n";
    for (const auto &h : q.icap_headers)
        head += h + "\r\n";
    head += q.body ? "Encapsulated: req-hdr=0, req-body=" + std::to_string(http.size()) + "\r\n"
                   : "Encapsulated: req-hdr=0, null-body=" + std::to_string(http.size()) + "\r\n";
    head += "\r\n";
    head += http;
    std::string rest;
    if (q.body) {
        const std::string_view body = *q.body;
        // With a preview, n is the smaller of the body size and the preview. If the whole body
        // fits, "0; ieof" ends it and rest stays empty. Otherwise "0" ends the preview and rest
        // carries the remaining chunks. Preview 0 sends no data chunk first.
        if (q.preview) {
            const size_t n = std::min(body.size(), size_t(*q.preview));
            if (n)
                append_chunk(head, body.substr(0, n));
            if (n == body.size()) {
                head += "0; ieof\r\n\r\n";
            } else {
                head += "0\r\n\r\n";
                append_chunks(rest, body.substr(n), q.chunk_size);
                rest += "0\r\n\r\n";
            }
        } else {
            append_chunks(head, body, q.chunk_size);
            head += "0\r\n\r\n";
        }
    }
    // rest is empty without a preview or when the body fits in it, and run() reads an empty rest
    // as "no 100 Continue expected".
    return {head, rest};
}

// The connection lives only for this call, so bytes received past the answer are dropped with it.
IcapReply icap_exchange(int port, const Reqmod &q, int timeout_ms) {
    return IcapConnection(port).exchange(q, timeout_ms);
}

IcapReply icap_send_raw(int port, const std::string &bytes, int timeout_ms) {
    return IcapConnection(port).send_raw(bytes, timeout_ms);
}

// ---- IcapConnection ----

IcapConnection::IcapConnection(int port) : port_(port), fd_(connect_loopback(port)) {
    // The socket is made non-blocking after the blocking connect, so send and recv in the poll
    // loop never stall. A failed connect leaves fd_ at -1, which run() reports.
    if (fd_ >= 0)
        ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
}

IcapConnection::~IcapConnection() {
    if (fd_ >= 0)
        ::close(fd_);
}

IcapReply IcapConnection::exchange(const Reqmod &q, int timeout_ms) {
    auto [first, rest] = build_reqmod(q, port_);
    return run(std::move(first), std::move(rest), timeout_ms);
}

// With no rest, a 100 Continue is returned as the answer itself.
IcapReply IcapConnection::send_raw(const std::string &bytes, int timeout_ms) { return run(bytes, "", timeout_ms); }

// Sends `first` while it reads answers; after a 100 Continue sends `rest` and reads the final
// answer.  A final answer that comes while the request is still going out (a 204 outside a
// preview, an early answer) ends the read, but the request is still sent to its end, as the
// next request on the connection can only follow it.
IcapReply IcapConnection::run(std::string first, std::string rest, int timeout_ms) {
    IcapReply failed;
    // Once the server has closed the connection, every later call fails at once.
    if (fd_ < 0 || closed_) {
        failed.error = fd_ < 0 ? "connect failed" : "connection closed by the server";
        return failed;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::string out = std::move(first);
    size_t sent = 0;
    bool has_rest = !rest.empty();
    ReplyParser parser;
    std::optional<IcapReply> answer;
    // Leftover bytes from the previous exchange are parsed first, as the start of this answer.
    std::string in = std::move(pending_);
    pending_.clear();
    char buf[65536];
    for (;;) {
        // Parse what has arrived; what follows the final answer is the next answer's.
        size_t off = 0;
        while (!answer && off < in.size()) {
            off += parser.feed(in.data() + off, in.size() - off);
            if (parser.failed()) {
                failed = parser.reply();
                failed.error = "malformed answer";
                return failed;
            }
            if (!parser.done())
                continue;
            // On a 100 Continue the rest is queued behind what is still unsent, and the parser
            // starts over for the final answer. Bytes after the 100 in the same read are parsed in
            // this same loop.
            if (parser.reply().status == 100 && has_rest) {
                out.append(rest);
                has_rest = false;
                parser.reset();
                continue;
            }
            answer = std::move(parser.reply());
        }
        // While no answer has ended, feed consumed everything, so off equals in.size() and nothing
        // is kept.
        pending_.append(in, off, std::string::npos);
        in.clear();
        // An answer alone does not end the exchange: the request must also have gone out in full.
        if (answer && sent == out.size())
            return std::move(*answer);

        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            // On timeout the partly parsed reply is returned with complete cleared, so a test can
            // see how far it got.
            failed = answer ? *answer : parser.reply();
            failed.complete = false;
            failed.error = answer ? "timeout while the request was still being sent" : "timeout";
            return failed;
        }
        // POLLOUT is asked for only while unsent bytes remain; otherwise poll would wake at once
        // on every turn.
        pollfd p{fd_, short(POLLIN | (sent < out.size() ? POLLOUT : 0)), 0};
        // A failed poll, for example one cut short by a signal, is retried with a fresh time left
        // until the deadline.
        if (::poll(&p, 1, int(left)) < 0)
            continue;
        if (p.revents & POLLOUT) {
            const ssize_t n = ::send(fd_, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
            if (n > 0)
                sent += size_t(n);
        }
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n > 0) {
                // After the answer, new bytes are the next answer's and go straight to pending_
                // unparsed.
                if (answer)
                    pending_.append(buf, size_t(n));
                else
                    in.assign(buf, size_t(n));
                continue;
            }
            // A read of 0 (EOF) or any other error marks the connection closed.
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            closed_ = true;
            if (answer)
                return std::move(*answer);  // closed after its answer: the answer stands
            failed = parser.reply();
            failed.error = "connection closed before the answer ended";
            return failed;
        }
    }
}

std::string IcapConnection::finish(int timeout_ms) {
    std::string rest = std::move(pending_);
    pending_.clear();
    if (fd_ < 0)
        return rest;
    ::shutdown(fd_, SHUT_WR);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    char buf[65536];
    while (!closed_) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            // On timeout a marker is appended to the bytes, so the returned text shows that the
            // server never closed.
            rest += "[the server did not close the connection]";
            break;
        }
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, int(left)) <= 0)
            continue;
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n > 0)
            rest.append(buf, size_t(n));
        else if (n == 0 || (errno != EAGAIN && errno != EINTR))
            closed_ = true;
    }
    return rest;
}

// ---- ReplyParser ----

void ReplyParser::reset() {
    state_ = State::head;
    buf_.clear();
    http_len_ = chunk_left_ = 0;
    reply_ = IcapReply{};
}

// buf_ holds the head through its CRLFCRLF, so the first CRLF is always found. The status is atoi
// of the text after the first space, which gives 0 when it is not a number. Header parsing stops
// at the blank line, and lines without a colon are skipped.
bool ReplyParser::parse_head() {
    std::string_view h(buf_);
    size_t eol = h.find("\r\n");
    reply_.status_line = std::string(h.substr(0, eol));
    if (reply_.status_line.compare(0, 5, "ICAP/") != 0)
        return false;
    const size_t sp = reply_.status_line.find(' ');
    if (sp == std::string::npos)
        return false;
    reply_.status = std::atoi(reply_.status_line.c_str() + sp + 1);
    size_t pos = eol + 2;
    while (pos < h.size()) {
        eol = h.find("\r\n", pos);
        if (eol == std::string_view::npos || eol == pos)
            break;
        const std::string_view line = h.substr(pos, eol - pos);
        const size_t colon = line.find(':');
        if (colon != std::string_view::npos)
            reply_.headers.emplace_back(std::string(line.substr(0, colon)), trim(line.substr(colon + 1)));
        pos = eol + 2;
    }
    return true;
}

// The parser is a state machine that may stop in the middle of the buffer. Fewer than len bytes
// are used only when the answer ends or fails early.
size_t ReplyParser::feed(const char *data, size_t len) {
    size_t used = 0;
    while (used < len && state_ != State::done && state_ != State::failed) {
        switch (state_) {
        case State::head: {
            const size_t before = buf_.size();
            buf_.append(data + used, len - used);
            // The search starts 3 bytes before the old end, so a CRLFCRLF split across two feeds,
            // such as "\r\n\r" then "\n", is still found.
            const size_t end = buf_.find("\r\n\r\n", before >= 3 ? before - 3 : 0);
            if (end == std::string::npos) {
                used = len;
                break;
            }
            // Only head bytes from this feed count as used; with 10 bytes buffered before and end
            // at 20, that is 14. The resize drops the bytes past the head, which are read again
            // from data.
            used += end + 4 - before;
            buf_.resize(end + 4);
            if (!parse_head()) {
                state_ = State::failed;
                break;
            }
            buf_.clear();
            const std::string enc = reply_.header("Encapsulated");
            // A 100 Continue, or a head without Encapsulated, is a complete answer in itself.
            if (reply_.status == 100 || enc.empty()) {
                state_ = State::done;
                break;
            }
            long hdr = -1, body = -1, null_body = -1;
            // "res-hdr=0, res-body=137" gives hdr 0 and body 137, so http_len_ is 137. With
            // null-body instead, that offset closes the HTTP head and there is no body.
            for (size_t p = 0; p < enc.size();) {
                const size_t comma = enc.find(',', p);
                const std::string item = trim(std::string_view(enc).substr(p, comma - p));
                const size_t eq = item.find('=');
                if (eq != std::string::npos) {
                    const std::string k = item.substr(0, eq);
                    const long v = std::atol(item.c_str() + eq + 1);
                    if (k == "req-hdr" || k == "res-hdr")
                        hdr = v;
                    else if (k == "req-body" || k == "res-body")
                        body = v;
                    else if (k == "null-body")
                        null_body = v;
                }
                if (comma == std::string::npos)
                    break;
                p = comma + 1;
            }
            reply_.has_body = body >= 0;
            const long end_of_hdr = body >= 0 ? body : null_body;
            // Without a header offset, or with an end that is not past it, no HTTP head is read.
            http_len_ = hdr >= 0 && end_of_hdr > hdr ? size_t(end_of_hdr - hdr) : 0;
            state_ = http_len_ ? State::http_head : reply_.has_body ? State::chunk_size : State::done;
            break;
        }
        case State::http_head: {
            const size_t n = std::min(len - used, http_len_ - reply_.http_head.size());
            reply_.http_head.append(data + used, n);
            used += n;
            if (reply_.http_head.size() == http_len_)
                state_ = reply_.has_body ? State::chunk_size : State::done;
            break;
        }
        case State::chunk_size:
        case State::trailer: {
            // Size and trailer lines may arrive split across feeds, so buf_ collects bytes up to
            // the LF.
            const char *nl = static_cast<const char *>(std::memchr(data + used, '\n', len - used));
            const size_t n = nl ? size_t(nl - (data + used)) + 1 : len - used;
            buf_.append(data + used, n);
            used += n;
            if (!nl)
                break;
            std::string line = trim(buf_);
            buf_.clear();
            if (state_ == State::trailer) {
                if (line.empty())
                    state_ = State::done;
                break;
            }
            char *endp = nullptr;
            // The size is parsed as hex and stops at any extension, so "1a; x" gives 26. A line
            // that starts with no hex digit fails the parse.
            chunk_left_ = std::strtoul(line.c_str(), &endp, 16);
            if (endp == line.c_str()) {
                state_ = State::failed;
                break;
            }
            // The extension is picked up from any size line, including the final "0;
            // use-original-body=5".
            const char *ext = std::strstr(line.c_str(), "use-original-body=");
            if (ext) {
                reply_.use_original_body = true;
                reply_.original_body_offset = std::atol(ext + std::strlen("use-original-body="));
            }
            // A zero size ends the body, and the trailer then runs up to its blank line.
            state_ = chunk_left_ ? State::chunk_data : State::trailer;
            break;
        }
        case State::chunk_data: {
            const size_t n = std::min(len - used, chunk_left_);
            reply_.body.append(data + used, n);
            used += n;
            chunk_left_ -= n;
            if (!chunk_left_) {
                // The two bytes after the data are skipped without checking that they are CRLF.
                chunk_left_ = 2;
                state_ = State::chunk_crlf;
            }
            break;
        }
        case State::chunk_crlf: {
            const size_t n = std::min(len - used, chunk_left_);
            used += n;
            chunk_left_ -= n;
            if (!chunk_left_)
                state_ = State::chunk_size;
            break;
        }
        default: break;
        }
    }
    // The error is set here too, so callers of feed that only read the reply still see why it
    // failed.
    if (state_ == State::failed)
        reply_.error = "malformed answer";
    if (state_ == State::done)
        reply_.complete = true;
    return used;
}

}  // namespace testkit
