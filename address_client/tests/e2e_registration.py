"""The registration exchange end to end: the plain request lines the service decodes, the
server choice as failures grow, the reply's fields and orders, the failures with their pauses,
and the IPv6 address sent along."""

import os
import signal

import bed
from korvalink_case import (Case, good_reply, hang_up, pieces, reply, silence, wait_for, HBCODE,
                            PORT_OWN6, REGISTRATION_SERVER)

NO_IP = "nothing for you\n"


def fast(reply_text):
    return reply_text.replace("SI:600", "SI:1")


class Requests(Case):
    def test_counters_are_zero_until_the_first_reply_and_count_from_then(self):
        self.serve_registration(replies=[NO_IP, NO_IP, fast(good_reply()), NO_IP, NO_IP],
                                default=good_reply())
        daemon = self.start_debug()
        requests = self.requests(6)
        self.assertEqual([r["ec"] for r in requests], ["0", "0", "0", "0", "1", "2"])
        first = self.service.requests()[0]
        self.bed.sync_syslog()
        session = [r for r in self.bed.syslog if r.get("text") == "pushIP done"][0]["session"]
        self.assertEqual(first["plain"].decode(),
                         f"AuthCode={bed.AUTH_CODE}&build=111213&expire=5M&session={session}&ec=0&ec2=0"
                         "&dnsdiff=0&dnsproblem=0&ipv6=&Hostname=gw.dyn.example.invalid&Passwd=pw0123")
        self.assertTrue(all(1 <= e["shift"] <= 12 for e in self.service.requests()))
        self.assertTrue(all(e["data"].endswith(b"\n") and e["data"].count(b"\n") == 1
                            for e in self.service.requests()))
        self.stop_by_pidfile(daemon)

    def test_server_choice_follows_the_failures_and_the_reply(self):
        servers = ["192.0.2.21", "192.0.2.22", "192.0.2.23", "192.0.2.24"]
        self.bed.update_names(dict(zip(bed.PUSH_IP_HOSTS, servers)))
        for addr in servers + [bed.PUSH_IP_FALLBACK_IP, "192.0.2.30"]:
            self.service.listen(addr, bed.PORT_PUSH)
        self.service.script(bed.PORT_PUSH, [reply(fast(good_reply()))] + [reply(NO_IP)] * 6)
        self.service.default(bed.PORT_PUSH, reply(fast(good_reply(extra=" SIP:192.0.2.30"))))
        self.service.default(bed.PORT_PUSH, reply(good_reply()), addr="192.0.2.30")
        daemon = self.start_debug()
        self.requests(9)
        visited = [e["addr"] for e in self.service.requests()]
        self.assertEqual(visited, [servers[0], servers[0], servers[1], servers[2], servers[3],
                                   bed.PUSH_IP_FALLBACK_IP, servers[0], servers[1], "192.0.2.30"])
        self.stop_by_pidfile(daemon)


class Replies(Case):
    def test_orders_and_messages_of_the_service(self):
        stop = "Terminating (korvalink told me to do that)!!!"
        cases = [
            ("IP:203.0.113.5 M1:first note!C1:3 MESS:second note", 1, ["first note", "second note", stop]),
            ("IP:203.0.113.5 MESS:ends here!C1:3", None, ["ends here"]),
            ("IP:203.0.113.5 MESS:ends here too\nC1:3", None, ["ends here too"]),
            ("IP:203.0.113.5 C1:3 MESS:goodbye!", 1, ["goodbye", stop]),
            ("C1:3 without an address key", None, ["pushIP-problem: no valid response"]),
            ("IP:203.0.113.5 SLEEP:1 MESS:after the pause", None, ["after the pause"]),
        ]
        self.serve_registration()
        for text, status, expected in cases:
            with self.subTest(reply=text):
                self.bed.clear_syslog()
                self.service.default(bed.PORT_PUSH, reply("SI:600 " + text))
                daemon = self.start_debug()
                for line in expected:
                    self.wait_syslog(line)
                if status is None:
                    self.assertIsNone(daemon.proc.poll())
                    self.stop_by_pidfile(daemon)
                else:
                    self.assertEqual(daemon.wait(20), status)
                    self.assertEqual([r for r in self.bed.syslog if r.get("text") == stop][0]["raw"][:4], b"<30>")

    def test_slow_open_and_silent_servers_cost_at_most_the_budget(self):
        # A clock ten times as fast: the 5-second budget is half a second of real time.
        self.serve_registration(replies=[reply(good_reply().replace("SI:600", "SI:7"), hold=20),
                                         reply(fast(good_reply()), delay=0.2), silence(20)],
                                default=good_reply())
        daemon = self.start("debug2", faketime=(0, 10))
        self.requests(4, timeout=40)
        texts = self.bed.logfile_texts("/var/log/KorvalinkPoster.log")
        # the reply kept open still counts; so does the late one; silence is an empty reply
        self.assertEqual(texts.count("--> TimerSI: 7"), 1)
        self.assertEqual(texts.count("--> TimerSI: 1"), 1)
        self.assertIn("pushIP-problem: no valid response", texts)
        self.stop_by_pidfile(daemon)

    def test_sleep_pauses_before_the_next_field_with_the_connection_open(self):
        # A clock ten times as fast: SLEEP:30 takes three seconds of real time.
        self.serve_registration(default=reply(good_reply(extra=" SLEEP:30"), hold=20))
        daemon = self.start("debug2", faketime=(0, 10))
        self.wait_stdout(daemon, "--> TimerSI: 600")
        pause = self.gap_between("pushIP done", "--> TimerSI: 600",
                                 self.bed.logfile_entries("/var/log/KorvalinkPoster.log"))
        self.assertTrue(30 <= pause < 60, pause)
        # The client closed its connection only after the pause: three real seconds at least.
        exchange = wait_for(lambda: [e for e in self.service.requests() if "closed" in e], 20, "the close")[0]
        self.assertGreaterEqual(exchange["closed"] - exchange["replied"], 2.5)
        self.stop_by_pidfile(daemon)


class Budget(Case):
    def test_a_clock_step_during_a_reply_neither_ends_nor_stretches_the_budget(self):
        # The reply comes in three pieces, and the clock is set an hour forward or back while
        # the daemon waits for the second. The budget of 5 seconds runs on a clock that no
        # setting moves: forward, the whole reply of 2 seconds is read; back, the second piece
        # (2 seconds) still is, the third (6.5 seconds) is beyond the budget and the default
        # period stands.
        head, middle, tail = f"IP:203.0.113.5 HB:{HBCODE} ", "MI:0 HI:0 ", "SI:2\n"
        cases = [(3600, [(0, head), (0.5, None), (0.5, middle), (1.0, tail)], "--> TimerSI: 2"),
                 (-3600, [(0, head), (0.5, None), (1.5, middle), (4.5, tail)], "--> TimerSI: 1800")]
        self.serve_registration()
        for step, timing, expected in cases:
            with self.subTest(step=step):
                steps = [(delay, text if text else (lambda step=step: self.bed.set_clock(step)))
                         for delay, text in timing]
                self.service.script(bed.PORT_PUSH, [pieces(*steps)])
                daemon = self.start("debug2", faketime=(0, 1))
                self.wait_stdout(daemon, f"--> HBcode : {HBCODE}", timeout=30)
                texts = daemon.stdout_texts()
                self.assertIn("--> TimerMI: 0", texts)
                self.assertIn(expected, texts)
                self.stop_by_pidfile(daemon)


class Failures(Case):
    def test_failures_log_their_message_pause_and_count(self):
        refused = "pushIP-problem: valid Socket not connectable"
        blocked = "pushIP-problem: We have been blocked for PushIP! Is another client running?"
        # Nobody listens at first: every choice ends at a server that refuses (10 s pause each).
        self.bed.update_names({bed.PUSH_IP_HOSTS[0]: REGISTRATION_SERVER})
        daemon = self.start("debug2", faketime=(0, 10))
        self.wait_stdout(daemon, refused, count=2, timeout=30)
        self.service.listen(REGISTRATION_SERVER, bed.PORT_PUSH)
        self.service.listen(bed.PUSH_IP_FALLBACK_IP, bed.PORT_PUSH)
        self.service.script(bed.PORT_PUSH, [reply(fast(good_reply())), reply("blocked\n"), reply("blocked\n"),
                                            reply(NO_IP)])
        self.service.default(bed.PORT_PUSH, reply(good_reply()))
        requests = self.requests(5, timeout=40)
        # blocked replies leave ec alone; the reply without an address counts
        self.assertEqual([r["ec"] for r in requests[1:]], ["0", "0", "0", "1"])
        entries = self.bed.logfile_entries("/var/log/KorvalinkPoster.log")
        # Pauses on the daemon's clock, which runs ten times as fast: a tenth of a real second
        # of load shows as a second, so the bounds only tell the pauses apart (none, 10, 60).
        gaps = self.gaps_after(refused, entries)
        self.assertTrue(gaps and all(10 <= g < 30 for g in gaps), gaps)
        self.assertEqual([t for _, t in entries].count(blocked), 2)
        self.assertTrue(all(g < 10 for g in self.gaps_after(blocked, entries)))
        self.stop_by_pidfile(daemon)

    def test_a_signal_during_the_wait_is_no_response(self):
        self.serve_registration(replies=[silence(20)])
        daemon = self.start_debug()
        wait_for(lambda: self.service.requests(), 20, "the first request")
        os.kill(daemon.proc.pid, signal.SIGWINCH)
        self.wait_syslog("pushIP-problem: no response")
        self.requests(2)  # no pause: the next cycle tries again
        self.stop_by_pidfile(daemon)

    def test_an_exchange_without_response_counts_once_the_service_has_answered(self):
        # Every registration host name leads to the one server, whatever ec selects.
        self.serve_registration(replies=[fast(good_reply()), silence(20)], default=fast(good_reply()),
                                names={host: REGISTRATION_SERVER for host in bed.PUSH_IP_HOSTS})
        daemon = self.start_debug()
        wait_for(lambda: len(self.service.requests()) >= 2, 20, "the second request")
        os.kill(daemon.proc.pid, signal.SIGWINCH)
        self.wait_syslog("pushIP-problem: no response")
        requests = self.requests(3)
        self.assertEqual([r["ec"] for r in requests[:3]], ["0", "0", "1"])
        self.stop_by_pidfile(daemon)


class IPv6(Case):
    def test_only_a_valid_ipv6_answer_is_sent_along(self):
        self.service.listen(bed.IPV6_SERVER, PORT_OWN6)
        self.bed.update_names({bed.OWN_IP6_HOST: bed.IPV6_SERVER})
        answers = [(reply("2001:db8::1234\n\n"), "2001:db8::1234"),
                   (reply("abc&x=1\n"), ""),
                   (reply("2001:db8:0:0:0:0:0:1\r\n"), ""),
                   (reply("2001:0db8:0000:0000:0000:0000:0000:0001"), "2001:0db8:0000:0000:0000:0000:0000:0001"),
                   (reply("1" * 60), ""),
                   (hang_up(), "")]
        self.service.script(PORT_OWN6, [a for a, _ in answers])
        self.serve_registration(default=fast(good_reply()))
        daemon = self.start_debug()
        requests = self.requests(len(answers))
        self.bed.sync_syslog()
        self.assertEqual([r["ipv6"] for r in requests[:len(answers)]], [v for _, v in answers])
        self.assertTrue(all("x" not in r for r in requests))
        lines = self.service.requests(PORT_OWN6)
        self.assertEqual(lines[0]["data"], f"AuthCode={bed.AUTH_CODE}\n".encode())
        self.assertIn("actual IPv6 is: 2001:db8::1234", self.bed.syslog_texts())
        self.stop_by_pidfile(daemon)
