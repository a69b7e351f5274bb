/*
 * icap_raw.h - our own ICAP client for what c-icap-client cannot send.
 *
 * It builds REQMOD requests byte by byte (odd request lines, control bytes,
 * very long URLs, a Preview with a body, any Allow header) and reads one
 * answer.  Sending and receiving run in one poll loop, so a large body can
 * flow back while it is still being sent (c-icap answers early with a ring
 * buffer and would otherwise stall both sides).
 */
#ifndef TESTKIT_ICAP_RAW_H
#define TESTKIT_ICAP_RAW_H

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testkit {

struct Reqmod {
    std::string service = "url_category";
    std::string http_head;                  // request line and header lines, each ending in CRLF
    std::optional<std::string> body;        // the HTTP body, sent chunked; none: null-body
    std::optional<int> preview;             // Preview: N, the first N body bytes go first
    std::string allow;                      // value of Allow ("204", "204, 206"), empty: none
    std::vector<std::string> icap_headers;  // extra ICAP header lines without CRLF
    int chunk_size = 65536;                 // size of the body's chunks
};

struct IcapReply {
    bool complete = false;  // a whole answer was read
    std::string error;      // why not, when not
    int status = 0;         // 100, 200, 204, 206, 500, ...
    std::string status_line;
    std::vector<std::pair<std::string, std::string>> headers;  // ICAP headers in order
    std::string http_head;                                     // encapsulated req-hdr or res-hdr, as sent
    bool has_body = false;
    std::string body;                // de-chunked body
    bool use_original_body = false;  // the last chunk said use-original-body
    long original_body_offset = -1;

    std::string header(std::string_view name) const;  // first value, "" when none
    bool has_header(std::string_view name) const;
    std::string http_line() const;  // first line of http_head
};

// A blocking TCP connection to 127.0.0.1:port, or -1.
int connect_loopback(int port);

// The request's bytes up to and with the preview part (all of it without a preview),
// and what follows a 100 Continue.
std::pair<std::string, std::string> build_reqmod(const Reqmod &q, int port);

// One full exchange on a new connection to 127.0.0.1:port.
IcapReply icap_exchange(int port, const Reqmod &q, int timeout_ms = 20000);
// Sends the bytes as they are and reads one answer.
IcapReply icap_send_raw(int port, const std::string &bytes, int timeout_ms = 20000);

// One keep-alive ICAP connection, driven the way a proxy drives it: each request is sent
// whole (the rest of a previewed body only after a 100 Continue), and its answer is read
// whole before the next request goes out.  Bytes that arrive beyond an answer are kept:
// they are read as the start of the next answer, so a stray answer shows up as the wrong
// answer to the next request.
class IcapConnection {
public:
    explicit IcapConnection(int port);
    ~IcapConnection();
    IcapConnection(const IcapConnection &) = delete;
    IcapConnection &operator=(const IcapConnection &) = delete;

    bool connected() const { return fd_ >= 0; }
    IcapReply exchange(const Reqmod &q, int timeout_ms = 20000);
    IcapReply send_raw(const std::string &bytes, int timeout_ms = 20000);
    // Bytes received beyond the last answer read so far.
    const std::string &pending() const { return pending_; }
    // Ends the connection as a client that has nothing more to send (half-close) and reads
    // until the server closes it: every byte that came after the last answer.
    std::string finish(int timeout_ms = 5000);
    bool closed_by_server() const { return closed_; }

private:
    IcapReply run(std::string first, std::string rest, int timeout_ms);

    int port_;
    int fd_ = -1;
    bool closed_ = false;
    std::string pending_;
};

// Incremental parser of one ICAP answer; used by the exchange and the load client.
class ReplyParser {
public:
    // Feeds bytes; returns how many belong to this answer (the rest is the next one's).
    size_t feed(const char *data, size_t len);
    bool done() const { return state_ == State::done; }
    bool failed() const { return state_ == State::failed; }
    IcapReply &reply() { return reply_; }
    void reset();

private:
    enum class State { head, http_head, chunk_size, chunk_data, chunk_crlf, trailer, done, failed };
    bool parse_head();
    State state_ = State::head;
    std::string buf_;
    size_t http_len_ = 0;
    size_t chunk_left_ = 0;
    IcapReply reply_;
};

}  // namespace testkit

#endif
