#!/usr/bin/env python3
"""Runs statist and the reference model over generated inputs of one family
and compares the whole outputs. Usage: compare_reference.py STATIST FAMILY"""
import os
import random
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import reference  # noqa: E402

ALL_DEPTHS = [["-xx"], ["-x"], [], ["-g"], ["-gg"], ["-ggg"], ["-gggg"], ["-ggggg"],
              ["-gggggg"], ["-ggggggg"], ["-gggggggg"], ["-" + "g" * 40]]
FEW_DEPTHS = [["-x"], [], ["-ggg"], ["-gggggg"], ["-ggggggg"]]


def words(rnd, size):
    """Text from a skewed vocabulary, with sentence breaks."""
    vocab = ["".join(rnd.choice("etaoinshrdlcumwfgypbvk") for _ in range(rnd.randint(1, 9)))
             for _ in range(400)]
    weights = [1.0 / (i + 1) for i in range(len(vocab))]
    out = []
    n = 0
    while n < size:
        line = " ".join(rnd.choices(vocab, weights, k=rnd.randint(3, 14))) + ".\n"
        out.append(line)
        n += len(line)
    return "".join(out)[:size].encode()


def copies(rnd, size, max_distance, max_length):
    """Random bytes with copies from up to max_distance back (some from beyond the window)."""
    out = bytearray(rnd.randrange(256) for _ in range(64))
    while len(out) < size:
        for _ in range(rnd.randint(0, 6)):
            out.append(rnd.randrange(256))
        d = min(len(out), rnd.randint(1, max_distance))
        for _ in range(rnd.randint(1, max_length)):
            out.append(out[-d])
    return bytes(out[:size])


def runs(rnd, size):
    """Runs of one byte and short periods, with lengths around the 256 cap."""
    out = bytearray()
    while len(out) < size:
        period = rnd.choice([1, 1, 2, 3, 5, 7, 16, 64, 128, 256])
        unit = bytes(rnd.randrange(97, 100) for _ in range(period))
        length = rnd.choice([1, 2, 3, 4, 127, 128, 129, 255, 256, 257, 258, 511, 513, 600])
        out += (unit * (length // period + 1))[:length]
    return bytes(out[:size])


def skewed_classes(rnd, size, ratio):
    """Copies whose distance classes thin out geometrically: deep Huffman trees."""
    out = bytearray(rnd.randrange(256) for _ in range(8000))
    while len(out) < size:
        c = 0
        while c < 61 and rnd.random() < ratio:
            c += 1
        d = 128 * c + rnd.randint(1, 128)
        for _ in range(rnd.randint(2, 5)):
            out.append(rnd.randrange(256))
        for _ in range(rnd.randint(3, 12)):
            out.append(out[-d])
    return bytes(out[:size])


def periodic_tail(rnd, size, period):
    """Data of a period that divides the window: at the end, matches run on into
    the stale bytes past the look-ahead."""
    unit = bytes(rnd.randrange(256) for _ in range(period))
    body = (unit * (size // period + 2))[:size]
    noise = bytearray(body)
    for _ in range(size // 500):
        noise[rnd.randrange(size)] = rnd.randrange(256)
    return bytes(noise)


def family(name):
    """(label, args list, data) cases of one family."""
    rnd = random.Random(name)
    if name == "text":
        yield "text 60K", ALL_DEPTHS, words(rnd, 60000)
        yield "text 20K", ALL_DEPTHS, words(rnd, 20000)
        # Ends exactly at a multiple of 4,096: no progress output for it.
        yield "text 16K", FEW_DEPTHS, words(rnd, 4 * 4096)
    elif name == "large":
        # Progress over a hundred periods and chains of every length.
        yield "text 400K", [[]], words(rnd, 400000)
    elif name == "binary":
        yield "near copies", ALL_DEPTHS, copies(rnd, 40000, 64, 40)
        yield "far copies", ALL_DEPTHS, copies(rnd, 80000, 9000, 300)
    elif name == "runs":
        yield "runs", ALL_DEPTHS, runs(rnd, 50000)
        for n in (1, 3, 255, 256, 257, 258, 259, 511, 512, 513):
            yield "runs of %d" % n, FEW_DEPTHS, runs(rnd, n)
    elif name == "tails":
        for period in (64, 128, 1024, 8192):
            for size in (8192 + 300, 20000 + 77, 3 * 8192 + 255):
                yield "period %d, %d bytes" % (period, size), FEW_DEPTHS, periodic_tail(rnd, size, period)
    elif name == "reduction":
        # Trees that need one or more reducing passes before the code fits.
        for ratio in (0.9, 0.75, 0.6):
            yield "classes thinning by %.2f" % ratio, FEW_DEPTHS, skewed_classes(rnd, 60000, ratio)
    else:
        raise SystemExit("unknown family " + name)


def main(statist, name):
    failures = 0
    cases = 0
    for label, arg_sets, data in family(name):
        for args in arg_sets:
            cases += 1
            got = subprocess.run([statist] + args, input=data, capture_output=True, timeout=120)
            out, err = reference.run(args, data)
            if got.returncode != 0 or got.stdout != out or got.stderr != err:
                failures += 1
                print("FAIL %s %s: status %d" % (label, args, got.returncode))
                if got.stdout != out:
                    print("  stdout  got %r\n  expected %r" % (got.stdout[:2000], out[:2000]))
                if got.stderr != err:
                    print("  stderr differs (%d bytes, expected %d)" % (len(got.stderr), len(err)))
    print("%s: %d runs, %d failed" % (name, cases, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
