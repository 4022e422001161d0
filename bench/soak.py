#!/usr/bin/python3
"""Soak: orders through `zvp --send` against a server that breaks at random moments.

Each order is a list of 3-6 files of random sizes (1 KB to 20 MB) and random content, sent by
the program itself (`zvp --send LIST.zvk`) to pyftpdlib behind bench/faultrelay.py, which resets
control and data connections, half-closes control connections, cuts uploads with a FIN to the
server (which answers 226 for a cut file), kills the server (SIGKILL, back on the same port after
a short pause) and starts it again with a fault of its own that loses bytes of a file of the
order and answers 226 all the same, at random moments while an order runs (a fault every MEAN
seconds on average; see bench/faultrelay.py for the kinds). The program runs from a folder of its own beside a zvp.ini that lets
it retry often and soon (Retries, RetryWait), with a settings store of this run's own (HOME and
XDG_CONFIG_HOME point into the work folder).

An order that the program calls complete (exit status 0 and "Zlecenie DIR zostało wysłane w
całości.") must be whole: the order's files, each byte for byte, in one order directory under
zamowienia/, the one the list file names, with start.txt and koniec.txt and nothing else;
start.txt and koniec.txt byte for byte what the program writes for this order (rebuilt from the
list, the settings and the sizes by bench/orderfiles.py); no file of the order in any other
directory; the directories of earlier orders as they were. New directories with nothing in them
are allowed and counted: a MKD whose answer was lost leaves one, and the next session takes the
next name. An order that ends with exit status 1 or 75 (not sent in full) is allowed: the soak
sends the same list again, as a customer would, up to RESENDS times, and counts how many finish.

At the end: orders called complete and whole, orders called complete that are not whole (must
be 0), the sends that ended 1 or 75 and the orders that finished on a re-send, the retries the
program reported ("Ponowna próba" on standard error), the faults injected, the time, and every
failure with the program's standard error. Exit status 0 only when no order called complete is
less than whole and every send ended 0, 1 or 75.

  bench/soak.py BUILD/zvp [--orders 200] [--seed N] [--mean 0.4]
                         [--faults control,data,kill,ctlfin,datafin,lossy] [--hash]
                         [--server-fault onecmdperread] [--max-mb 20] [--resends 3]
Builds nothing: give it a built zvp (bench/run soak builds one and calls this).
"""
import argparse
import asyncio
import filecmp
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from faultrelay import KINDS, FaultRelay, ServerSupervisor  # noqa: E402
import orderfiles  # noqa: E402

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RETRY_LINE = "Ponowna próba"
MARKERS = {"start.txt", "koniec.txt"}
COMPLETE_LINE = re.compile(r"^Zlecenie (\S+) zostało wysłane w całości\.$", re.M)
SETTINGS = {"email": "soak@example.pl", "company": "Soak", "login": "klient", "internal": "127.0.0.1"}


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
        # The shop's address that start.txt names, given, so that the check knows it.
        f.write("[Deployment]\r\nRetries=%d\r\nRetryWait=%s\r\nInternalAddress=%s\r\n"
                % (retries, retry_wait, SETTINGS["internal"]))
    return program


def settings_file(home):
    return os.path.join(home, ".config", "ZUVERAK", "ZVP.conf")


def write_settings(home, port):
    """The customer's settings in the program's store (~/.config/ZUVERAK/ZVP.conf)."""
    os.makedirs(os.path.dirname(settings_file(home)))
    with open(settings_file(home), "w") as f:
        f.write("[General]\nFirma=%s\nEmail=%s\nFtp1=127.0.0.1\nFtp2=127.0.0.1\n"
                "Login=%s\nPass=demo123\nPort=%d\n" % (SETTINGS["company"], SETTINGS["email"], SETTINGS["login"], port))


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
        problems += orderfiles.marker_problems(os.path.join(orders_root, named), SETTINGS, named, paths)
    return problems, empty


class Injector:
    """The relay and the server's supervisor on an asyncio loop of their own (a thread)."""

    def __init__(self, root, mean, rng, kinds, server_faults, digests=False):
        self.supervisor = ServerSupervisor(os.path.join(SOURCE, "scripts", "ftpserver.py"), root,
                                           faults=server_faults, digests=digests)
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

    def clean_server(self):
        """A server that a lossy fault left with a fault of its own is started again without."""
        self.server_up()
        if self.supervisor.extra:
            self.supervisor.kill()
            self.supervisor.start()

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
        # What the program says goes to standard error (its complete line as well).
        done = subprocess.run([program, "--send", list_file], env=env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, timeout=timeout)
        status, err = done.returncode, done.stderr.decode("utf-8", "replace")
    except subprocess.TimeoutExpired as e:
        status, err = "timeout", (e.stderr or b"").decode("utf-8", "replace")
    return status, err, time.monotonic() - started


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("zvp", help="the built program")
    ap.add_argument("--orders", type=int, default=200)
    ap.add_argument("--seed", type=int, default=None, help="the same seed, the same files and fault moments")
    ap.add_argument("--mean", type=float, default=0.4, help="mean seconds between faults while an order runs (0: none)")
    ap.add_argument("--faults", default=",".join(KINDS),
                    help="kinds of fault, comma-separated (see bench/faultrelay.py)")
    ap.add_argument("--hash", action="store_true",
                    help="the server offers digests (scripts/ftpserver.py --hash); lossy faults may then "
                         "change a byte without changing the length")
    ap.add_argument("--server-fault", action="append", default=[], metavar="FAULT",
                    help="a misbehaviour of the server itself (scripts/ftpserver.py --fault, e.g. "
                         "onecmdperread or early503); may be repeated")
    ap.add_argument("--max-mb", type=float, default=20.0, help="largest file, MB")
    ap.add_argument("--retries", type=int, default=20)
    ap.add_argument("--retry-wait", default="0.2")
    ap.add_argument("--resends", type=int, default=3,
                    help="times an order that ended 1 or 75 is sent again (a customer's retry)")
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
    injector = Injector(root, args.mean, random.Random(rng.getrandbits(32)), kinds, args.server_fault, args.hash)
    write_settings(home, injector.relay.port)
    print("soak: %d orders, seed %d, %s%s%s, Retries=%d RetryWait=%s, up to %d re-sends, work folder %s"
          % (args.orders, seed, "a fault (%s) every %.2f s on average" % (args.faults, args.mean)
             if args.mean > 0 else "no faults", ", the server with digests" if args.hash else "",
             "".join(", server --fault " + f for f in args.server_fault),
             args.retries, args.retry_wait, args.resends, work), flush=True)

    whole_first, whole_resent, not_whole, unfinished = 0, 0, 0, 0
    retries, sent_bytes, empty_dirs, sends = 0, 0, 0, 0
    ended = {1: 0, 75: 0}
    failures = []
    stored = stored_lines(home)
    before = listing(orders_root)
    started = time.monotonic()
    try:
        for n in range(1, args.orders + 1):
            folder = os.path.join(work, "order%03d" % n)
            paths = make_order(n, folder, rng, int(args.max_mb * (1 << 20)))
            list_file = os.path.join(folder, "zestaw.zvk")
            injector.supervisor.targets = [(os.path.basename(p), os.path.getsize(p)) for p in paths]
            called, problems, errs, took, seen, statuses = False, [], [], 0.0, 0, []
            # The first send and, after a 1 or 75, the customer's re-sends of the same list.
            for attempt in range(1 + args.resends):
                injector.faults_on(True)
                status, err, t = run_order(program, list_file, env, args.timeout)
                injector.faults_on(False)
                injector.clean_server()
                sends += 1
                took += t
                seen += err.count(RETRY_LINE)
                errs.append(err)
                statuses.append(status)
                line = COMPLETE_LINE.search(err)
                called = status == 0 and line is not None
                if status in ended:
                    ended[status] += 1
                    continue
                break
            retries += seen
            size = sum(os.path.getsize(p) for p in paths)
            verdict = ""
            if called:
                problems, empty = check_order(paths, list_file, orders_root, before)
                empty_dirs += len(empty)
                if line.group(1) != open(list_file, "rb").read().split(b"\r\n")[0].decode("cp1250", "replace"):
                    problems.append("the program called %s complete, the list names another" % line.group(1))
                if problems:
                    not_whole += 1
                    verdict = "  CALLED COMPLETE, NOT WHOLE: " + "; ".join(problems)
                    failures.append((n, ["called complete, not whole"] + problems, errs[-1]))
                elif len(statuses) == 1:
                    whole_first += 1
                else:
                    whole_resent += 1
            elif statuses[-1] in ended:
                unfinished += 1
                verdict = "  not sent after %d re-sends" % args.resends
            else:
                verdict = "  FAILED: exit status %s" % statuses[-1]
                failures.append((n, ["exit status %s (sends ended %s)" % (statuses[-1], statuses)], errs[-1]))
            print("order %3d: %d files, %6.1f MB, %5.1f s, %2d retries, exits %s%s" % (
                n, len(paths), size / 1e6, took, seen, ",".join(str(x) for x in statuses), verdict), flush=True)
            now_stored = stored_lines(home)
            for stored_line in sorted(now_stored - stored):
                print("order %3d: the program now keeps %s" % (n, stored_line), flush=True)
            stored = now_stored
            if called and not problems:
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
    lossy = injector.supervisor.lossy
    print()
    print("Summary (seed %d)" % seed)
    print("  orders:                          %d (%d sends)" % (args.orders, sends))
    print("  called complete and whole:       %d (%d at the first send, %d on a re-send)"
          % (whole_first + whole_resent, whole_first, whole_resent))
    print("  called complete, not whole:      %d (must be 0)" % not_whole)
    print("  sends that ended 1 / 75:         %d / %d (allowed; the order sent again)" % (ended[1], ended[75]))
    print("  orders not sent after %d re-sends: %d" % (args.resends, unfinished))
    print("  other failures:                  %d" % (len(failures) - not_whole))
    print("  retries reported:                %d (\"%s\" lines on standard error)" % (retries, RETRY_LINE))
    print("  faults injected:                 %d (control resets %d, data resets %d, server kills %d, "
          "control half-closes %d, uploads cut with a FIN %d, lossy restarts %d: datalost %d, short %d, "
          "samelength %d)"
          % (sum(faults.values()), faults["control"], faults["data"], faults["kill"], faults["ctlfin"],
             faults["datafin"], faults["lossy"], lossy["datalost"], lossy["short"], lossy["samelength"]))
    print("  connections refused:             %d (while the server was down)" % injector.relay.refused)
    print("  empty directories left:          %d (a MKD whose answer was lost)" % empty_dirs)
    print("  sent:                            %.1f MB in whole orders" % (sent_bytes / 1e6))
    print("  time:                            %.1f s" % elapsed)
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
    return 0 if not failures else 1


if __name__ == "__main__":
    sys.exit(main())
