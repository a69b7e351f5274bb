"""Base test case of the address client: one Bed per case and the helpers the cases share."""

import os
import signal
import subprocess
import sys
import tempfile
import threading
import unittest

import bed
from bed import wait_for, reply, silence, hang_up, pieces, PORT_PUSH, PORT_OWN, PORT_OWN6, PORT_HEARTBEAT  # noqa: F401

TMP_ROOT = None
_winch = {"count": 0}
_winch_lock = threading.Lock()


def count_winch(signum, frame):
    with _winch_lock:
        _winch["count"] += 1


def winch_seen_by_runner():
    with _winch_lock:
        return _winch["count"]


REGISTRATION_SERVER = "192.0.2.11"
PUBLIC_IP = "203.0.113.5"
SERVICE_NAME = "gw.dyn.example.invalid"
ACCOUNT_NAME = "acct.dyn.example.invalid"
HBCODE = "HB0123456789abcdefXY"


def good_reply(ip=PUBLIC_IP, extra=""):
    return f"IP:{ip} SI:600 MI:0 HI:0 HB:{HBCODE}{extra}\n"


class Case(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(dir=TMP_ROOT)
        self.bed = bed.Bed(self.tmp)
        self.service = self.bed.service
        self.addCleanup(self.bed.close)

    # the service side
    def serve_registration(self, replies=(), default=None, addr=REGISTRATION_SERVER, names=None):
        """Lets the first registration host name resolve to addr, which answers on TCP 905."""
        mapping = {bed.PUSH_IP_HOSTS[0]: addr}
        mapping.update(names or {})
        self.bed.update_names(mapping)
        self.service.listen(addr, PORT_PUSH)
        if replies:
            self.service.script(PORT_PUSH, [r if isinstance(r, bed.Action) else reply(r) for r in replies])
        self.service.default(PORT_PUSH, default if isinstance(default, bed.Action) else reply(default or good_reply()))

    def requests(self, count, timeout=20, addr=None):
        """Waits for count registration requests and returns their decoded fields."""
        wait_for(lambda: len(self.service.plain_requests(addr)) >= count, timeout,
                 f"{count} registration requests", self.describe)
        return self.service.plain_requests(addr)

    # the daemon side
    def start(self, *extra, name="host", faketime=None, env=None, args=None):
        return self.bed.start(args if args is not None else self.bed.standard_args(*extra, name=name),
                              faketime=faketime, env=env)

    def start_debug(self, *extra, **kw):
        daemon = self.start("debug", *extra, **kw)
        wait_for(lambda: self.bed.read_pidfile() == str(daemon.proc.pid), 10, "the pid file", self.describe)
        return daemon

    def wait_syslog(self, text, timeout=20, count=1):
        return wait_for(lambda: self.bed.syslog_texts().count(text) >= count, timeout,
                        f"syslog line {text!r}", self.describe)

    def wait_stdout(self, daemon, text, timeout=20, count=1):
        """Waits for a log line's text on the daemon's standard output."""
        return wait_for(lambda: daemon.stdout_texts().count(text) >= count, timeout,
                        f"output line {text!r}", lambda: self.describe(daemon))

    def wait_output(self, daemon, line, timeout=20):
        """Waits for a whole line, such as a banner, on the daemon's standard output."""
        return wait_for(lambda: line in daemon.stdout(), timeout, f"output {line!r}",
                        lambda: self.describe(daemon))

    def wait_logfile(self, text, path, timeout=20, count=1):
        return wait_for(lambda: self.bed.logfile_texts(path).count(text) >= count, timeout,
                        f"log file line {text!r}", self.describe)

    @staticmethod
    def gaps_after(message, entries):
        """Seconds of the daemon's clock from each line with message to the line after it."""
        return [entries[i + 1][0] - t for i, (t, text) in enumerate(entries[:-1]) if text == message]

    @staticmethod
    def gap_between(first, then, entries):
        """Seconds of the daemon's clock from the first line first to the next line then."""
        texts = [t for _, t in entries]
        start = texts.index(first)
        return entries[texts.index(then, start + 1)][0] - entries[start][0]

    def watch_cycles(self):
        """Counts the cycles of the daemon's loop by the opens of its pid file."""
        opens = bed.FileOpens(self.bed.pidfile)
        self.addCleanup(opens.close)
        return opens

    def wait_cycles(self, opens, count, timeout=20):
        start = opens.count()
        wait_for(lambda: opens.count() >= start + count, timeout, f"{count} cycles of the loop", self.describe)

    def describe(self, daemon=None):
        parts = ["syslog:"] + [repr(t) for t in self.bed.syslog_texts()[-30:]]
        if daemon is not None:
            parts += ["stdout:"] + daemon.stdout()[-30:]
        parts += ["journal:"] + [repr({k: v for k, v in e.items() if k != "time"}) for e in self.service.journal[-10:]]
        parts += ["dns:"] + self.bed.queries()[-20:]
        return "\n".join(parts)

    def remove_protocol_entry(self, name):
        """Hides the entry of one protocol from /etc/protocols for the rest of the case."""
        protocols = os.path.join(self.tmp, "protocols")
        with open("/etc/protocols") as f:
            kept = [line for line in f if not line.startswith(name)]
        with open(protocols, "w") as f:
            f.writelines(kept)
        subprocess.run(["mount", "--bind", protocols, "/etc/protocols"], check=True)
        self.addCleanup(subprocess.run, ["umount", "/etc/protocols"])

    def start_daemon(self, *extra):
        """Starts an instance in daemon mode: (the parent, the PID of the detached child)."""
        before = self.bed.read_pidfile()
        parent = self.start(*extra)
        self.assertEqual(parent.wait(15), 0)
        # The detached child writes its claim after the parent has ended.
        child = int(wait_for(lambda: self.bed.read_pidfile() not in (None, before) and self.bed.read_pidfile(),
                             10, "the new pid file"))
        self.assertNotEqual(child, parent.proc.pid)
        return parent, child

    def stop_daemon(self, child):
        os.unlink(self.bed.pidfile)
        wait_for(lambda: (reap_zombies(), not process_alive(child))[1], 20, "the daemon to end")

    def stop_by_pidfile(self, daemon=None, timeout=20):
        """Deleting the pid file ends an instance in its next cycle with status 0."""
        os.unlink(self.bed.pidfile)
        if daemon is not None:
            self.assertEqual(daemon.wait(timeout), 0)


def spawn_witness():
    """A process that counts SIGWINCH, reporting the count on SIGUSR1 via its exit status."""
    code = ("import signal,sys,time\n"
            "n=[0]\n"
            "signal.signal(signal.SIGWINCH, lambda s,f: n.__setitem__(0, n[0]+1))\n"
            "signal.signal(signal.SIGUSR1, lambda s,f: sys.exit(min(n[0], 100)))\n"
            "print('ready', flush=True)\n"
            "for _ in range(600): time.sleep(0.1)\n")
    proc = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE)
    assert proc.stdout.readline().strip() == b"ready"
    return proc


def witness_count(proc):
    proc.send_signal(signal.SIGUSR1)
    return proc.wait(10)


def process_alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(") ", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


def reap_zombies():
    """PID 1 of the namespace inherits detached daemons; their ends must be collected."""
    try:
        while os.waitpid(-1, os.WNOHANG)[0] > 0:
            pass
    except ChildProcessError:
        pass


def help_text(auth=None):
    auth = auth or bed.AUTH_CODE
    lines = ["", "", f"KorvalinkPoster    Version 111213 ({auth})", "",
             "   -----------     ----------------------------", "",
             "   debug           don\xb4t fork, print to stdout",
             "   force           another running instance will terminate",
             "   offline         go offline and exit", "",
             "   -account=       account", "   -domain=        domain",
             "   -hostname=      use hostname (FQDN) instaed of account and domain",
             "   -passwd=        password (should be MD5-encoded)", "",
             "   -FILEpid=       PID-file    default: /var/run/korvalink/KorvalinkPoster.pid",
             "   -FILEalive=     Alive-file  default: /var/run/korvalink/KorvalinkPoster.alive",
             "   -FILElog=       Log-file    default: ", "",
             "   -UseHeartBeat=  default: 1", "",
             "   -SysLog=        default: 1", "   -LOGHeartBeat=  default: 0",
             "   -LOGownIP=      default: 0", "   -LOGpushIP=     default: 1",
             "   -LOGresolv=     default: 0", "",
             "   -v  version     print version and exit",
             "   -h  help        print this help and exit", "", ""]
    assert len(lines) == 31
    # UTF-8: the acute accent of line 7 is its two bytes, not the single byte of ISO 8859-1.
    return ("\n".join(lines) + "\n").encode("utf-8")


def version_text():
    return f"\n\n KorvalinkPoster Version 111213 ({bed.AUTH_CODE})\n\n\n".encode()

