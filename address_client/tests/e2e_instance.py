"""Instance control: detaching, the pid file as the claim on the client, SIGWINCH and the alive
file, force, debug and offline starts."""

import os
import signal
import stat

import bed
from korvalink_case import (Case, good_reply, process_alive, reap_zombies, spawn_witness,
                            wait_for, winch_seen_by_runner, witness_count)

BANNER = ["KorvalinkPoster starts in DAEMON-MODE", ""]
BLANKS = " \t\n\r\v\f" * 20  # white space longer than any small read


def replace_file(path, content):
    """Puts content at path in one step, so that no reader sees the file half written."""
    with open(path + ".new", "w") as f:
        f.write(content)
    os.rename(path + ".new", path)


def replace_by_fifo(path):
    os.mkfifo(path + ".fifo")
    os.rename(path + ".fifo", path)


def running_daemons():
    """PIDs of the live korvalinkposter processes of the namespace."""
    reap_zombies()
    found, program = [], os.path.realpath(bed.DAEMON)
    for entry in os.listdir("/proc"):
        try:
            if entry.isdigit() and os.readlink(f"/proc/{entry}/exe") == program and process_alive(int(entry)):
                found.append(int(entry))
        except OSError:
            pass
    return found


def read_without_waiting(fd):
    try:
        return os.read(fd, 64)
    except BlockingIOError:
        return b""


class Detaching(Case):
    def test_daemon_detaches_onto_dev_null_in_a_new_session(self):
        self.serve_registration()
        parent, child = self.start_daemon()
        # The banner is printed once: it was flushed before the fork.
        self.assertEqual(parent.stdout(), BANNER)
        with open(self.bed.pidfile, "rb") as f:
            self.assertEqual(f.read(), str(child).encode())
        for fd in (0, 1, 2):
            self.assertEqual(os.readlink(f"/proc/{child}/fd/{fd}"), "/dev/null")
        with open(f"/proc/{child}/stat") as f:
            session = int(f.read().split(") ", 1)[1].split()[3])
        self.assertEqual(session, child)
        self.requests(1)
        self.wait_syslog("pushIP done")
        starts = [r for r in self.bed.syslog if r.get("text") == "KorvalinkPoster is starting!!"]
        self.assertEqual(starts[0]["pid"], child)
        self.assertEqual(starts[0]["priority"], 3 * 8 + 6)  # daemon.info
        self.stop_daemon(child)

    def test_a_running_instance_answers_and_the_second_start_ends_quietly(self):
        self.serve_registration()
        _, child = self.start_daemon()
        self.requests(1)
        # The pid file as the instance wrote it, and with white space of any length before the
        # number: the running instance is found either way.
        for content in (str(child), BLANKS + str(child)):
            with self.subTest(blanks=len(content) - len(str(child))):
                replace_file(self.bed.pidfile, content)
                second = self.start()
                self.assertEqual(second.wait(15), 0)
                self.assertEqual(second.stdout(), [])
                self.assertFalse(os.path.lexists(self.bed.alivefile))
                self.assertEqual(self.bed.read_pidfile().strip(), str(child))
                self.assertTrue(process_alive(child))
        self.stop_daemon(child)

    def test_a_pid_file_naming_no_instance_lets_the_new_one_start_without_stray_signals(self):
        self.serve_registration()
        witness = spawn_witness()
        cases = [("99999", 0), (str(witness.pid), 1), ("0", 0), ("1", 0), ("-1", 0), ("-7", 0),
                 ("  \n 1", 0), ("junk", 0)]
        for content, expected_at_witness in cases:
            with self.subTest(pidfile=content):
                before_runner = winch_seen_by_runner()
                with open(self.bed.pidfile, "w") as f:
                    f.write(content)
                parent, child = self.start_daemon()
                self.assertEqual(parent.stdout(), BANNER)
                self.assertEqual(winch_seen_by_runner(), before_runner)
                self.stop_daemon(child)
                if expected_at_witness:
                    self.assertEqual(witness_count(witness), 1)
                    witness = spawn_witness()
        self.assertEqual(witness_count(witness), 0)

    def test_force_and_debug_starts_take_over_from_a_running_daemon(self):
        self.serve_registration()
        for takeover in (["force"], ["debug"], ["offline"]):
            with self.subTest(takeover=takeover):
                _, old = self.start_daemon()
                if takeover == ["force"]:
                    new, new_pid = self.start_daemon("force")
                    self.assertIn(BANNER[0], new.stdout())
                else:
                    new = self.start(*takeover)
                    new_pid = new.proc.pid
                    wait_for(lambda: self.bed.read_pidfile() == str(new_pid), 10, "the new pid file")
                wait_for(lambda: (reap_zombies(), not process_alive(old))[1], 20, "the old daemon to end")
                if takeover == ["offline"]:
                    # Offline mode ends after its first good exchange.
                    self.assertEqual(new.wait(40), 0)
                    self.assertEqual(self.service.plain_requests()[-1].get("offline"), "1")
                else:
                    self.stop_daemon(new_pid)

    def test_losing_the_pid_file_ends_the_instance_with_status_0(self):
        self.serve_registration()
        for change in ("delete", "other pid", "other pid after white space", "fifo"):
            with self.subTest(change=change):
                daemon = self.start_debug()
                self.wait_stdout(daemon, "pushIP done")
                if change == "delete":
                    os.unlink(self.bed.pidfile)
                elif change == "fifo":
                    # Not a regular file: unreadable, and opened without waiting for a writer.
                    replace_by_fifo(self.bed.pidfile)
                else:
                    replace_file(self.bed.pidfile, ("" if change == "other pid" else BLANKS) + "4242")
                self.assertEqual(daemon.wait(20), 0)
                if os.path.lexists(self.bed.pidfile):
                    os.unlink(self.bed.pidfile)

    def test_a_fifo_at_the_pid_path_is_no_claim_and_blocks_no_start(self):
        self.serve_registration()
        for mode in ("debug", "daemon"):
            with self.subTest(mode=mode):
                replace_by_fifo(self.bed.pidfile)
                # The claim cannot be written, so the first cycle finds none and ends the instance.
                started = self.start(*(["debug"] if mode == "debug" else []))
                self.assertEqual(started.wait(20), 0)
                if mode == "daemon":
                    # The check read no number from the FIFO: the instance detached.
                    self.assertEqual(started.stdout(), BANNER)
                    wait_for(lambda: not running_daemons(), 20, "the detached instance to end")
                self.assertTrue(stat.S_ISFIFO(os.lstat(self.bed.pidfile).st_mode))
                os.unlink(self.bed.pidfile)
        self.assertEqual(self.service.plain_requests(), [])


class Files(Case):
    def test_pid_and_alive_files_are_not_followed_through_symbolic_links(self):
        self.serve_registration(default=good_reply().replace("SI:600", "SI:1"))
        victim = os.path.join(self.tmp, "victim")
        with open(victim, "w") as f:
            f.write("precious")
        # A pid file that is a link cannot be written: the instance finds no claim and ends.
        os.symlink(victim, self.bed.pidfile)
        daemon = self.start("debug")
        self.assertEqual(daemon.wait(20), 0)
        os.unlink(self.bed.pidfile)
        # An alive file that is a link is not written through.
        os.symlink(victim, self.bed.alivefile)
        daemon = self.start_debug()
        self.wait_stdout(daemon, "pushIP done")
        daemon.proc.send_signal(signal.SIGWINCH)
        os.kill(daemon.proc.pid, signal.SIGWINCH)
        count = len(self.service.plain_requests())
        self.requests(count + 2)
        with open(victim) as f:
            self.assertEqual(f.read(), "precious")
        self.assertTrue(os.path.islink(self.bed.alivefile))
        self.assertIsNone(daemon.proc.poll())
        self.stop_by_pidfile(daemon)

    def test_a_fifo_at_the_alive_path_is_neither_waited_for_nor_written(self):
        self.serve_registration(default=good_reply().replace("SI:600", "SI:1"))
        daemon = self.start_debug()
        self.requests(1)
        replace_by_fifo(self.bed.alivefile)
        reader = None
        for with_reader in (False, True):
            with self.subTest(reader=with_reader):
                if with_reader:
                    # With a reader an open for writing succeeds at once; still nothing is written.
                    reader = os.open(self.bed.alivefile, os.O_RDONLY | os.O_NONBLOCK)
                    self.addCleanup(os.close, reader)
                os.kill(daemon.proc.pid, signal.SIGWINCH)
                count = len(self.service.plain_requests())
                self.requests(count + 2)  # the handler returned: the loop goes on
                if reader is not None:
                    self.assertEqual(read_without_waiting(reader), b"")
                self.assertTrue(stat.S_ISFIFO(os.lstat(self.bed.alivefile).st_mode))
        self.assertIsNone(daemon.proc.poll())
        self.stop_by_pidfile(daemon)

    def test_the_alive_answer_survives_a_storm_of_signals(self):
        self.serve_registration(default=good_reply().replace("SI:600", "SI:1"))
        daemon = self.start_debug()
        self.requests(1)
        for _ in range(300):
            os.kill(daemon.proc.pid, signal.SIGWINCH)
        def alive_answer():
            try:
                with open(self.bed.alivefile) as f:
                    return f.read() == str(daemon.proc.pid)
            except FileNotFoundError:
                return False
        wait_for(alive_answer, 10, "the alive answer")
        count = len(self.service.plain_requests())
        self.requests(count + 2)
        self.assertIsNone(daemon.proc.poll())
        self.stop_by_pidfile(daemon)


class Offline(Case):
    def test_offline_pauses_then_ends_after_the_first_good_exchange(self):
        self.serve_registration(replies=["no address here\n", "blocked\n"])
        # 15 seconds of pause and the failed exchanges run on a clock ten times as fast.
        logfile = os.path.join(self.tmp, "offline.log")
        daemon = self.start("offline", "-SysLog=2", f"-FILElog={logfile}", faketime=(0, 10))
        self.assertEqual(daemon.wait(60), 0)
        requests = self.service.plain_requests()
        self.assertEqual(len(requests), 3)
        self.assertTrue(all(r.get("offline") == "1" for r in requests))
        # The start pause, on the daemon's clock: from the start line to the first exchange.
        pause = self.gap_between("KorvalinkPoster is starting!!", "pushIP done", self.bed.logfile_entries(logfile))
        self.assertTrue(15 <= pause < 60, pause)
        self.bed.sync_syslog()
        texts = self.bed.syslog_texts()
        self.assertIn("pushIP-problem: no valid response", texts)
        self.assertIn("pushIP-problem: We have been blocked for PushIP! Is another client running?", texts)
        self.assertEqual(daemon.stdout(), [])
