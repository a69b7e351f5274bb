"""Command line of the daemon: help and version texts, validation, options and the password."""

import os
import subprocess

import bed
from korvalink_case import Case, help_text, version_text, wait_for, good_reply


def run_to_end(args, timeout=10):
    done = subprocess.run([bed.DAEMON] + args, capture_output=True, timeout=timeout)
    return done.returncode, done.stdout, done.stderr


VALID = ["-hostname=gw.dyn.example.invalid", "-passwd=pw", "-FILEpid=/run/korvalink/x.pid"]


class HelpAndVersion(Case):
    def test_texts_are_printed_byte_for_byte_and_the_first_word_decides(self):
        cases = [
            ([], help_text()),
            (["-h"], help_text()),
            (["HELP"], help_text()),
            (["help"] + VALID, help_text()),
            (["-v"], version_text()),
            (["VERSION"], version_text()),
            (["-h", "-v"], help_text()),
            (["-v", "-h"], version_text()),
            (["debug2", "-FILElog=/tmp/elsewhere.log", "-SysLog=0", "-h"], help_text()),
            (["--help"], help_text()),  # no valid settings: refused with the help text
        ]
        for args, expected in cases:
            with self.subTest(args=args):
                status, out, err = run_to_end(args)
                self.assertEqual(status, 0)
                self.assertEqual(out, expected)
                self.assertEqual(err, b"")


class Validation(Case):
    def refused(self, args):
        status, out, err = run_to_end(args)
        return status == 0 and out == help_text() and err == b""

    def test_incomplete_or_conflicting_settings_are_refused_with_the_help_text(self):
        pidfile = f"-FILEpid={self.bed.pidfile}"
        self.serve_registration()
        cases = [
            (["-account=ab", "-domain=dyn.exam", "-passwd=pw", pidfile], True),     # domain of 8
            (["-account=ab", "-domain=dyn.exa", "-passwd=pw", pidfile], False),     # domain of 7
            (["-account=a", "-domain=dyn.example.invalid", "-passwd=pw", pidfile], False),
            (["-hostname=gw.example", "-passwd=pw", pidfile], False),               # 10 characters
            (["-hostname=gw.example1", "-passwd=pw", pidfile], True),               # 11 characters
            (["-hostname=gw.example1", "-passwd=p", pidfile], False),
            (["-hostname=gw.example1", "-passwd=pw", "-FILEpid=p"], False),
            (["-hostname=gw.example1", "-passwd=pw", pidfile, "-FILEalive=a"], False),
            (["-hostname=gw.example1", "-passwd=pw", pidfile, "offline", "force"], False),
            (["-hostname=gw.example1", "-passwd=pw", pidfile, "debug", "offline"], False),
            (["-hostname=gw.example1", "-passwd=pw", pidfile, "debug2", "FORCE"], False),
            (["-Hostname=gw.example1", "-passwd=pw", pidfile], False),              # case-sensitive
        ]
        for args, accepted in cases:
            with self.subTest(args=args):
                if not accepted:
                    self.assertTrue(self.refused(args))
                    continue
                # Accepted settings are run in debug mode inside the namespace and stopped.
                daemon = self.start(args=args + ["debug"])
                self.wait_output(daemon, "DEBUG-MODE")
                wait_for(lambda: self.bed.read_pidfile() == str(daemon.proc.pid), 10, "the pid file")
                self.stop_by_pidfile(daemon)

    def test_settings_that_cannot_travel_in_the_request_are_refused_with_a_message(self):
        long_password = "-passwd=" + "p" * 80
        cases = [
            ["-hostname=gw.dyn.example.invalid", long_password],
            ["-account=acct", "-domain=dyn.example.invalid", "-passwd=" + "p" * 40],
            ["-hostname=gw.dyn.example.invalid", "-passwd=p\x7fw"],
            ["-hostname=gw.dyn.ex\tample.invalid", "-passwd=pw"],
            ["-hostname=gw.dyn.example.invalid", "-passwd=p" + "\xf5".encode("latin-1").decode("utf-8", "surrogateescape")],
            ["-hostname=gw.dyn.example.invalid", "-FILEpid=/run/" + "d" * 5000],
        ]
        for args in cases:
            with self.subTest(args=args):
                status, out, err = run_to_end([f"-FILEpid={self.bed.pidfile}"] + args)
                self.assertEqual(status, 0)
                self.assertEqual(out, b"")
                self.assertTrue(err.startswith(b"KorvalinkPoster: "), err)
                self.assertFalse(os.path.exists(self.bed.pidfile))


class Options(Case):
    def test_switch_values_and_debug_words_set_the_syslog_level(self):
        start, version = "KorvalinkPoster is starting!!", f"Version: {bed.AUTH_CODE} 111213 3"
        self.serve_registration()
        # (extra arguments, start line in syslog, version line in syslog)
        cases = [
            ([], True, False),
            (["-SysLog=0"], False, False),
            (["debug2"], True, True),
            (["debug2", "-SysLog=3"], True, True),     # 3 is no value of the switch
            (["debug2", "-SysLog=10"], True, False),   # holds "-SysLog=1"
            (["debug2", "-SysLog=0"], False, False),
        ]
        for extra, start_seen, version_seen in cases:
            with self.subTest(extra=extra):
                self.bed.clear_syslog()
                mode = [] if any(w.startswith("debug") for w in extra) else ["debug"]
                daemon = self.start(*(mode + extra))
                # Syslog gets the start line at level 1 unless SysLog is 0; standard output always.
                # Both lines come before the first exchange: once its line is out, so are they.
                self.wait_stdout(daemon, "pushIP done")
                self.bed.sync_syslog()
                self.assertIn(start, daemon.stdout_texts())
                self.assertEqual(start in self.bed.syslog_texts(), start_seen)
                self.assertEqual(version in self.bed.syslog_texts(), version_seen)
                self.assertEqual(version in daemon.stdout_texts(), version_seen)
                self.stop_by_pidfile(daemon)

    def test_option_text_may_stand_anywhere_and_account_form_wins(self):
        self.serve_registration(names={"x9.dyn.example.invalid": "203.0.113.77"})
        daemon = self.start("debug", "--account=x9", "-domain=dyn.example.invalid",
                            "-hostname=other.dyn.example.invalid", "-Account=zz")
        request = self.requests(1)[0]
        self.assertEqual(request["Account"], "x9")
        self.assertEqual(request["Domain"], "dyn.example.invalid")
        self.assertNotIn("Hostname", request)
        self.assertIn("x9.dyn.example.invalid", self.bed.queries())
        self.assertNotIn("other.dyn.example.invalid", self.bed.queries())
        self.stop_by_pidfile(daemon)

    def test_debug2_logs_details_to_its_log_file_and_never_the_address_trace(self):
        self.serve_registration()
        daemon = self.start("debug2")
        # The timers are logged after "pushIP done", while the reply's fields are read.
        self.wait_logfile("--> TimerSI: 600", "/var/log/KorvalinkPoster.log")
        self.wait_stdout(daemon, "--> TimerSI: 600")
        self.bed.sync_syslog()
        texts = self.bed.logfile_texts("/var/log/KorvalinkPoster.log")
        self.assertIn(f"Version: {bed.AUTH_CODE} 111213 3", texts)
        everything = texts + daemon.stdout_texts() + self.bed.syslog_texts()
        self.assertFalse([t for t in everything if "CheckIP is" in t])
        self.stop_by_pidfile(daemon)
        # -FILElog= after debug2 takes its place.
        own = os.path.join(self.tmp, "own.log")
        daemon = self.start("debug2", f"-FILElog={own}")
        self.wait_stdout(daemon, "KorvalinkPoster is starting!!")
        wait_for(lambda: "KorvalinkPoster is starting!!" in self.bed.logfile_texts(own), 10, "own log file")
        self.stop_by_pidfile(daemon)


class Password(Case):
    def test_password_is_wiped_from_the_process_list_and_never_logged(self):
        self.serve_registration(default=good_reply(extra=" MESS:welcome"))
        daemon = self.start(args=["debug2", "-hostname=gw.dyn.example.invalid", "-passwd=Secret4711",
                                  f"-FILEpid={self.bed.pidfile}", f"-FILEalive={self.bed.alivefile}"])
        request = self.requests(1)[0]
        self.assertEqual(request["Passwd"], "Secret4711")
        self.wait_stdout(daemon, "welcome")
        self.bed.sync_syslog()
        with open(f"/proc/{daemon.proc.pid}/cmdline", "rb") as f:
            argv = f.read().split(b"\0")
        self.assertNotIn(b"Secret4711", b"\0".join(argv))
        self.assertEqual(argv[3], b"")
        every_text = self.bed.syslog_texts() + daemon.stdout() + self.bed.logfile_texts("/var/log/KorvalinkPoster.log")
        self.assertFalse([t for t in every_text if "Secret4711" in t])
        self.stop_by_pidfile(daemon)
