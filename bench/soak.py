#!/usr/bin/python3
"""Soak: orders through `zvp --send` against a server that breaks at random moments.

Each order is a list of 3-6 files of random sizes (1 KB to 20 MB) and random content, sent by
the program itself (`zvp --send LIST.zvk`) to pyftpdlib behind bench/faultrelay.py, which resets
control and data connections and kills the server (SIGKILL, back on the same port after a short
pause) at random moments while an order runs (a fault every MEAN seconds on average). The program runs from a folder of its own beside a zvp.ini that lets
it retry often and soon (Retries, RetryWait), with a settings store of this run's own (HOME and
XDG_CONFIG_HOME point into the work folder).

After each order it checks: exit status 0; the order's files, each byte for byte, in one order
directory under zamowienia/, the one the list file names, with start.txt and koniec.txt and
nothing else; no file of the order in any other directory; the directories of earlier orders
as they were. New directories with nothing in them are allowed and counted: a MKD whose answer
was lost leaves one, and the next session takes the next name.

At the end: orders complete, the retries the program reported ("Ponowna próba" on standard
error), the faults injected, the time, and every failure with the program's standard error.
Exit status 0 only when every order is complete.

  bench/soak.py BUILD/zvp [--orders 100] [--seed N] [--mean 0.4] [--faults control,data,kill]
                         [--server-fault onecmdperread] [--max-mb 20]
Builds nothing: give it a built zvp (bench/run soak builds one and calls this).
"""
import argparse
import asyncio
import filecmp
import os
import random
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from faultrelay import KINDS, FaultRelay, ServerSupervisor  # noqa: E402

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RETRY_LINE = "Ponowna próba"
MARKERS = {"start.txt", "koniec.txt"}


def work_folder():
    """tmpfs when there is one: the disk's speed is not what is measured."""
    base = "/dev/shm" if os.path.isdir("/dev/shm") and os.access("/dev/shm", os.W_OK) else None
    return tempfile.mkdtemp(prefix="zvp-soak-", dir=base)


def install_program(zvp, folder, retries, retry_wait):
    """A copy of the program beside a deployment file of its own (it reads the INI beside it)."""
    os.makedirs(folder)
    program = os.path.join(folder, "zvp")
    shutil.copy2(zvp, program)
    with open(os.path.join(folder, "zvp.ini"), "w", newline="") as f:
        f.write("[Deployment]\r\nRetries=%d\r\nRetryWait=%s\r\n" % (retries, retry_wait))
    return program


def settings_file(home):
    return os.path.join(home, ".config", "ZUVERAK", "ZVP.conf")


def write_settings(home, port):
    """The customer's settings in the program's store (~/.config/ZUVERAK/ZVP.conf)."""
    os.makedirs(os.path.dirname(settings_file(home)))
    with open(settings_file(home), "w") as f:
        f.write("[General]\nFirma=Soak\nEmail=soak@example.pl\nFtp1=127.0.0.1\nFtp2=127.0.0.1\n"
                "Login=klient\nPass=demo123\nPort=%d\n" % port)


def stored_lines(home):
    """The lines of the settings store: what the program keeps between sends (a server it
    now asks one command at a time, for one) shows up here."""
    with open(settings_file(home), encoding="utf-8", errors="replace") as f:
        return set(f.read().splitlines())


def random_file(path, size, rng):
    with open(path, "wb") as f:
        left = size
        while left > 0:
            n = min(left, 1 << 20)
            f.write(rng.randbytes(n))
            left -= n


def make_order(number, folder, rng, max_bytes):
    """3-6 files with names of this order only; returns their paths."""
    os.makedirs(folder)
    paths = []
    for i in range(rng.randint(3, 6)):
        path = os.path.join(folder, "z%03d-%d-%04x.bin" % (number, i, rng.getrandbits(16)))
        random_file(path, rng.randint(1024, max_bytes), rng)
        paths.append(path)
    with open(os.path.join(folder, "zestaw.zvk"), "wb") as f:
        f.write(b"\r\n")  # no order directory yet: a new order
        for p in paths:
            f.write(b'"' + os.fsencode(p) + b'" 0\r\n')
    return paths


def listing(orders_root):
    """Every order directory with the names and sizes of its files."""
    if not os.path.isdir(orders_root):
        return {}
    return {d: {n: os.path.getsize(os.path.join(orders_root, d, n)) for n in os.listdir(os.path.join(orders_root, d))}
            for d in os.listdir(orders_root) if os.path.isdir(os.path.join(orders_root, d))}


def check_order(paths, list_file, orders_root, before):
    """What is wrong with the order on the server (empty: nothing); and the new empty directories."""
    problems = []
    now = listing(orders_root)
    names = {os.path.basename(p) for p in paths}
    with open(list_file, "rb") as f:
        named = f.read().split(b"\r\n")[0].decode("cp1250", "replace")
    new = [d for d in now if d not in before]
    empty = [d for d in new if not now[d]]
    with_files = [d for d in new if now[d]]
    if with_files != [named]:
        problems.append("new directories with files %s; the list file names %r" % (with_files, named))
    for d, files in before.items():
        if now.get(d) != files:
            problems.append("directory %s of an earlier order changed: %s -> %s" % (d, files, now.get(d)))
    for d, files in now.items():
        if d != named and names & set(files):
            problems.append("files of this order in %s: %s" % (d, sorted(names & set(files))))
    if named in now:
        if set(now[named]) != names | MARKERS:
            problems.append("%s holds %s, not %s" % (named, sorted(now[named]), sorted(names | MARKERS)))
        for p in paths:
            there = os.path.join(orders_root, named, os.path.basename(p))
            if os.path.exists(there) and not filecmp.cmp(p, there, shallow=False):
                problems.append("%s differs from the file sent (%d bytes, %d on the server)"
                                % (os.path.basename(p), os.path.getsize(p), os.path.getsize(there)))
    return problems, empty


class Injector:
    """The relay and the server's supervisor on an asyncio loop of their own (a thread)."""

    def __init__(self, root, mean, rng, kinds, server_faults):
        self.supervisor = ServerSupervisor(os.path.join(SOURCE, "scripts", "ftpserver.py"), root,
                                           faults=server_faults)
        self.supervisor.start()
        self.loop = asyncio.new_event_loop()
        self.thread = threading.Thread(target=self.loop.run_forever, daemon=True)
        self.thread.start()
        self.relay = FaultRelay(self.supervisor.port, mean, rng, self.supervisor, kinds=kinds)
        self._call(self.relay.start())

    def _call(self, coroutine):
        return asyncio.run_coroutine_threadsafe(coroutine, self.loop).result()

    def faults_on(self, on):
        async def switch():
            self.relay.faults_on(on)
        self._call(switch())

    def server_up(self, timeout=30.0):
        """Waits for a restart in progress, so that the checks see a server at rest."""
        deadline = time.monotonic() + timeout
        while self.relay.restarting and time.monotonic() < deadline:
            time.sleep(0.05)

    def stop(self):
        self.faults_on(False)
        self.server_up()
        self.supervisor.stop()

        async def end_tasks():
            others = [t for t in asyncio.all_tasks() if t is not asyncio.current_task()]
            for t in others:
                t.cancel()
            await asyncio.gather(*others, return_exceptions=True)
        self._call(end_tasks())
        self.loop.call_soon_threadsafe(self.loop.stop)
        self.thread.join(5)


def run_order(program, list_file, env, timeout):
    started = time.monotonic()
    try:
        done = subprocess.run([program, "--send", list_file], env=env, capture_output=True, timeout=timeout)
        status, err = done.returncode, done.stderr.decode("utf-8", "replace")
    except subprocess.TimeoutExpired as e:
        status, err = "timeout", (e.stderr or b"").decode("utf-8", "replace")
    return status, err, time.monotonic() - started


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("zvp", help="the built program")
    ap.add_argument("--orders", type=int, default=100)
    ap.add_argument("--seed", type=int, default=None, help="the same seed, the same files and fault moments")
    ap.add_argument("--mean", type=float, default=0.4, help="mean seconds between faults while an order runs (0: none)")
    ap.add_argument("--faults", default="control,data,kill",
                    help="kinds of fault, comma-separated (see bench/faultrelay.py)")
    ap.add_argument("--server-fault", action="append", default=[], metavar="FAULT",
                    help="a misbehaviour of the server itself (scripts/ftpserver.py --fault, e.g. "
                         "onecmdperread or early503); may be repeated")
    ap.add_argument("--max-mb", type=float, default=20.0, help="largest file, MB")
    ap.add_argument("--retries", type=int, default=20)
    ap.add_argument("--retry-wait", default="0.2")
    ap.add_argument("--timeout", type=float, default=600.0, help="seconds one order may take")
    ap.add_argument("--keep", action="store_true", help="keep the work folder")
    args = ap.parse_args()
    seed = args.seed if args.seed is not None else random.randrange(1 << 30)
    rng = random.Random(seed)

    work = work_folder()
    root = os.path.join(work, "server")
    os.makedirs(root)
    orders_root = os.path.join(root, "zamowienia")
    program = install_program(os.path.abspath(args.zvp), os.path.join(work, "bin"), args.retries, args.retry_wait)
    home = os.path.join(work, "home")
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
    env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"), LANG="C.UTF-8")

    kinds = args.faults.split(",")
    if not set(kinds) <= set(KINDS):
        ap.error("--faults: one or more of %s" % ",".join(KINDS))
    injector = Injector(root, args.mean, random.Random(rng.getrandbits(32)), kinds, args.server_fault)
    write_settings(home, injector.relay.port)
    print("soak: %d orders, seed %d, %s%s, Retries=%d RetryWait=%s, work folder %s"
          % (args.orders, seed, "a fault (%s) every %.2f s on average" % (args.faults, args.mean)
             if args.mean > 0 else "no faults", "".join(", server --fault " + f for f in args.server_fault),
             args.retries, args.retry_wait, work), flush=True)

    complete, retries, sent_bytes, empty_dirs = 0, 0, 0, 0
    failures = []
    stored = stored_lines(home)
    before = listing(orders_root)
    started = time.monotonic()
    try:
        for n in range(1, args.orders + 1):
            folder = os.path.join(work, "order%03d" % n)
            paths = make_order(n, folder, rng, int(args.max_mb * (1 << 20)))
            list_file = os.path.join(folder, "zestaw.zvk")
            injector.faults_on(True)
            status, err, took = run_order(program, list_file, env, args.timeout)
            injector.faults_on(False)
            injector.server_up()
            seen = err.count(RETRY_LINE)
            retries += seen
            problems, empty = check_order(paths, list_file, orders_root, before)
            empty_dirs += len(empty)
            if status != 0:
                problems.insert(0, "exit status %s" % status)
            size = sum(os.path.getsize(p) for p in paths)
            print("order %3d: %d files, %6.1f MB, %5.1f s, %2d retries%s" % (
                n, len(paths), size / 1e6, took, seen, "" if not problems else "  FAILED: " + "; ".join(problems)),
                flush=True)
            now_stored = stored_lines(home)
            for line in sorted(now_stored - stored):
                print("order %3d: the program now keeps %s" % (n, line), flush=True)
            stored = now_stored
            if problems:
                failures.append((n, problems, err))
            else:
                complete += 1
                sent_bytes += size
                # The order's files leave the server (the tmpfs is not endless); its directory
                # stays, and must stay as it is now.
                named = open(list_file, "rb").read().split(b"\r\n")[0].decode("cp1250")
                for p in paths:
                    os.remove(os.path.join(orders_root, named, os.path.basename(p)))
            before = listing(orders_root)
            shutil.rmtree(folder)
    finally:
        elapsed = time.monotonic() - started
        injector.stop()

    faults = injector.relay.injected
    print()
    print("Summary (seed %d)" % seed)
    print("  orders complete:        %d of %d" % (complete, args.orders))
    print("  retries reported:       %d (\"%s\" lines on standard error)" % (retries, RETRY_LINE))
    print("  faults injected:        %d (control resets %d, data resets %d, server kills %d)"
          % (sum(faults.values()), faults["control"], faults["data"], faults["kill"]))
    print("  connections refused:    %d (while the server was down)" % injector.relay.refused)
    print("  empty directories left: %d (a MKD whose answer was lost)" % empty_dirs)
    print("  sent:                   %.1f MB in complete orders" % (sent_bytes / 1e6))
    print("  time:                   %.1f s" % elapsed)
    for n, problems, err in failures:
        print()
        print("order %d failed:" % n)
        for p in problems:
            print("  " + p)
        print("  its standard error:")
        for line in err.splitlines():
            print("    " + line)
    if args.keep or failures:
        print("\nwork folder kept: %s" % work)
    else:
        shutil.rmtree(work, ignore_errors=True)
    return 0 if complete == args.orders else 1


if __name__ == "__main__":
    sys.exit(main())
