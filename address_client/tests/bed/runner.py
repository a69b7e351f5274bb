"""Runs one test case of the address client inside its own network, mount and PID namespace.

  runner.py TEST_FILE CLASS.METHOD

Outside a namespace it starts itself again under unshare. Inside, as PID 1 of the namespace,
it brings up the private loopback with the documentation ranges as local addresses, lays
tmpfs over /run, /var/log and /dev (keeping the device nodes it needs, with /dev/log free for
the syslog catcher), binds its own /etc/resolv.conf, /etc/hosts and /etc/nsswitch.conf, and
runs the case. Everything started in the namespace ends with it.
"""

import importlib.util
import os
import signal
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
MARK = "KORVALINK_IN_NAMESPACE"
DEVICES = ("null", "zero", "full", "random", "urandom", "tty")


def run(*command):
    subprocess.run(command, check=True)


def bind_file(source, target):
    run("mount", "--bind", source, target)


def build_namespace(tmp):
    run("ip", "link", "set", "lo", "up")
    sys.path.insert(0, HERE)
    import bed
    for net in bed.LOCAL_RANGES:
        run("ip", "route", "add", "local", net, "dev", "lo", "table", "local")
    run("ip", "-6", "addr", "add", f"{bed.IPV6_SERVER}/128", "dev", "lo", "nodad")

    for path in ("/run", "/var/log"):
        run("mount", "-t", "tmpfs", "tmpfs", path)
    os.makedirs("/run/korvalink", exist_ok=True)

    # A /dev of the namespace's own, with the host's device nodes bound into it.
    olddev = os.path.join(tmp, "olddev")
    os.makedirs(olddev)
    run("mount", "--bind", "/dev", olddev)
    run("mount", "-t", "tmpfs", "tmpfs", "/dev")
    for name in DEVICES:
        if os.path.exists(os.path.join(olddev, name)):
            open(os.path.join("/dev", name), "w").close()
            bind_file(os.path.join(olddev, name), os.path.join("/dev", name))
    os.symlink("/proc/self/fd", "/dev/fd")
    run("umount", "-l", olddev)

    etc = {"resolv.conf": "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n",
           "hosts": "127.0.0.1 localhost\n::1 localhost\n",
           "nsswitch.conf": "hosts: files dns\nprotocols: files\n"}
    for name, content in etc.items():
        path = os.path.join(tmp, "etc." + name)
        with open(path, "w") as f:
            f.write(content)
        bind_file(path, "/etc/" + name)


def main():
    test_file, case = sys.argv[1], sys.argv[2]
    if os.environ.get(MARK) != "1":
        os.environ[MARK] = "1"
        command = ["unshare", "--net", "--mount", "--pid", "--fork", "--mount-proc",
                   "--propagation", "private", sys.executable, os.path.abspath(__file__)] + sys.argv[1:]
        sys.exit(subprocess.call(command))

    # PID 1 of the namespace: an ignored SIGWINCH reaching it would go unseen, so it is counted.
    import korvalink_case
    signal.signal(signal.SIGWINCH, korvalink_case.count_winch)
    with tempfile.TemporaryDirectory(prefix="korvalink-") as tmp:
        build_namespace(tmp)
        korvalink_case.TMP_ROOT = tmp
        spec = importlib.util.spec_from_file_location("case_module", test_file)
        module = importlib.util.module_from_spec(spec)
        sys.path.insert(0, os.path.dirname(os.path.abspath(test_file)))
        spec.loader.exec_module(module)
        suite = unittest.defaultTestLoader.loadTestsFromName(case, module)
        result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    sys.path.insert(0, HERE)
    main()
