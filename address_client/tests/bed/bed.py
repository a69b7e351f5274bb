"""Test bed of the address client, used from inside a private network and mount namespace.

A bed holds a real dnsmasq on 127.0.0.1 with a hosts file that the test rewrites, a catcher
socket at /dev/log for syslog, a scripted fake of the address service (TCP 905, 906, 902 and
UDP 910) that decodes the scrambled request line and keeps a journal, and the daemon itself,
optionally under libfaketime with a timestamp file through which the test moves its clock.
runner.py builds the namespace before a test case gets a Bed; nothing here may run outside it.
"""

import ctypes
import glob
import os
import re
import select
import signal
import socket
import struct
import subprocess
import threading
import time

BUILD_DIR = os.environ.get("KORVALINK_BUILD_DIR", "")
DAEMON = os.path.join(BUILD_DIR, "bin", "korvalinkposter")
AUTH_CODE = os.environ.get("KORVALINK_AUTH_CODE", "DOCEXAMPLES")
PUSH_IP_HOSTS = os.environ.get("KORVALINK_PUSH_IP_HOSTS", "").split(";")
PUSH_IP_FALLBACK_IP = os.environ.get("KORVALINK_PUSH_IP_FALLBACK_IP", "")
OWN_IP_FALLBACK_IPS = os.environ.get("KORVALINK_OWN_IP_FALLBACK_IPS", "").split(";")
OWN_IP6_HOST = os.environ.get("KORVALINK_OWN_IP6_HOST", "")
CHECK_NAME_PREFIXES = os.environ.get("KORVALINK_CHECK_NAME_PREFIXES", "").split(";")
RANDOM_LOOKUP_NAME = os.environ.get("KORVALINK_RANDOM_LOOKUP_NAME", "")
IPV6_SERVER = "2001:db8::6"

# Local ranges of the namespace: every address in them is an address of the loopback.
LOCAL_RANGES = ("192.0.2.0/24", "198.51.100.0/24", "203.0.113.0/24")
PORT_PUSH, PORT_OWN, PORT_OWN6, PORT_HEARTBEAT = 905, 906, 902, 910
SYSLOG_MARK = b"korvalink-bed-mark:"
IN_OPEN = 0x20


def wait_for(predicate, timeout, what, describe=None):
    """Polls predicate until it is true; bounded by timeout seconds."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            detail = describe() if describe else ""
            raise AssertionError(f"timed out after {timeout}s waiting for {what}\n{detail}")
        time.sleep(0.05)


def unscramble(line):
    """Undoes the request scrambling: the plain line always begins with 'A'."""
    shift = line[0] - 65
    return bytes((b - shift) % 256 for b in line), shift


# -- the fake address service -------------------------------------------------------------

class Action:
    """What the fake service does with one connection."""

    def __init__(self, kind, text=b"", delay=0.0, hold=0.0):
        self.kind, self.text, self.delay, self.hold = kind, text, delay, hold


def reply(text, delay=0.0, hold=0.0):
    """Answer text after delay seconds, keep the connection hold seconds more, close."""
    return Action("reply", text.encode("latin-1") if isinstance(text, str) else text, delay, hold)


def silence(hold=8.0):
    """Read the request, answer nothing, close after hold seconds or when the client does."""
    return Action("silence", hold=hold)


def hang_up():
    """Read the request and close without an answer."""
    return Action("close")


def pieces(*steps, hold=0.0):
    """Answer piece by piece: each step is (delay in seconds, text to send or a function to call
    before going on, such as a clock step); keep the connection hold seconds more, close."""
    action = Action("pieces", hold=hold)
    action.steps = [(delay, item.encode("latin-1") if isinstance(item, str) else item) for delay, item in steps]
    return action


class FakeService:
    def __init__(self):
        self.journal = []
        self._lock = threading.Lock()
        self._scripts = {}
        self._defaults = {}
        self._listeners = {}
        self._threads = []
        self._stop = threading.Event()

    # scripting
    def default(self, port, action, addr=None):
        self._defaults[(addr, port)] = action

    def script(self, port, actions, addr=None):
        with self._lock:
            self._scripts.setdefault((addr, port), []).extend(actions)

    def _next_action(self, addr, port):
        with self._lock:
            for key in ((addr, port), (None, port)):
                if self._scripts.get(key):
                    return self._scripts[key].pop(0)
            return self._defaults.get((addr, port)) or self._defaults.get((None, port)) or silence(1)

    # listeners
    def listen(self, addr, port, udp=False, blackhole=False):
        family = socket.AF_INET6 if ":" in addr else socket.AF_INET
        kind = socket.SOCK_DGRAM if udp else socket.SOCK_STREAM
        s = socket.socket(family, kind)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind((addr, port))
        self._listeners[(addr, port, udp)] = s
        if udp:
            self._spawn(self._serve_udp, s, addr, port)
        elif blackhole:
            # A full accept queue that is never served: further connects hang without answer.
            s.listen(0)
            fill = []
            for _ in range(8):
                c = socket.socket(family)
                c.setblocking(False)
                try:
                    c.connect((addr, port))
                except BlockingIOError:
                    pass
                fill.append(c)
            self._listeners[(addr, port, "fill")] = fill
        else:
            s.listen(16)
            self._spawn(self._serve_tcp, s, addr, port)

    def unlisten(self, addr, port, udp=False):
        s = self._listeners.pop((addr, port, udp), None)
        if s:
            s.close()

    def _spawn(self, target, *args):
        t = threading.Thread(target=target, args=args, daemon=True)
        t.start()
        self._threads.append(t)

    def _record(self, **entry):
        entry["time"] = time.monotonic()
        with self._lock:
            self.journal.append(entry)
        return entry

    def _serve_udp(self, s, addr, port):
        while not self._stop.is_set():
            try:
                ready, _, _ = select.select([s], [], [], 0.2)
                if ready:
                    data, peer = s.recvfrom(2048)
                    self._record(port=port, addr=addr, data=data)
            except (OSError, ValueError):
                return

    def _serve_tcp(self, s, addr, port):
        while not self._stop.is_set():
            try:
                ready, _, _ = select.select([s], [], [], 0.2)
                if not ready:
                    continue
                conn, _ = s.accept()
            except (OSError, ValueError):
                return
            self._spawn(self._talk, conn, addr, port)

    def _talk(self, conn, addr, port):
        action = self._next_action(addr, port)
        data = b""
        conn.settimeout(0.2)
        deadline = time.monotonic() + 6
        while b"\n" not in data and time.monotonic() < deadline and not self._stop.is_set():
            try:
                chunk = conn.recv(1024)
            except socket.timeout:
                continue
            except OSError:
                break
            if not chunk:
                break
            data += chunk
        entry = {"port": port, "addr": addr, "data": data, "action": action.kind}
        if port == PORT_PUSH and data:
            line = data.split(b"\n", 1)[0]
            entry["plain"], entry["shift"] = unscramble(line)
        entry = self._record(**entry)
        closed = False
        try:
            if action.kind == "reply":
                closed = self._hold(conn, action.delay)
                conn.sendall(action.text)
                self._note(entry, replied=time.monotonic())
                closed = self._hold(conn, action.hold)
            elif action.kind == "pieces":
                for delay, item in action.steps:
                    closed = self._hold(conn, delay)
                    if callable(item):
                        item()
                    else:
                        conn.sendall(item)
                self._note(entry, replied=time.monotonic())
                closed = self._hold(conn, action.hold)
            elif action.kind == "silence":
                closed = self._hold(conn, action.hold)
        except OSError:
            closed = True
        if closed:
            self._note(entry, closed=time.monotonic())
        conn.close()

    def _note(self, entry, **values):
        with self._lock:
            entry.update(values)

    def _hold(self, conn, seconds):
        """Keeps the connection for seconds, ending early (True) when the client closes."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline and not self._stop.is_set():
            ready, _, _ = select.select([conn], [], [], min(0.1, max(0, deadline - time.monotonic())))
            if ready:
                try:
                    if not conn.recv(1024, socket.MSG_PEEK):
                        return True
                    conn.recv(1024)
                except OSError:
                    return True
        return False

    def requests(self, port=PORT_PUSH, addr=None):
        with self._lock:
            return [e for e in self.journal if e["port"] == port and (addr is None or e["addr"] == addr)]

    def plain_requests(self, addr=None):
        return [dict(re.findall(r"([^&=]+)=([^&]*)", e["plain"].decode("latin-1")))
                for e in self.requests(PORT_PUSH, addr) if "plain" in e]

    def close(self):
        self._stop.set()
        for key, s in list(self._listeners.items()):
            for item in s if isinstance(s, list) else [s]:
                item.close()


class FileOpens:
    """Counts the opens of one file through inotify. The daemon opens its pid file once in every
    cycle of its loop, so the count tells how many cycles ran; the test must not open it too."""

    def __init__(self, path):
        self._libc = ctypes.CDLL(None, use_errno=True)
        self._fd = self._libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        if self._fd < 0 or self._libc.inotify_add_watch(self._fd, path.encode(), IN_OPEN) < 0:
            raise OSError(ctypes.get_errno(), f"inotify on {path}")
        self._count = 0

    def count(self):
        while True:
            try:
                data = os.read(self._fd, 65536)
            except BlockingIOError:
                return self._count
            at = 0
            while at + 16 <= len(data):
                _, mask, _, length = struct.unpack_from("iIII", data, at)
                self._count += 1 if mask & IN_OPEN else 0
                at += 16 + length

    def close(self):
        os.close(self._fd)


# -- the bed --------------------------------------------------------------------------------

class Daemon:
    """One started korvalinkposter with its standard output collected line by line."""

    def __init__(self, proc):
        self.proc = proc
        self.lines = []
        self._lock = threading.Lock()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for raw in iter(self.proc.stdout.readline, b""):
            with self._lock:
                self.lines.append(raw.decode("latin-1").rstrip("\n"))

    def stdout(self):
        with self._lock:
            return list(self.lines)

    def stdout_texts(self):
        """The message texts of the log lines printed in debug mode."""
        return [line[27:-2] for line in self.stdout() if len(line) >= 29 and line[24:27] == "   "]

    def wait(self, timeout):
        """Waits for the process to end and for the reader to have all of its output."""
        try:
            status = self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"daemon still running after {timeout}s:\n" + "\n".join(self.stdout()[-40:]))
        self.finish_output()
        return status

    def finish_output(self, timeout=10):
        """Waits until the reader has met the end of standard output, which comes once every
        process holding it has ended or closed it (a detached child closes it at once)."""
        self._reader.join(timeout)
        if self._reader.is_alive():
            raise AssertionError(f"standard output still open {timeout}s on:\n" + "\n".join(self.stdout()[-40:]))

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(5)
        self._reader.join(2)


class Bed:
    def __init__(self, tmp):
        self.tmp = tmp
        self.hosts_file = os.path.join(tmp, "hosts.dns")
        self.dns_log = os.path.join(tmp, "dnsmasq.log")
        self.pidfile = os.path.join(tmp, "KorvalinkPoster.pid")
        self.alivefile = os.path.join(tmp, "KorvalinkPoster.alive")
        self.logfile = os.path.join(tmp, "KorvalinkPoster.log")
        self.clock_file = os.path.join(tmp, "clock")
        self.names = {}
        self.syslog = []
        self._syslog_lock = threading.Lock()
        self._syslog_marks = 0
        self._syslog_marks_seen = 0
        self.daemons = []
        self.service = FakeService()
        self._start_syslog()
        self._start_dnsmasq()

    # syslog catcher at /dev/log (a tmpfs /dev of the namespace)
    def _start_syslog(self):
        if os.path.exists("/dev/log"):
            os.unlink("/dev/log")
        self._syslog_socket = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self._syslog_socket.bind("/dev/log")
        threading.Thread(target=self._catch_syslog, daemon=True).start()

    def _catch_syslog(self):
        pattern = re.compile(rb"^<(\d+)>.*? KorvalinkPoster\[(\d+)\]: \[([A-Z]{3})\] (.*)$", re.S)
        while True:
            try:
                data = self._syslog_socket.recv(65536)
            except OSError:
                return
            if data.startswith(SYSLOG_MARK):
                with self._syslog_lock:
                    self._syslog_marks_seen = int(data[len(SYSLOG_MARK):])
                continue
            m = pattern.match(data)
            record = {"raw": data}
            if m:
                record.update(priority=int(m.group(1)), pid=int(m.group(2)), session=m.group(3).decode(),
                              text=m.group(4).decode("latin-1").removesuffix("\n"))
            with self._syslog_lock:
                self.syslog.append(record)

    def syslog_texts(self):
        with self._syslog_lock:
            return [r.get("text") for r in self.syslog]

    def sync_syslog(self, timeout=10):
        """Waits until the catcher has read every record sent to /dev/log before this call: a
        mark sent now is queued behind them and read after them."""
        with self._syslog_lock:
            self._syslog_marks += 1
            mark = self._syslog_marks
        s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        try:
            s.sendto(SYSLOG_MARK + str(mark).encode(), "/dev/log")
        finally:
            s.close()

        def seen():
            with self._syslog_lock:
                return self._syslog_marks_seen >= mark
        wait_for(seen, timeout, "the syslog catcher to read its mark")

    def clear_syslog(self):
        """Forgets every record sent so far."""
        self.sync_syslog()
        with self._syslog_lock:
            self.syslog.clear()

    def logfile_texts(self, path=None):
        return [line[27:-2] for line in self._logfile_lines(path)]

    def logfile_entries(self, path=None):
        """(time stamp in seconds of the daemon's clock, text) of each log-file line."""
        entries = []
        for line in self._logfile_lines(path):
            entries.append((time.mktime(time.strptime(line[:24], "%a %b %d %H:%M:%S %Y")), line[27:-2]))
        return entries

    def _logfile_lines(self, path):
        try:
            with open(path or self.logfile, "rb") as f:
                return [l for l in f.read().decode("latin-1").split("\n") if len(l) >= 29]
        except FileNotFoundError:
            return []

    # DNS
    def _start_dnsmasq(self):
        self._write_hosts()
        self.dnsmasq = subprocess.Popen(
            ["dnsmasq", "--no-daemon", "--no-resolv", "--no-hosts", "--listen-address=127.0.0.1",
             "--bind-interfaces", "--cache-size=0", "--local-ttl=0", "--log-queries",
             f"--log-facility={self.dns_log}", f"--addn-hosts={self.hosts_file}", "--user=root",
             "--group=root", "--pid-file=", "--address=/#/"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: self._dns_reads() >= 1, 10, "dnsmasq to read its hosts file")
        wait_for(self._dns_answers, 10, "dnsmasq to answer")

    def _dns_answers(self):
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            s.connect(("127.0.0.1", 53))
            s.send(b"\x12\x34\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00\x05probe\x07invalid\x00\x00\x01\x00\x01")
            s.settimeout(0.5)
            return bool(s.recv(512))
        except OSError:
            return False
        finally:
            s.close()

    def _dns_log_lines(self):
        try:
            with open(self.dns_log, encoding="latin-1") as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def _dns_reads(self):
        return sum(1 for line in self._dns_log_lines() if f"read {self.hosts_file}" in line)

    def _write_hosts(self):
        with open(self.hosts_file + ".new", "w") as f:
            for name, addresses in self.names.items():
                for a in addresses if isinstance(addresses, (list, tuple)) else [addresses]:
                    f.write(f"{a} {name}\n")
        os.rename(self.hosts_file + ".new", self.hosts_file)

    def update_names(self, mapping):
        """Adds or (with None) removes DNS names and waits until dnsmasq has reloaded."""
        self.names.update(mapping)
        for name, value in list(self.names.items()):
            if value is None:
                del self.names[name]
        self._apply_names()

    def _apply_names(self):
        before = self._dns_reads()
        self._write_hosts()
        self.dnsmasq.send_signal(signal.SIGHUP)
        wait_for(lambda: self._dns_reads() > before, 10, "dnsmasq to reload its hosts file")

    def all_queries(self):
        """(type, name) of every query, in order."""
        found = []
        for line in self._dns_log_lines():
            m = re.search(r"query\[(\w+)\] (\S+) from", line)
            if m and m.group(2) != "probe.invalid":
                found.append((m.group(1), m.group(2)))
        return found

    def queries(self, name=None, qtype="A"):
        """Names asked for, in order, from the query log."""
        found = []
        for line in self._dns_log_lines():
            m = re.search(r"query\[(\w+)\] (\S+) from", line)
            if m and m.group(1) == qtype and (name is None or m.group(2) == name):
                found.append(m.group(2))
        return found

    # clock
    def set_clock(self, offset, rate=1):
        """Moves the fake clock of the daemons started with faketime: offset seconds, rate."""
        with open(self.clock_file + ".new", "w") as f:
            f.write(f"{offset:+d} x{rate}\n")
        os.rename(self.clock_file + ".new", self.clock_file)

    # the daemon
    def standard_args(self, *extra, name="host"):
        base = ["-passwd=pw0123", f"-FILEpid={self.pidfile}", f"-FILEalive={self.alivefile}"]
        if name == "host":
            base.insert(0, "-hostname=gw.dyn.example.invalid")
        elif name == "account":
            base[:0] = ["-account=acct", "-domain=dyn.example.invalid"]
        return base + list(extra)

    def start(self, args, faketime=None, env=None):
        """Starts the daemon with args; faketime=(offset, rate) runs it under libfaketime."""
        environment = dict(os.environ)
        if faketime is not None:
            self.set_clock(*faketime)
            library = glob.glob("/usr/lib/*/faketime/libfaketime.so.1")
            assert library, "libfaketime is not installed"
            environment.update(LD_PRELOAD=library[0], FAKETIME_TIMESTAMP_FILE=self.clock_file,
                               FAKETIME_NO_CACHE="1", FAKETIME_DONT_FAKE_MONOTONIC="1")
        environment.update(env or {})
        proc = subprocess.Popen([DAEMON] + list(args), stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                stdin=subprocess.DEVNULL, env=environment, cwd=self.tmp)
        daemon = Daemon(proc)
        self.daemons.append(daemon)
        return daemon

    def read_pidfile(self):
        try:
            with open(self.pidfile) as f:
                return f.read()
        except FileNotFoundError:
            return None

    def close(self):
        for d in self.daemons:
            d.stop()
        self.service.close()
        if self.dnsmasq.poll() is None:
            self.dnsmasq.kill()
            self.dnsmasq.wait(5)
        self._syslog_socket.close()
