// unit_body_store.cc - the body stores and the body pump with c-icap's own ring buffer,
// cached file and memory buffer, driven the way c-icap drives service_io.
#include "body_store.h"
#include "service.h"
#include "unit_env.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using std::string;

struct EarlyResponses {
    explicit EarlyResponses(int v) : saved(early_responses) { early_responses = v; }
    ~EarlyResponses() { early_responses = saved; }
    int saved;
};

// A request whose service data is a cleared record, as init_request_data leaves it.
struct Pumped {
    testkit::FakeRequest req{{"POST http://a.example/ HTTP/1.1", "Host: a.example"}, true};
    std::unique_ptr<url_category_data> data = std::make_unique<url_category_data>();
    Pumped()
    {
        testkit::init_cicap_library();
        data->body = {nullptr, BODY_NONE, 0};
        req.get()->service_data = data.get();
    }
    ~Pumped()
    {
        if (data->body.type != BODY_NONE)
            body_data_destroy(&data->body);
    }
    body_data *body() { return &data->body; }
    int io(char *wbuf, int *wlen, char *rbuf, int *rlen, int eof)
    {
        return service_io(wbuf, wlen, rbuf, rlen, eof, req.get());
    }
};

string pattern(size_t n)
{
    string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = char((i * 131 + i / 977) & 0xff);
    return s;
}

// Moves `in` through service_io like c-icap: pieces of `piece` bytes offered until
// taken, a send buffer of `room` bytes, the end flag once the last byte has been offered.
// Returns what came back; fails the test when the pump stops moving.
string pump(Pumped &p, const string &in, int piece, int room)
{
    string out;
    size_t offered = 0;
    std::vector<char> wbuf(room);
    for (int rounds = 0; rounds < 1000000; ++rounds) {
        const int left = int(in.size() - offered);
        int rlen = std::min(left, piece);
        std::vector<char> rbuf(in.begin() + offered, in.begin() + offered + rlen);
        const int eof = offered + size_t(rlen) == in.size();
        int wlen = room;
        const int rc = p.io(wbuf.data(), &wlen, rbuf.data(), &rlen, eof);
        EXPECT_EQ(rc, CI_OK);
        if (rc != CI_OK)
            return out;
        offered += size_t(rlen);
        if (wlen == CI_EOF)
            return out;
        if (wlen > 0)
            out.append(wbuf.data(), size_t(wlen));
    }
    ADD_FAILURE() << "pump did not end";
    return out;
}

// The two stores of a body that goes back, with the EarlyResponses setting that picks each.
const struct {
    const char *name;
    int early;
    int type;
} stores[] = {{"ring buffer", 1, BODY_RING_BUFFER}, {"cached file", 0, BODY_CACHED_FILE}};

TEST(BodyPump, BytesComeBackIdenticalThroughEachStore)
{
    const struct {
        size_t size;
        int piece;
        int room;
    } flows[] = {{0, 8192, 8192},
                 {1, 8192, 8192},
                 {100 * 1024, 8192, 8192},
                 {100 * 1024, 65536, 1000},
                 {1024 * 1024, 40000, 32768},
                 {32768, 32768, 32768}};
    for (const auto &s : stores) {
        for (const auto &f : flows) {
            SCOPED_TRACE(testing::Message()
                         << s.name << ", " << f.size << " bytes in pieces of " << f.piece << ", room " << f.room);
            EarlyResponses er(s.early);
            Pumped p;
            ASSERT_EQ(body_data_init(p.body(), s.type, int(f.size), nullptr), 1);
            const string in = pattern(f.size);
            const string out = pump(p, in, f.piece, f.room);
            EXPECT_EQ(out.size(), in.size());
            EXPECT_TRUE(out == in);
        }
    }
}

// c-icap hands the preview only to the preview check: the store starts with those bytes,
// and the rest of the body follows them through service_io.  A preview larger than the
// ring still fits whole; a body that ended in the preview ends with c-icap's end call.
TEST(BodyPump, StoreStartsWithThePreviewBytes)
{
    const struct {
        size_t size, preview;
    } flows[] = {{500, 500}, {10000, 1024}, {300 * 1024, 40000}, {40000, 40000}, {0, 0}, {5000, 0}};
    for (const auto &s : stores) {
        for (const auto &f : flows) {
            SCOPED_TRACE(testing::Message() << s.name << ", " << f.size << " bytes, preview " << f.preview);
            EarlyResponses er(s.early);
            Pumped p;
            const string in = pattern(f.size);
            ASSERT_EQ(body_data_start(p.body(), s.type, int(f.size), in.data(), int(f.preview)), 1);
            EXPECT_EQ(p.body()->type, s.type);
            const string out = pump(p, in.substr(f.preview), 8192, 8192);
            EXPECT_EQ(out.size(), in.size());
            EXPECT_TRUE(out == in);
        }
    }
}

// The last piece may carry the end while the ring has room for only part of it: the
// end counts only once the rest has been taken too.
TEST(BodyPump, RingFullOnTheLastPieceKeepsTheRest)
{
    EarlyResponses er(1);
    Pumped p;
    ASSERT_EQ(body_data_init(p.body(), BODY_RING_BUFFER, 0, nullptr), 1);
    string in = pattern(40000);
    int rlen = int(in.size());
    char none[1];
    int wlen = 0;  // no room to send: the ring fills
    ASSERT_EQ(p.io(none, &wlen, in.data(), &rlen, 1), CI_OK);
    EXPECT_EQ(rlen, 32768);
    EXPECT_EQ(p.body()->eof, 0);
    std::vector<char> out(65536);
    wlen = int(out.size());
    int zero = 0;
    ASSERT_EQ(p.io(out.data(), &wlen, in.data() + 32768, &zero, 0), CI_OK);
    EXPECT_EQ(wlen, 32768);
    EXPECT_EQ(zero, 0);
    rlen = int(in.size()) - 32768;
    wlen = int(out.size());
    ASSERT_EQ(p.io(out.data() + 32768, &wlen, in.data() + 32768, &rlen, 1), CI_OK);
    EXPECT_EQ(rlen, int(in.size()) - 32768);
    EXPECT_EQ(wlen, int(in.size()) - 32768);
    EXPECT_EQ(string(out.data(), in.size()), in);
    wlen = int(out.size());
    ASSERT_EQ(p.io(out.data(), &wlen, nullptr, nullptr, 1), CI_OK);
    EXPECT_EQ(wlen, CI_EOF);
}

TEST(BodyPump, LengthZeroMeansNothingTakenNotTheEnd)
{
    for (const auto &s : stores) {
        SCOPED_TRACE(s.name);
        EarlyResponses er(s.early);
        Pumped p;
        ASSERT_EQ(body_data_init(p.body(), s.type, 16, nullptr), 1);
        char buf[64] = "abc";
        int rlen = 0, wlen = sizeof buf;
        ASSERT_EQ(p.io(buf, &wlen, buf, &rlen, 0), CI_OK);
        EXPECT_EQ(rlen, 0);
        EXPECT_EQ(wlen, 0);
        EXPECT_EQ(p.body()->eof, 0);
        // The end arrives on a call with a buffer of length 0: it is recorded, and the
        // (empty) body ends.
        wlen = sizeof buf;
        ASSERT_EQ(p.io(buf, &wlen, buf, &rlen, 1), CI_OK);
        EXPECT_EQ(p.body()->eof, 1);
        if (wlen == 0) {
            wlen = sizeof buf;
            ASSERT_EQ(p.io(buf, &wlen, nullptr, nullptr, 1), CI_OK);
        }
        EXPECT_EQ(wlen, CI_EOF);
    }
}

TEST(BodyPump, WithoutStoreBytesAreTakenAndTheAnswerEnds)
{
    Pumped p;
    char buf[100] = {};
    int rlen = 100, wlen = 100;
    EXPECT_EQ(p.io(buf, &wlen, buf, &rlen, 0), CI_OK);
    EXPECT_EQ(rlen, 100);
    EXPECT_EQ(wlen, CI_EOF);
    // A request whose record the pool could not give.
    p.req.get()->service_data = nullptr;
    rlen = 100, wlen = 100;
    EXPECT_EQ(p.io(buf, &wlen, buf, &rlen, 1), CI_OK);
    EXPECT_EQ(rlen, 100);
    EXPECT_EQ(wlen, CI_EOF);
}

TEST(BodyPump, CachedFileSendsNothingBeforeTheEndAndSaysWhyAboveLevel8)
{
    EarlyResponses er(0);
    Pumped p;
    ASSERT_EQ(body_data_init(p.body(), BODY_CACHED_FILE, 10, nullptr), 1);
    const char *msg = "srv_url_category: Does not allow early responses, wait for eof before send data\n";
    char data[] = "0123456789";
    char out[64];
    {
        testkit::LogCapture at8(8);
        int rlen = 5, wlen = sizeof out;
        ASSERT_EQ(p.io(out, &wlen, data, &rlen, 0), CI_OK);
        EXPECT_EQ(rlen, 5);
        EXPECT_EQ(wlen, 0);
        EXPECT_FALSE(at8.contains(msg));
    }
    testkit::LogCapture at9(9);
    int rlen = 5, wlen = sizeof out;
    ASSERT_EQ(p.io(out, &wlen, data + 5, &rlen, 0), CI_OK);
    EXPECT_EQ(wlen, 0);
    EXPECT_TRUE(at9.contains(msg));
    rlen = 0, wlen = sizeof out;
    ASSERT_EQ(p.io(out, &wlen, data, &rlen, 1), CI_OK);
    ASSERT_EQ(wlen, 10);
    EXPECT_EQ(string(out, 10), "0123456789");
}

TEST(BodyPump, BlockPageGoesOutInPiecesWhileTheClientBodyIsDropped)
{
    for (int early : {1, 0}) {
        SCOPED_TRACE(early ? "early responses on" : "early responses off");
        EarlyResponses er(early);
        Pumped p;
        const string page = "<html>" + string(5000, 'p') + "</html>";
        ci_membuf_t *mb = ci_membuf_new_sized(int(page.size()) + 1);
        ci_membuf_write(mb, page.data(), int(page.size()), 1);
        ASSERT_EQ(body_data_init(p.body(), BODY_ERROR_PAGE, 0, mb), 1);
        string client = pattern(100000), out;
        char wbuf[700];
        size_t offered = 0;
        for (int i = 0; i < 10000; ++i) {
            int rlen = int(std::min<size_t>(9000, client.size() - offered));
            const int eof = offered + size_t(rlen) == client.size();
            const int asked = rlen;
            int wlen = sizeof wbuf;
            ASSERT_EQ(p.io(wbuf, &wlen, client.data() + offered, &rlen, eof), CI_OK);
            EXPECT_EQ(rlen, asked);
            offered += size_t(rlen);
            if (!early && !eof) {
                EXPECT_EQ(wlen, 0);
            }
            if (wlen == CI_EOF)
                break;
            ASSERT_LE(wlen, int(sizeof wbuf));
            out.append(wbuf, size_t(wlen));
        }
        EXPECT_EQ(out, page);
        // With early responses the page may end before the client's body.
        if (!early) {
            EXPECT_EQ(offered, client.size());
        }
    }
}

TEST(BodyStore, InitRefusalsLeaveTheBodyUntouched)
{
    testkit::init_cicap_library();
    body_data b{nullptr, BODY_NONE, 0};
    testkit::LogCapture log(1);
    EXPECT_EQ(body_data_init(&b, BODY_ERROR_PAGE, 0, nullptr), 0);
    EXPECT_TRUE(log.contains("No Error Page passed for body data."));
    EXPECT_EQ(body_data_init(&b, 7, 0, nullptr), 0);
    EXPECT_TRUE(log.contains("BUG in url_category, body_data_init: invalid body type:7"));
    EXPECT_EQ(body_data_init(nullptr, BODY_RING_BUFFER, 0, nullptr), 0);
    EXPECT_EQ(b.type, BODY_NONE);
    EXPECT_EQ(b.store, nullptr);
}

TEST(BodyStore, DestroyReleasesAndClears)
{
    testkit::init_cicap_library();
    for (int type : {BODY_RING_BUFFER, BODY_CACHED_FILE}) {
        body_data b{nullptr, BODY_NONE, 0};
        ASSERT_EQ(body_data_init(&b, type, 100, nullptr), 1);
        char x[] = "x";
        body_data_write(&b, x, 1, 1);
        EXPECT_EQ(b.eof, 1);
        body_data_destroy(&b);
        EXPECT_EQ(b.type, BODY_NONE);
        EXPECT_EQ(b.store, nullptr);
        EXPECT_EQ(b.eof, 0);
    }
}

TEST(BodyStore, OperationsOnAnInvalidTypeFail)
{
    testkit::init_cicap_library();
    testkit::LogCapture log(1);
    body_data b{nullptr, 9, 0};
    char buf[4] = "abc";
    EXPECT_EQ(body_data_write(&b, buf, 3, 0), -1);
    EXPECT_EQ(body_data_read(&b, buf, 3), -1);
    EXPECT_TRUE(log.contains("BUG in url_category, body_data_write: invalid body type:9\n"));
    EXPECT_TRUE(log.contains("BUG in url_category, body_data_read: invalid body type:9\n"));
    // service_io reports the failure, so c-icap ends the request as failed.
    Pumped p;
    p.data->body.type = 9;
    int rlen = 3, wlen = 4;
    EXPECT_EQ(p.io(buf, &wlen, buf, &rlen, 0), CI_ERROR);
    p.data->body.type = BODY_NONE;
}

}  // namespace
