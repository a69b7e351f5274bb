"""Logging: syslog records filtered by -SysLog=, the log file and debug output with their line
form and cuts, log paths that are FIFOs, and the order of the first cycle of the loop."""

import fcntl
import os
import re
import signal

import bed
from korvalink_case import Case, good_reply, process_alive, wait_for, SERVICE_NAME, REGISTRATION_SERVER

LINE = re.compile(r"^(Mon|Tue|Wed|Thu|Fri|Sat|Sun) [A-Z][a-z]{2} [ 0-9]\d \d\d:\d\d:\d\d \d{4}   (.*)  $", re.S)


def file_lines(path):
    with open(path, "rb") as f:
        return f.read().decode("latin-1").split("\n")[:-1]


class Levels(Case):
    def test_syslog_takes_levels_up_to_its_setting_and_the_file_0_to_2(self):
        stop = "Terminating (korvalink told me to do that)!!!"
        echo = f"--> IP:203.0.113.5 MESS:hello C1:3  [{REGISTRATION_SERVER}]"
        self.serve_registration(default="IP:203.0.113.5 MESS:hello C1:3")
        # (SysLog switch, levels expected in syslog); debug mode shows levels 0 to 2 on stdout
        cases = [("-SysLog=0", {0}), ("-SysLog=1", {0, 1}), ("-SysLog=2", {0, 1, 2}), ("debug", {0, 1, 2})]
        by_level = {0: stop, 1: "pushIP done", 2: echo, 3: "--> TimerSI: 1800"}
        for switch, levels in cases:
            with self.subTest(switch=switch):
                self.bed.clear_syslog()
                logfile = os.path.join(self.tmp, f"log{switch}")
                daemon = self.start(switch, f"-FILElog={logfile}", "debug")
                self.assertEqual(daemon.wait(40), 1)  # ordered to stop
                # The stop line is the last record: once the catcher has it, it has them all.
                self.wait_syslog(stop)
                for level, text in by_level.items():
                    self.assertEqual(text in self.bed.syslog_texts(), level in levels, (level, text))
                    self.assertEqual(text in self.bed.logfile_texts(logfile), level <= 2, (level, text))
                    self.assertEqual(text in daemon.stdout_texts(), level <= 2, (level, text))
                for line in file_lines(logfile):
                    self.assertRegex(line, LINE)

    def test_long_and_hostile_texts_are_cut_in_the_file_and_logged_as_text(self):
        message = "M" * 100 + "%s%n%x%%" + "N" * 100
        self.serve_registration(default=f"IP:203.0.113.5 SI:600 MESS:{message}")
        missing = os.path.join(self.tmp, "no-such-dir", "x.log")
        for logfile in (os.path.join(self.tmp, "k.log"), missing):
            with self.subTest(logfile=logfile):
                self.bed.clear_syslog()
                daemon = self.start_debug(f"-FILElog={logfile}")
                self.wait_syslog(message)  # whole in syslog
                self.wait_stdout(daemon, message[:120])
                if logfile != missing:
                    self.assertIn(message[:120], self.bed.logfile_texts(logfile))
                    for line in file_lines(logfile):
                        self.assertRegex(line, LINE)
                        self.assertLessEqual(len(line), 24 + 3 + 120 + 2)
                record = [r for r in self.bed.syslog if r.get("text") == message][0]
                self.assertRegex(record["session"], r"^[A-Y]{3}$")
                self.assertTrue(record["raw"].endswith(b"\n"))
                self.stop_by_pidfile(daemon)
        self.assertFalse(os.path.exists(missing))


class FirstCycle(Case):
    def test_start_resolves_the_check_names_then_checks_the_account_twice(self):
        self.serve_registration(names={SERVICE_NAME: "203.0.113.5"})
        daemon = self.start_debug()
        self.requests(1)
        checks = [f"{p}.{SERVICE_NAME}" for p in bed.CHECK_NAME_PREFIXES]
        expected = [("A", checks[0]), ("A", checks[1]), ("A", checks[2]), ("A", SERVICE_NAME),
                    ("A", SERVICE_NAME), ("AAAA", bed.OWN_IP6_HOST)]
        self.assertEqual(self.bed.all_queries()[:len(expected)], expected)
        self.stop_by_pidfile(daemon)

    def test_reply_periods_drive_the_registration(self):
        # A clock ten times as fast: SI:20 repeats every two seconds.
        self.serve_registration(replies=[good_reply().replace("SI:600", "SI:20")] * 3 +
                                [good_reply().replace("SI:600", "SI:0")])
        daemon = self.start("debug", faketime=(0, 10))
        self.requests(4, timeout=30)
        # After SI:0 no further exchange runs: wait 120 fake seconds of idle cycles.
        wait_for(lambda: len(self.bed.queries(SERVICE_NAME)) > 0, 5, "account checks")
        before = len(self.bed.queries(SERVICE_NAME))
        wait_for(lambda: len(self.bed.queries(SERVICE_NAME)) >= before + 100, 30, "idle cycles")
        self.assertEqual(len(self.service.plain_requests()), 4)
        self.stop_by_pidfile(daemon)


def fill_pipe(path):
    """Opens a writer of our own on the FIFO at path and fills its pipe: (writer, bytes written)."""
    writer = os.open(path, os.O_WRONLY | os.O_NONBLOCK)
    written = 0
    for size in (4096, 1):
        for _ in range(1 << 17):
            try:
                written += os.write(writer, b"f" * size)
            except BlockingIOError:
                break
    return writer, written


def read_some(fd, limit=65536):
    try:
        return os.read(fd, limit)
    except BlockingIOError:
        return b""


def end_for_good(pid):
    if process_alive(pid):
        os.kill(pid, signal.SIGKILL)


def waiting_flock_of(pid):
    """True when pid waits for a whole-file lock (a '->' line of /proc/locks)."""
    with open("/proc/locks") as f:
        return any("->" in line and "FLOCK" in line and line.split()[5] == str(pid) for line in f)


class LogFileOfAnyKind(Case):
    """A log path that is a FIFO neither stalls nor stops the daemon."""

    def setUp(self):
        super().setUp()
        self.serve_registration(default=good_reply().replace("SI:600", "SI:1"))

    def registers_on(self, child):
        count = len(self.service.plain_requests())
        self.requests(count + 2)
        self.assertTrue(process_alive(child))

    def test_a_fifo_log_takes_lines_drops_what_would_block_and_never_waits(self):
        for reader_kind in ("no reader", "a reader", "a reader that does not read"):
            with self.subTest(reader=reader_kind):
                started = []
                try:
                    self.fifo_log_case(reader_kind, started)
                finally:
                    for child in started:  # a failed case leaves no instance behind
                        end_for_good(child)

    def fifo_log_case(self, reader_kind, started):
        fifo = os.path.join(self.tmp, reader_kind.replace(" ", "-") + ".log")
        os.mkfifo(fifo)
        reader = None
        if reader_kind != "no reader":
            reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
            self.addCleanup(os.close, reader)
        if reader_kind == "a reader that does not read":
            writer, filled = fill_pipe(fifo)
            self.addCleanup(os.close, writer)
        _, child = self.start_daemon(f"-FILElog={fifo}")
        started.append(child)
        self.registers_on(child)
        self.wait_syslog("pushIP done")
        if reader_kind == "a reader that does not read":
            # Each line met a full pipe and was dropped whole: our bytes come first, alone.
            ours = b""
            while len(ours) < filled:
                ours += read_some(reader, filled - len(ours))
            self.assertEqual(ours, b"f" * filled)
        if reader is not None:
            # The lines written since the pipe had room, from the first whole one on.
            got = [b""]
            wait_for(lambda: (got.__setitem__(0, got[0] + read_some(reader)),
                              b"   pushIP done  \n" in got[0])[1], 20, "log lines in the FIFO")
            first = got[0].decode("latin-1").split("\n")[0]
            self.assertRegex(first, LINE)
            if reader_kind == "a reader":
                self.assertTrue(first.endswith("   KorvalinkPoster is starting!!  "), first)
        self.stop_daemon(child)

    def test_a_fifo_reader_that_goes_away_before_the_write_does_not_end_the_daemon(self):
        fifo = os.path.join(self.tmp, "fifo.log")
        os.mkfifo(fifo)
        # The reader holds the file's lock, so the daemon, having opened the FIFO, waits for it.
        reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
        fcntl.flock(reader, fcntl.LOCK_EX)
        _, child = self.start_daemon(f"-FILElog={fifo}")
        wait_for(lambda: waiting_flock_of(child), 20, "the daemon to wait for the log file's lock")
        os.close(reader)  # the write that follows finds no reader
        self.registers_on(child)
        self.stop_daemon(child)
