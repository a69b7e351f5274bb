"""The address check over TCP 906 end to end: unchanged, changed with DNS old and new; silent,
refusing and black-holed servers and the fallback choice, the pauses after a failed connect."""

import os

import bed
from korvalink_case import (Case, good_reply, reply, silence, wait_for, PORT_OWN, PUBLIC_IP,
                            SERVICE_NAME)

CHECK_SERVER = "192.0.2.61"
REFUSING = "192.0.2.62"
BLACK_HOLE = "192.0.2.63"


def check_reply(server=CHECK_SERVER, period="MI:1"):
    return good_reply(extra=f" MIP:{server}").replace("MI:0", period)


class Answers(Case):
    def setUp(self):
        super().setUp()
        self.names = [f"{p}.{SERVICE_NAME}" for p in bed.CHECK_NAME_PREFIXES]
        self.service.listen(CHECK_SERVER, PORT_OWN)

    def test_unchanged_address_then_a_change_that_dns_does_not_show(self):
        self.bed.update_names({n: PUBLIC_IP for n in self.names})
        self.service.script(PORT_OWN, [reply(PUBLIC_IP + "\n\n"), reply("203.0.113.7\n")])
        self.service.default(PORT_OWN, reply(PUBLIC_IP))
        self.serve_registration(default=check_reply())
        daemon = self.start_debug("-LOGownIP=1")
        self.wait_stdout(daemon, f"Checking the actual IP: {PUBLIC_IP}  [{CHECK_SERVER}]")
        self.wait_stdout(daemon, f"IP difference detected! {PUBLIC_IP} -> 203.0.113.7")
        self.requests(2)  # the difference forces a registration in the next cycle
        # Besides the start, only the changed answer resolved the check names; the registration
        # then took the address of the later answers.
        self.assertEqual(len(self.bed.queries(self.names[0])), 2)
        self.assertEqual(self.service.requests(PORT_OWN)[0]["data"], f"AuthCode={bed.AUTH_CODE}\n".encode())
        self.stop_by_pidfile(daemon)

    def test_a_change_that_dns_already_shows_is_adopted(self):
        new = "203.0.113.8"
        self.bed.update_names({n: new for n in self.names})
        self.service.default(PORT_OWN, reply(new + "\n"))
        self.serve_registration(default=check_reply())
        daemon = self.start_debug("-LOGownIP=0")
        wait_for(lambda: len(self.service.requests(PORT_OWN)) >= 4, 20, "address checks", self.describe)
        # adopted at the first check: later checks find it registered and resolve nothing
        self.assertEqual(len(self.service.plain_requests()), 1)
        self.assertNotIn("IP difference detected!", daemon.stdout_texts())
        lookups = len(self.bed.queries(self.names[0]))
        count = len(self.service.requests(PORT_OWN))
        wait_for(lambda: len(self.service.requests(PORT_OWN)) >= count + 2, 20, "more address checks")
        self.assertEqual(len(self.bed.queries(self.names[0])), lookups)
        self.stop_by_pidfile(daemon)

    def test_short_message_and_unusable_answers(self):
        self.bed.update_names({n: PUBLIC_IP for n in self.names})
        for addr in bed.OWN_IP_FALLBACK_IPS:  # the unusable answer sends the next check there
            self.service.listen(addr, PORT_OWN)
        self.service.script(PORT_OWN, [reply("203.0.113.7 and more\n"), reply("203.0.113.9\n")])
        self.service.default(PORT_OWN, reply(PUBLIC_IP))
        self.serve_registration(default=check_reply())
        daemon = self.start_debug("debug2", "-LOGownIP=0")
        self.wait_stdout(daemon, f"--> a) ownIP-problem at socket  [{CHECK_SERVER}]")
        self.wait_stdout(daemon, "IP difference detected!")
        self.stop_by_pidfile(daemon)


class Servers(Case):
    def fallback_checks(self):
        return [e for e in self.service.requests(PORT_OWN) if e["addr"] in bed.OWN_IP_FALLBACK_IPS]

    def test_silent_and_refusing_servers_lead_to_a_fallback(self):
        for addr in bed.OWN_IP_FALLBACK_IPS:
            self.service.listen(addr, PORT_OWN)
        self.service.default(PORT_OWN, reply(PUBLIC_IP))
        self.service.listen(CHECK_SERVER, PORT_OWN)
        self.service.default(PORT_OWN, silence(20), addr=CHECK_SERVER)
        self.serve_registration()
        # (server, failures before the fallback, message, pause after each failure)
        cases = [(CHECK_SERVER, 1, f"--> a) ownIP-problem at socket  [{CHECK_SERVER}]", None),
                 (REFUSING, 4, "ownIP-problem: valid Socket not connectable", 10)]
        for server, failures, message, pause in cases:
            with self.subTest(server=server):
                self.service.journal.clear()
                self.service.default(bed.PORT_PUSH, reply(check_reply(server)))
                logfile = os.path.join(self.tmp, f"{server}.log")
                # A clock ten times as fast: silence and the 10-second pauses pass quickly.
                daemon = self.start("debug2", f"-FILElog={logfile}", faketime=(0, 10))
                wait_for(self.fallback_checks, 40, "a check at a fallback server", lambda: self.describe(daemon))
                # Each failure was printed before the next check went out.
                self.wait_stdout(daemon, message, count=failures)
                self.assertEqual(daemon.stdout_texts().count(message), failures)
                if pause:
                    gaps = self.gaps_after(message, self.bed.logfile_entries(logfile))
                    self.assertTrue(len(gaps) == failures and all(pause <= g < 3 * pause for g in gaps), gaps)
                self.stop_by_pidfile(daemon)

    def test_without_a_tcp_protocol_entry_the_check_pauses_10_seconds(self):
        self.service.listen(CHECK_SERVER, PORT_OWN)
        self.service.default(PORT_OWN, reply(PUBLIC_IP))
        self.serve_registration(default=check_reply())
        logfile = os.path.join(self.tmp, "k.log")
        daemon = self.start("debug2", f"-FILElog={logfile}", faketime=(0, 10))
        self.requests(1)
        # The entry goes once the registration is done; the address checks then find none.
        self.remove_protocol_entry("tcp")
        message = "ownIP-problem: tcp not possible"
        self.wait_logfile(message, logfile, count=3, timeout=40)
        gaps = self.gaps_after(message, self.bed.logfile_entries(logfile))
        self.assertTrue(len(gaps) >= 2 and all(10 <= g < 30 for g in gaps), gaps)
        self.stop_by_pidfile(daemon)

    def test_a_black_holed_server_costs_at_most_the_budget(self):
        self.service.listen(BLACK_HOLE, PORT_OWN, blackhole=True)
        self.serve_registration(default=check_reply(BLACK_HOLE, "MI:1"))
        daemon = self.start("debug2")
        message = "ownIP-problem: valid Socket not connectable"
        self.wait_stdout(daemon, message, timeout=30)
        entries = self.bed.logfile_entries("/var/log/KorvalinkPoster.log")
        texts = [t for _, t in entries]
        started = entries[texts.index(f"--> b) ownIPSocketIP is  {BLACK_HOLE}")][0]
        failed = entries[texts.index(message)][0]
        self.assertLessEqual(failed - started, 6)
        self.stop_by_pidfile(daemon, timeout=30)
