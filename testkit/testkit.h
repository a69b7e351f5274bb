/*
 * testkit.h - the shared harness for tests of the c-icap plug-ins.
 *
 * End-to-end tests run the real c-icap server on a free port of 127.0.0.1, in
 * a private temporary folder, with a configuration the test writes.  Requests
 * go through c-icap-client, or through our own raw ICAP client for what
 * c-icap-client cannot send.  Everything is bounded in time, and every test
 * has its own folder and port, so tests run in parallel (ctest -j).
 *
 * Server (icap_server.h):
 *     testkit::ServerConfig cfg;
 *     cfg.extra = "url_category.Profile default block ALL\n";   // lines after the Service lines
 *     cfg.extra += "url_category.LookupTableDB t host file:@DIR@/t.txt\n";  // @DIR@: the folder
 *     cfg.debug_level = 5;                                        // DebugLevel and -d
 *     cfg.template_dir = "";            // TemplateDir is the repo's templates/; empty: DIR/templates,
 *     cfg.files["templates/srv_url_category/en/DENY"] = "...";    // written before the start
 *     testkit::IcapServer srv(cfg);
 *     ASSERT_TRUE(srv.start()) << srv.failure();   // waits until echo answers OPTIONS
 *     srv.port(); srv.dir(); srv.path("log/server.log");
 *     srv.server_log(); srv.stdout_log(); srv.access_log();
 *     srv.wait_for_log("text", testkit::Log::server, 3000);    // bounded wait for a line
 *     srv.counter("Requests processed");            // from info?view=text, -1 when absent
 *     srv.stop();                                   // also done by the destructor
 *   A configuration that c-icap refuses: start() returns false and exited() is true
 *   (c-icap exits 0 on most configuration errors; read stdout_log() for the reason).
 *   The default configuration loads echo and url_category (cfg.url_category = false
 *   leaves the latter out; cfg.before_service goes before the Service lines; cfg.modules
 *   go after them, before cfg.extra).  The access log has the format
 *   "%tl %a %im %iu %is action=%{url_category:action}Sa".
 *
 * c-icap-client (icap_tool.h):
 *     auto r = srv.client({"-req", "http://a.example/x", "-hx", "Host: a.example"});
 *     r.icap_status (204, 200, ...), r.icap_header("X-ICAP-Profile"), r.request_headers
 *     (request line first), r.response_headers (a block page), r.body (stdout, or the -o file).
 *   Options -i, -p, -s and -v are added; c-icap-client runs under `timeout`.
 *
 * Raw ICAP (icap_raw.h):
 *     testkit::Reqmod q;
 *     q.http_head = "GET /x HTTP/1.1\r\nHost: a.example\r\n";  // the empty line is added
 *     q.body = std::string(100000, 'b');  q.preview = 0;  q.allow = "204, 206";
 *     testkit::IcapReply a = srv.raw(q);   // full exchange, 100 Continue handled
 *     a.status, a.header("ISTag"), a.http_head, a.body, a.use_original_body (206)
 *   srv.raw_bytes(text) sends bytes exactly as given and reads one answer.
 *   Several requests on one keep-alive connection, as a proxy sends them:
 *     testkit::IcapConnection conn(srv.port());
 *     auto a = conn.exchange(q);  auto b = conn.exchange(next);   // each answer read whole
 *     conn.finish()            // half-closes; the bytes that came after the last answer ("" when none)
 *
 * Unit tests that link the service objects (unit_env.h):
 *     testkit::init_cicap_library() once per program; commands registered by the code
 *     under test are recorded (testkit::registered_commands()), since the c-icap
 *     command table lives in the server binary.  testkit::FakeRequest builds a
 *     ci_request_t with an encapsulated HTTP request head (FakeRequest req({"GET /x HTTP/1.1",
 *     "Host: a.example"}); req.get(); req.lines()).  testkit::LogCapture cap(9) collects what
 *     is logged through ci_debug_printf at debug level 9 (cap.text(), cap.contains(...)).
 */
#ifndef TESTKIT_TESTKIT_H
#define TESTKIT_TESTKIT_H

#include "icap_raw.h"
#include "icap_server.h"
#include "icap_tool.h"

#endif
