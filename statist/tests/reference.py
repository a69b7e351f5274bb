#!/usr/bin/env python3
"""Plain model of statist, kept apart from the C++ sources: the tests run it
beside the real program and compare whole outputs (standard output and
standard error, byte for byte).

It favours clarity over speed: lists for the tables, one byte per step.

Usage: reference.py [--wait-report OFFSET:COUNT]... [--progress-report INDEX:COUNT]...
                    [--add-matches LENGTH:CLASS:COUNT] [statist options] < input
A --wait-report models COUNT reports printed while the scan waits for input
byte OFFSET (0-based), that is, SIGINT while the program waits on a pipe
that holds only the first OFFSET bytes (COUNT 2: one more SIGINT during the
first of those reports). A --progress-report models COUNT reports printed
while progress output INDEX (0-based) waits for room on standard error. --add-matches adds COUNT matches of one length and
distance class before the final report, standing for a part of the input
too long to model byte by byte.
"""
import math
import sys

MASK = 0xFFFFFFFF
WSIZE = 8192
MAX_DIST = 7936
LOOK = 256
HSIZE = 16384
ROOT = 122
CAP = (1 << 30) - 1
PERMILLE = (999, 995, 990, 970, 950, 900, 800, 700, 500)


class Statist:
    def __init__(self, level, data, wait_reports=None, progress_reports=None):
        self.level = level
        self.data = data
        self.pos = 0                      # next input byte to hand out
        self.ended = False
        self.wait_reports = dict(wait_reports or {})
        self.progress_reports = dict(progress_reports or {})
        self.window = bytearray(WSIZE + LOOK)
        self.heads = [0] * HSIZE
        self.links = [0] * WSIZE
        self.depth = 0
        self.match_index = 0
        self.lengths = [0] * 257
        self.dist = [0] * 123
        self.refs = 0
        self.bytes_read = 0
        self.mark = 0
        self.reduced = False
        self.out = []
        self.err = []

    # -- input ---------------------------------------------------------
    def read(self):
        """Next input byte or None at the end; reports due while waiting run first."""
        if self.ended:
            return None
        for _ in range(self.wait_reports.pop(self.pos, 0)):
            self.report()
        if self.pos >= len(self.data):
            self.ended = True
            return None
        b = self.data[self.pos]
        self.pos += 1
        return b

    def store(self, index, b):
        self.window[index] = b
        if index <= 254:
            self.window[index + WSIZE] = b

    def take_byte(self, look, widx):
        """One more input byte into the window: (look-ahead, write index) after it."""
        b = self.read()
        if b is None:
            return look - 1, widx
        self.store(widx, b)
        self.bytes_read += 1
        return look, (widx + 1) % WSIZE

    # -- hash chains ---------------------------------------------------
    def insert(self, p):
        i = p % WSIZE
        w = self.window
        h = (w[i] + 8 * w[i + 1] + 64 * w[i + 2]) % HSIZE
        self.links[i] = self.heads[h]
        self.heads[h] = p

    def move_on(self, cur):
        cur = (cur + 1) & MASK
        if cur <= 7935:
            cur = self.rebase(cur)
        self.insert(cur)
        return cur

    def rebase(self, cur):
        new = cur + WSIZE
        for table in (self.links, self.heads):
            for k, e in enumerate(table):
                if e:
                    e = (e + WSIZE) & MASK
                    table[k] = 0 if e > new else e
        return new

    def longest(self, best, p):
        budget = self.depth
        lowest = (p - MAX_DIST) & MASK
        w = self.window
        pi = p % WSIZE
        c = self.links[pi]
        while c >= lowest:
            ci = c % WSIZE
            if w[ci + best] == w[pi + best]:
                n = 0
                while n < 256 and w[ci + n] == w[pi + n]:
                    n += 1
                if n <= best:
                    budget -= 1
                    if budget <= 0:
                        break
                elif n == 256:
                    self.match_index = ci
                    return 256
                else:
                    budget -= 3
                    best = n
                    self.match_index = ci
                    if budget <= 0:
                        break
            c = self.links[ci]
        return best

    def count(self, length, distance):
        d = distance % WSIZE
        assert 1 <= d <= MAX_DIST and 3 <= length <= 256
        self.lengths[length] += 1
        self.dist[(d - 1) // 128] += 1
        self.refs += 1

    # -- the scan ------------------------------------------------------
    def scan(self):
        for k in range(123):
            self.dist[k] = 0
        if self.level < 0:
            self.depth = 512
        elif self.level >= 7:
            self.depth = 1
        else:
            self.depth = (127 >> self.level) + 1
        n = 0
        while n < 256:
            b = self.read()
            if b is None:
                break
            self.store((7937 + n) % WSIZE, b)
            n += 1
        self.bytes_read = n
        look = n
        for i in range(7681, 7936):
            self.window[i] = 0x20
        for p in range(7681, 7938):
            self.insert(p)
        if n == 0:
            return
        cur = 7937
        widx = 1
        while look > 0:
            length = min(self.longest(2, cur), look)
            if length <= 2:
                steps = 1
            elif length >= self.depth:
                self.count(length, cur - self.match_index)
                steps = length
            else:
                remembered = self.match_index
                look, widx = self.take_byte(look, widx)
                cur = self.move_on(cur)
                second = min(self.longest(length, cur), look)
                if second > length:
                    self.count(second, cur - self.match_index)
                    steps = second
                else:
                    self.count(length, cur - 1 - remembered)
                    steps = length - 1
            for _ in range(steps):
                look, widx = self.take_byte(look, widx)
                cur = self.move_on(cur)
            if self.bytes_read > self.mark:
                for _ in range(self.progress_reports.pop(len(self.err), 0)):
                    self.report()
                self.err.append("%5dK\b\b\b\b\b\b" % (self.bytes_read // 1024))
                self.mark += 4096

    # -- the report ----------------------------------------------------
    def take(self, k, used):
        pick = None
        for i in range(k):
            if not used[i] and self.dist[i] < CAP and (pick is None or self.dist[i] < self.dist[pick]):
                pick = i
        assert pick is not None, "counts beyond the modelled range"
        used[pick] = True
        return pick

    def report(self):
        out = self.out
        while True:
            for k in range(62, 123):
                self.dist[k] = 0
            used = [False] * 123
            parent = [0] * 123
            for k in range(62, 123):
                a = self.take(k, used)
                b = self.take(k, used)
                self.dist[k] = self.dist[a] + self.dist[b]
                parent[a] = parent[b] = k
            per_length = [0] * 9
            out.append("Non-monotonities are in: ")
            running = 0
            uncertainty = 0
            listed = False
            for c in range(62):
                d, n = 0, c
                while n != ROOT:
                    n = parent[n]
                    d += 1
                if d <= 6:
                    per_length[d] += 1
                if running > d:
                    out.append("%d, " % c)
                    uncertainty += running - d
                    listed = True
                else:
                    running = d
            out.append("\b\b.\n" if listed else "\b\b\b\babsent.\n")
            deep = 62 - sum(per_length[1:7])
            units = sum(per_length[d] << (8 - d) for d in range(1, 7))
            sevens = 256 - units - deep
            if 0 <= sevens <= deep:
                break
            out.append("Huffman tree has more than 8 levels, reducing...\n")
            halve = self.reduced
            for c in range(62):
                if self.dist[c] == 0:
                    self.dist[c] = 1
                elif halve:
                    self.dist[c] = (self.dist[c] + 1) // 2
            self.reduced = True
        out.append("%d,%d,%d,%d,%d,%d,%d,%d (uncertainty = %d)\n"
                   % (*per_length[1:7], sevens, deep - sevens, uncertainty))
        m = sum(self.lengths[3:257]) or 1
        s = sum(length * self.lengths[length] for length in range(3, 257))
        hundredths = 100 * s // m % 100
        out.append("Average match length: %d.%02d\n" % (s // m, hundredths))
        r = m
        t = 0
        for n in range(256, 2, -1):
            r -= self.lengths[n]
            while t < len(PERMILLE) and r <= PERMILLE[t] * m // 1000:
                out.append("Percentile %d.%d: %d\n" % (PERMILLE[t] // 10, PERMILLE[t] % 10, n))
                t += 1
            if t == len(PERMILLE):
                break
        rounded = s // m + (1 if hundredths >= 50 else 0)
        q = sum((length - rounded) ** 2 * self.lengths[length] for length in range(3, 257))
        v = math.isqrt(100 * q // m)
        out.append("Sigma: %d.%1d\n" % (v // 10, v % 10))
        out.append("References: %d\n" % self.refs)


USAGE = "Usage: statist [-gx...] < sample_file\nPress INTR to display current values\n"


def parse_level(args):
    """The level for the options, or None when they call for the usage text."""
    level = 0
    for a in args:
        if not a.startswith("-") or any(ch not in "gx" for ch in a[1:]):
            return None
        level += a.count("g") - a.count("x")
    return level


def run(args, data, wait_reports=None, added=(), progress_reports=None):
    """(stdout, stderr) bytes of one run over data."""
    level = parse_level(args)
    if level is None:
        return b"", USAGE.encode()
    s = Statist(level, data, wait_reports, progress_reports)
    s.scan()
    for length, cls, count in added:
        s.lengths[length] += count
        s.dist[cls] += count
        s.refs += count
    s.report()
    return "".join(s.out).encode(), "".join(s.err).encode()


def main(argv):
    waits = {}
    progress = {}
    added = []
    args = []
    i = 0
    while i < len(argv):
        if argv[i] in ("--wait-report", "--progress-report"):
            at, cnt = argv[i + 1].split(":")
            table = waits if argv[i] == "--wait-report" else progress
            table[int(at)] = table.get(int(at), 0) + int(cnt)
            i += 2
        elif argv[i] == "--add-matches":
            added.append(tuple(int(x) for x in argv[i + 1].split(":")))
            i += 2
        else:
            args.append(argv[i])
            i += 1
    out, err = run(args, sys.stdin.buffer.read(), waits, added, progress)
    sys.stdout.buffer.write(out)
    sys.stderr.buffer.write(err)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
