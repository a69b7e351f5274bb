"""What DNS says about the account: the check names and their answers, the DNS-difference
cycles, the deactivated account and the random lookup, with dnsmasq's query log as evidence."""

import os
import re

import bed
from korvalink_case import (Case, good_reply, reply, wait_for, ACCOUNT_NAME, PORT_OWN, PUBLIC_IP,
                            SERVICE_NAME)

CHECK_SERVER = "192.0.2.61"


def check_names(service):
    return [f"{p}.{service}" for p in bed.CHECK_NAME_PREFIXES]


class CheckNames(Case):
    def test_answers_logged_once_each_and_private_answers_replaced(self):
        a, b = "203.0.113.20", "203.0.113.21"
        # The address server answers a, which differs from the registered address: the check
        # resolves the names again and adopts a when an answer holds it. A private answer makes
        # all three the registered address, so a is then a difference and forces a registration.
        # (answers of the three check names, lines at start, dnsdiff of the forced request or
        # None when a is adopted)
        cases = [
            ((a, a, a), [f"Resolving first  A: {a}"], None),
            ((a, a, b), [f"Resolving first  A: {a}", f"Resolving third  A: {b}"], None),
            ((a, b, a), [f"Resolving first  A: {a}", f"Resolving second A: {b}"], None),
            ((None, None, None), ["Resolving first  A: 0.0.0.0"], "0"),
            (("0.0.0.0", a, a), ["Resolving first  A: 0.0.0.0", f"Resolving second A: {a}"], None),
            ((a, "192.168.7.7", a), [f"Resolving first  A: {a}", "Resolving second A: 192.168.7.7"], "999"),
            ((a, a, "172.16.0.1"), [f"Resolving first  A: {a}", "Resolving third  A: 172.16.0.1"], "999"),
        ]
        self.service.listen(CHECK_SERVER, PORT_OWN)
        self.service.default(PORT_OWN, reply(a + "\n"))
        self.serve_registration(default=good_reply(extra=f" MIP:{CHECK_SERVER}").replace("MI:0", "MI:1"))
        checked = f"Checking the actual IP: {a}  [{CHECK_SERVER}]"
        for answers, expected, dnsdiff in cases:
            with self.subTest(answers=answers):
                self.service.journal.clear()
                self.bed.update_names(dict(zip(check_names(ACCOUNT_NAME), answers)))
                daemon = self.start_debug("-LOGresolv=1", "-LOGownIP=1", name="account")
                if dnsdiff is None:
                    # by the second check the first one's outcome is on standard output
                    self.wait_stdout(daemon, checked, count=2)
                    self.assertEqual(len(self.service.plain_requests()), 1)
                    self.assertFalse([t for t in daemon.stdout_texts() if t.startswith("IP difference")])
                else:
                    self.wait_stdout(daemon, f"IP difference detected! {PUBLIC_IP} -> {a}")
                    self.assertEqual(self.requests(2)[1]["dnsdiff"], dnsdiff)
                texts = daemon.stdout_texts()
                at_start = texts[:texts.index("pushIP done")]
                self.assertEqual([t for t in at_start if t.startswith("Resolving")], expected)
                self.stop_by_pidfile(daemon)
        for name in check_names(ACCOUNT_NAME):
            self.assertIn(name, self.bed.queries())

    def test_missing_and_private_answers_count_in_the_next_requests(self):
        names = check_names(SERVICE_NAME)
        # Every DNS-difference check (CI:1) resolves the three names; none answers. The second
        # reply turns the check off, so no name is looked up before the third request.
        checking = good_reply().replace("SI:600", "SI:3 CI:1")
        self.serve_registration(replies=[checking, good_reply().replace("SI:600", "SI:3")], default=checking)
        daemon = self.start_debug()
        requests = self.requests(3)
        self.assertEqual(requests[0]["dnsproblem"], "0")  # no reply yet: zeros
        self.assertGreaterEqual(int(requests[1]["dnsproblem"]), 3)
        self.assertEqual(int(requests[1]["dnsproblem"]) % 3, 0)
        self.assertEqual(requests[2]["dnsproblem"], "0")  # a good exchange starts the count anew
        # A private answer for one name: the three answers become the registered address.
        self.bed.update_names({names[1]: "192.168.7.7", names[0]: "203.0.113.40", names[2]: "203.0.113.40"})
        count = len(self.service.plain_requests())
        later = self.requests(count + 2)[-1]
        self.assertGreaterEqual(int(later["dnsdiff"]), 999)
        self.stop_by_pidfile(daemon)


class Difference(Case):
    def test_five_difference_cycles_ask_for_registration_then_only_count(self):
        names = check_names(SERVICE_NAME)
        self.bed.update_names({n: "203.0.113.9" for n in names})
        self.serve_registration(default=good_reply().replace("SI:600", "SI:600 CI:1"))
        daemon = self.start_debug("-LOGownIP=1")
        self.requests(6)
        detected = "dns-difference detected!"
        long_form = "dns-difference detected!   0.0.0.0 not in 203.0.113.9, 203.0.113.9, 203.0.113.9"
        self.wait_stdout(daemon, detected, count=5)
        # further cycles keep counting without asking: no seventh request
        lookups = len(self.bed.queries(names[0]))
        wait_for(lambda: len(self.bed.queries(names[0])) >= lookups + 3, 20, "more difference checks")
        self.assertEqual([r["dnsdiff"] for r in self.service.plain_requests()], ["0", "1", "2", "3", "4", "5"])
        self.assertEqual(daemon.stdout_texts().count(detected), 5)
        self.assertEqual(daemon.stdout_texts().count(long_form), 5)
        self.stop_by_pidfile(daemon)


class Account(Case):
    def test_deactivated_account_suspends_the_activities_and_logs_hourly(self):
        message = f"Account  {SERVICE_NAME}  is deactivated"
        self.serve_registration(names={SERVICE_NAME: "127.0.0.9"})
        # Fifty times as fast: the 300-second pauses take six seconds.
        logfile = os.path.join(self.tmp, "account.log")
        daemon = self.start("debug", "-SysLog=1", f"-FILElog={logfile}", faketime=(0, 50))
        self.wait_syslog(message)
        self.wait_stdout(daemon, message, count=2, timeout=40)
        self.bed.sync_syslog()
        self.assertEqual(self.bed.syslog_texts().count(message), 1)  # the repeat is level 2
        # The check pauses 300 seconds and runs again 300 seconds after the pause.
        stamps = [t for t, text in self.bed.logfile_entries(logfile) if text == message]
        self.assertTrue(600 <= stamps[1] - stamps[0] < 900, stamps)
        self.assertEqual(self.service.plain_requests(), [])
        self.bed.set_clock(3700, 50)
        self.wait_syslog(message, count=2, timeout=40)
        # 127.0.0.90 is an active account: registration resumes
        self.bed.update_names({SERVICE_NAME: "127.0.0.90"})
        self.requests(1, timeout=40)
        self.stop_by_pidfile(daemon, timeout=40)


class RandomLookup(Case):
    def test_random_names_use_letters_a_to_y_and_the_set_suffix(self):
        self.serve_registration(default=good_reply().replace("SI:600", "SI:600 RI:1"))
        daemon = self.start_debug("debug2")
        suffix = re.escape(bed.RANDOM_LOOKUP_NAME[5:])
        pattern = re.compile(rf"^[a-y]{{5}}{suffix}$")
        random_names = lambda: [n for n in self.bed.queries() if n.endswith(bed.RANDOM_LOOKUP_NAME[5:])]
        wait_for(lambda: len(random_names()) >= 4, 20, "random lookups")
        self.assertTrue(all(pattern.match(n) for n in random_names()), random_names())
        self.assertGreater(len(set(random_names())), 1)
        # Each lookup is logged after it was made.
        logged = lambda: [t[len("--> Resolving: "):] for t in daemon.stdout_texts() if t.startswith("--> Resolving: ")]
        wait_for(lambda: len(logged()) >= 4, 20, "the lookups on standard output", lambda: self.describe(daemon))
        names_logged = logged()
        self.assertTrue(set(names_logged) <= set(random_names()), names_logged)
        self.stop_by_pidfile(daemon)
