"""What DNS says about the account: the check names and their answers, the DNS-difference
cycles, the deactivated account and the random lookup, with dnsmasq's query log as evidence."""

import re

import bed
from korvalink_case import (Case, good_reply, wait_for, ACCOUNT_NAME, PUBLIC_IP, SERVICE_NAME)


def check_names(service):
    return [f"{p}.{service}" for p in bed.CHECK_NAME_PREFIXES]


class CheckNames(Case):
    def test_answers_logged_once_each_and_private_answers_replaced(self):
        a, b = "203.0.113.20", "203.0.113.21"
        # (answers of the three check names, lines expected at start)
        cases = [
            ((a, a, a), [f"Resolving first  A: {a}"]),
            ((a, a, b), [f"Resolving first  A: {a}", f"Resolving third  A: {b}"]),
            ((a, b, a), [f"Resolving first  A: {a}", f"Resolving second A: {b}"]),
            ((None, None, None), ["Resolving first  A: 0.0.0.0"]),
            (("0.0.0.0", a, a), ["Resolving first  A: 0.0.0.0", f"Resolving second A: {a}"]),
        ]
        self.serve_registration()
        for answers, expected in cases:
            with self.subTest(answers=answers):
                self.bed.update_names(dict(zip(check_names(ACCOUNT_NAME), answers)))
                daemon = self.start_debug("-LOGresolv=1", name="account")
                self.wait_stdout(daemon, "pushIP done")
                resolving = [t for t in daemon.stdout_texts() if t.startswith("Resolving")]
                self.assertEqual(resolving, expected)
                self.stop_by_pidfile(daemon)
        for name in check_names(ACCOUNT_NAME):
            self.assertIn(name, self.bed.queries())

    def test_missing_and_private_answers_count_in_the_next_requests(self):
        names = check_names(SERVICE_NAME)
        # Every DNS-difference check (CI:1) resolves the three names; none answers.
        self.serve_registration(replies=[good_reply().replace("SI:600", "SI:3 CI:1")],
                                default=good_reply().replace("SI:600", "SI:3 CI:1"))
        daemon = self.start_debug()
        requests = self.requests(2)
        self.assertEqual(requests[0]["dnsproblem"], "0")  # no reply yet: zeros
        self.assertGreaterEqual(int(requests[1]["dnsproblem"]), 3)
        self.assertEqual(int(requests[1]["dnsproblem"]) % 3, 0)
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
        daemon = self.start("debug", "-SysLog=1", faketime=(0, 50))
        self.wait_syslog(message)
        self.wait_stdout(daemon, message, count=2, timeout=40)
        self.assertEqual(self.bed.syslog_texts().count(message), 1)  # the repeat is level 2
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
        logged = [t for t in daemon.stdout_texts() if t.startswith("--> Resolving: ")]
        self.assertTrue(logged and all(pattern.match(t[len("--> Resolving: "):]) for t in logged))
        self.stop_by_pidfile(daemon)
