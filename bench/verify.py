#!/usr/bin/python3
"""What the check of an order costs: whole orders through `zvp --send` (each a whole process,
timed), by this build and by a build from before the check, to servers with and without digests.

  small   an order of FILES (100) files of 10 KB over an emulated link: two network namespaces
          joined by VDE's wirefilter (bench/netlink.sh, DELAY ms each way: a 40 ms round trip),
          kernel TCP at both ends; the server in the one namespace, `zvp --send` in the other
  large   an order of one MB (1000) MB file from tmpfs on loopback (with --link over the
          emulated link instead, DELAY ms each way: kernel TCP, wirefilter's own throughput)

The servers: pyftpdlib (scripts/ftpserver.py) without digests, the same with --hash, and
proftpd with mod_digest (scripts/install-proftpd; skipped where it does not run). The rounds
interleave every server and build (who goes first changes from round to round); every order
goes into a new, empty order directory; every object that arrives (start.txt, each file,
koniec.txt) is checked byte for byte, start.txt and koniec.txt against what the program writes
(bench/orderfiles.py); an order that does not arrive whole, or a non-zero exit, fails its row.

In the last round, for every digest server, the server's hashing time: a client on the server's
own side asks the digest of every object of this build's order, one after another (an upper bound
of what the server spends on them). With --relay-rtt the small order is also sent once per
server and build through bench/delayrelay.py (loopback, DELAY ms each way) with its event log,
and the order's tail is counted in round trips: from the close of the last file's data
connection to the control connection's last event (koniec.txt, the check, QUIT).

Prints a line per server and build:
  RESULT <case> <server> <build> <median s> <min s> <max s> <rounds>
  HASHTIME <case> <server> <seconds>
  TAIL <server> <build> <round trips>
and "FAILED <case> <server> <build> <why>" for a row that failed.

  verify.py small|large --after BUILD/zvp --before OLD/zvp [--rounds 5] [--files 100]
            [--mb 1000] [--delay-ms 20] [--servers pyftpdlib,pyftpdlib-hash,proftpd] [--relay-rtt]
Needs root for the small case (network namespaces) and for proftpd (its sessions run as nobody).
"""
import argparse
import ftplib
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
sys.path.insert(0, HERE)
import orderfiles  # noqa: E402

PY = "/usr/bin/python3"
PROFTPD = os.environ.get("ZVP_PROFTPD_DIR", "/var/cache/zvp/proftpd")
USER, PASSWORD = "klient", "demo123"
SETTINGS = {"email": "bench@example.pl", "company": "Benchmark", "login": USER, "internal": "drukarnia.example"}
LINK = "zvpverify"
SRV_NS, CLI_NS = LINK + "-srv", LINK + "-cli"
SRV_IP = "10.77.0.1"


def in_ns(ns, cmd):
    return (["ip", "netns", "exec", ns] + cmd) if ns else cmd


def free_port():
    import socket
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class Server:
    """One FTP server with its root; `ns` the namespace it runs in (None: this one)."""

    def __init__(self, kind, host, ns, work):
        self.kind, self.host, self.ns = kind, host, ns
        self.dir = os.path.join(work, "srv-" + kind)
        self.root = os.path.join(self.dir, "root")
        os.makedirs(os.path.join(self.root, "zamowienia"))
        self.proc = None
        self.port = 0
        self.digest = kind != "pyftpdlib"

    def start(self):
        if self.kind.startswith("pyftpdlib"):
            cmd = [PY, os.path.join(SOURCE, "scripts", "ftpserver.py"), "--host", self.host, "--port", "0",
                   "--root", self.root, "--user", USER, "--password", PASSWORD, "--quiet"]
            if self.kind == "pyftpdlib-hash":
                cmd.append("--hash")
            self.proc = subprocess.Popen(in_ns(self.ns, cmd), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                         text=True)
            line = self.proc.stdout.readline()
            if not line.startswith("PORT "):
                raise RuntimeError("pyftpdlib did not start")
            self.port = int(line.split()[1])
            return
        # proftpd as tests/support/ProftpdServer.cpp starts it: in the foreground, its own
        # passwd file, nothing of the system's; the sessions run as nobody.
        self.port = 2121 if self.ns else free_port()
        os.chmod(self.dir, 0o755)
        for d in (self.root, os.path.join(self.root, "zamowienia")):
            os.chown(d, 65534, 65534)
        hashed = subprocess.run(["openssl", "passwd", "-6", "-salt", "zvpbench", PASSWORD], capture_output=True,
                                text=True, check=True).stdout.strip()
        passwd = os.path.join(self.dir, "passwd")
        with open(passwd, "w") as f:
            f.write("%s:%s:65534:65534::%s:/bin/sh\n" % (USER, hashed, self.root))
        os.chmod(passwd, 0o600)
        conf = os.path.join(self.dir, "proftpd.conf")
        group = "nogroup"
        with open(conf, "w") as f:
            f.write("ServerType standalone\nServerName \"ZVP bench proftpd\"\nDefaultAddress %s\nSocketBindTight on\n"
                    "UseIPv6 off\nPort %d\nPassivePorts 49152 65534\nUseReverseDNS off\n"
                    "PidFile %s/proftpd.pid\nScoreboardFile %s/proftpd.scoreboard\nControlsEngine off\n"
                    "TransferLog NONE\nWtmpLog off\nDelayEngine off\nAuthOrder mod_auth_file.c\nAuthUserFile %s\n"
                    "RequireValidShell off\nAllowOverwrite on\nAllowStoreRestart on\nUmask 022\n"
                    "ModulePath %s/usr/lib/proftpd\nLoadModule mod_digest.c\nDigestEngine on\n"
                    "DigestAlgorithms all\nDigestCache off\nUser nobody\nGroup %s\n"
                    % (self.host, self.port, self.dir, self.dir, passwd, PROFTPD, group))
        self.log = open(os.path.join(self.dir, "server.log"), "w")
        self.proc = subprocess.Popen(in_ns(self.ns, [PROFTPD + "/usr/sbin/proftpd", "-n", "-c", conf]),
                                     stdout=self.log, stderr=subprocess.STDOUT)
        for _ in range(100):
            if self.greets():
                return
            if self.proc.poll() is not None:
                break
            time.sleep(0.1)
        raise RuntimeError("proftpd did not come up: " + open(os.path.join(self.dir, "server.log")).read()[-500:])

    def greets(self):
        probe = in_ns(self.ns, [PY, "-c", "import ftplib,sys; ftplib.FTP().connect(sys.argv[1], int(sys.argv[2]), "
                                "timeout=2)", self.host, str(self.port)])
        return subprocess.run(probe, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0

    def stop(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


class Program:
    """A copy of one build beside a deployment file of its own, with a settings store per server."""

    def __init__(self, name, binary, work):
        self.name = name
        self.dir = os.path.join(work, "bin-" + name)
        os.makedirs(self.dir)
        self.exe = os.path.join(self.dir, "zvp")
        shutil.copy2(binary, self.exe)
        with open(os.path.join(self.dir, "zvp.ini"), "w", newline="") as f:
            f.write("[Deployment]\r\nTls=off\r\nInternalAddress=%s\r\n" % SETTINGS["internal"])
        self.work = work

    def config(self, tag, host, port):
        home = os.path.join(self.work, "home-%s-%s" % (self.name, tag))
        conf = os.path.join(home, ".config", "ZUVERAK", "ZVP.conf")
        os.makedirs(os.path.dirname(conf), exist_ok=True)
        with open(conf, "w") as f:
            f.write("[General]\nFirma=%s\nEmail=%s\nFtp1=%s\nFtp2=%s\nLogin=%s\nPass=%s\nDebug=0\nPort=%d\n"
                    % (SETTINGS["company"], SETTINGS["email"], host, host, USER, PASSWORD, port))
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"), QT_QPA_PLATFORM="offscreen",
                   LANG="C.UTF-8")
        return env


def write_list(path, sources):
    with open(path, "wb") as f:
        f.write(b"\r\n")  # no order directory yet: a new order
        for p in sources:
            f.write(b'"' + os.fsencode(p) + b'" 0\r\n')


def send(program, env, ns, list_file, sources, orders_root):
    """One whole order; (seconds, order directory) or (None, why)."""
    write_list(list_file, sources)
    before = set(os.listdir(orders_root))
    t0 = time.monotonic()
    done = subprocess.run(in_ns(ns, [program.exe, "--send", list_file, "--quiet"]), env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=1800)
    seconds = time.monotonic() - t0
    if done.returncode != 0:
        return None, "exit status %d: %s" % (done.returncode, done.stderr.decode("utf-8", "replace")[-800:].strip())
    made = sorted(set(os.listdir(orders_root)) - before)
    with open(list_file, "rb") as f:
        named = f.read().split(b"\r\n")[0].decode("cp1250", "replace")
    if made != [named]:
        return None, "new order directories %s, the list names %r" % (made, named)
    folder = os.path.join(orders_root, named)
    problems = []
    names = {os.path.basename(p) for p in sources}
    there = set(os.listdir(folder))
    if there != names | {"start.txt", "koniec.txt"}:
        problems.append("the order directory holds %d objects, not %d (%s)" % (
            len(there), len(names) + 2, sorted(there ^ (names | {"start.txt", "koniec.txt"}))[:5]))
    for p in sources:
        q = os.path.join(folder, os.path.basename(p))
        if os.path.exists(q) and subprocess.run(["cmp", "-s", p, q]).returncode != 0:
            problems.append("%s differs from the file sent" % os.path.basename(p))
    problems += orderfiles.marker_problems(folder, SETTINGS, named, sources)
    if problems:
        return None, "; ".join(problems)
    return seconds, named


def hash_time(server, folder, names):
    """Seconds a client beside the server takes to have the digest of every object asked, one
    after another (SHA-256 through HASH where offered, else XSHA256)."""
    code = r'''
import ftplib, sys, time
host, port, user, pw, folder = sys.argv[1:6]
names = sys.argv[6:]
f = ftplib.FTP()
f.connect(host, int(port), timeout=600)
f.login(user, pw)
feat = f.sendcmd("FEAT")
hash_cmd = "HASH" in [l.strip().split(" ")[0] for l in feat.splitlines()[1:-1]]
if hash_cmd:
    try:
        f.sendcmd("OPTS HASH SHA-256")
    except ftplib.error_perm:
        pass
t = time.monotonic()
for n in names:
    path = "zamowienia/%s/%s" % (folder, n)
    f.sendcmd(("HASH " if hash_cmd else "XSHA256 ") + path)
print("%.6f" % (time.monotonic() - t))
f.quit()
'''
    out = subprocess.run(in_ns(server.ns, [PY, "-c", code, server.host, str(server.port), USER, PASSWORD, folder]
                               + names), capture_output=True, text=True, timeout=1800)
    if out.returncode != 0:
        return None
    return float(out.stdout.strip())


def run_case(args, case, servers, programs, sources, work, client_ns):
    list_file = os.path.join(work, "zestaw.zvk")
    combos = [(s, p) for s in servers for p in programs]
    times = {(s.kind, p.name): [] for s, p in combos}
    failed = {}
    hashes = {}
    names = ["start.txt"] + [os.path.basename(p) for p in sources] + ["koniec.txt"]
    envs = {(s.kind, p.name): p.config(s.kind, s.host, s.port) for s, p in combos}
    for r in range(args.rounds):
        order = combos[r % len(combos):] + combos[:r % len(combos)]
        for s, p in order:
            key = (s.kind, p.name)
            if key in failed:
                continue
            orders_root = os.path.join(s.root, "zamowienia")
            seconds, named = send(p, envs[key], client_ns, list_file, sources, orders_root)
            if seconds is None:
                failed[key] = named
                print("FAILED %s %s %s %s" % (case, s.kind, p.name, named), flush=True)
                continue
            times[key].append(seconds)
            print("%s round %d %-15s %-6s %7.3f s  (%s)" % (case, r + 1, s.kind, p.name, seconds, named), flush=True)
            if r == args.rounds - 1 and s.digest and p.name == "after":
                hashes[s.kind] = hash_time(s, named, names)
            # Gone at once: the next order, of whichever build, finds the same names free (a
            # taken name costs the program a CDUP and a CWD more).
            shutil.rmtree(os.path.join(orders_root, named), ignore_errors=True)
    for s, p in combos:
        t = times[(s.kind, p.name)]
        if t and (s.kind, p.name) not in failed:
            print("RESULT %s %s %s %.4f %.4f %.4f %d" % (case, s.kind, p.name, statistics.median(t), min(t), max(t),
                                                          len(t)), flush=True)
    for kind, ht in hashes.items():
        if ht is not None:
            print("HASHTIME %s %s %.4f" % (case, kind, ht), flush=True)


def tail_round_trips(log, rtt_ms, file_bytes):
    """From the relay's event log: the time from the close of the last data connection that
    carried a whole file of the order to the control connection's last event, in round trips."""
    sent, closed, control_close = {}, {}, None
    for line in open(log, encoding="utf-8", errors="replace"):
        parts = line.split()
        if len(parts) < 3:
            continue
        t, conn, what = float(parts[0]), parts[1], parts[2]
        if conn.startswith("d"):
            if what == ">" and len(parts) > 3:
                sent[conn] = sent.get(conn, 0) + int(parts[3])
            elif what == "close":
                closed[conn] = t
        elif conn.startswith("c"):
            control_close = t  # its last event: the relay may be stopped before its close
    carried = [closed[c] for c in closed if sent.get(c, 0) >= file_bytes]
    if not carried or control_close is None:
        return None
    return (control_close - max(carried)) / rtt_ms


def relay_rtt(args, servers_kinds, programs, sources, work):
    """The small order once per server and build through the relay with its log."""
    for kind in servers_kinds:
        s = Server(kind, "127.0.0.1", None, os.path.join(work, "relay"))
        try:
            s.start()
        except RuntimeError as e:
            print("(relay count: %s skipped: %s)" % (kind, e), flush=True)
            continue
        try:
            for p in programs:
                log = os.path.join(work, "relay-%s-%s.log" % (kind, p.name))
                relay = subprocess.Popen([PY, os.path.join(HERE, "delayrelay.py"), "--server-port", str(s.port),
                                          "--delay-ms", str(args.delay_ms), "--log", log],
                                         stdout=subprocess.PIPE, text=True)
                try:
                    port = int(relay.stdout.readline().split()[1])
                    env = p.config("relay-" + kind, "127.0.0.2", port)
                    seconds, named = send(p, env, None, os.path.join(work, "relay.zvk"), sources,
                                          os.path.join(s.root, "zamowienia"))
                finally:
                    relay.terminate()
                    relay.wait()
                if seconds is None:
                    print("FAILED relay %s %s %s" % (kind, p.name, named), flush=True)
                    continue
                tail = tail_round_trips(log, 2 * args.delay_ms, os.path.getsize(sources[-1]))
                if tail is None:
                    print("(relay count: %s %s: no file's data connection in %s)" % (kind, p.name, log), flush=True)
                    continue
                print("TAIL %s %s %.2f  (whole order %.2f s through the relay)" % (kind, p.name, tail, seconds),
                      flush=True)
        finally:
            s.stop()


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("case", choices=("small", "large"))
    ap.add_argument("--after", required=True, help="this build's zvp")
    ap.add_argument("--before", required=True, help="the zvp of the build before the check")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--files", type=int, default=100)
    ap.add_argument("--size-kb", type=int, default=10)
    ap.add_argument("--mb", type=int, default=1000)
    ap.add_argument("--delay-ms", type=float, default=20.0)
    ap.add_argument("--servers", default="pyftpdlib,pyftpdlib-hash,proftpd")
    ap.add_argument("--relay-rtt", action="store_true")
    ap.add_argument("--link", action="store_true",
                    help="the large order over the emulated link too (DELAY ms each way), not on loopback")
    ap.add_argument("--keep", action="store_true", help="keep the work folder (the relay's logs)")
    args = ap.parse_args()
    kinds = args.servers.split(",")
    if "proftpd" in kinds and not os.access(PROFTPD + "/usr/sbin/proftpd", os.X_OK):
        print("(proftpd skipped: not unpacked in %s, scripts/install-proftpd)" % PROFTPD, flush=True)
        kinds.remove("proftpd")
    if "proftpd" in kinds and os.geteuid() != 0:
        print("(proftpd skipped: needs root, its sessions run as nobody)", flush=True)
        kinds.remove("proftpd")

    work = tempfile.mkdtemp(prefix="zvp-verify-", dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
    os.chmod(work, 0o755)
    servers, link = [], False
    try:
        programs = [Program("before", args.before, work), Program("after", args.after, work)]
        src = os.path.join(work, "src")
        os.makedirs(src)
        sources = []
        if args.case == "small":
            for i in range(args.files):
                sources.append(os.path.join(src, "f%04d.bin" % i))
                with open(sources[-1], "wb") as f:
                    f.write(os.urandom(args.size_kb * 1024))
        else:
            sources.append(os.path.join(src, "duzy.bin"))
            subprocess.run(["head", "-c", "%dM" % args.mb, "/dev/urandom"], stdout=open(sources[0], "wb"),
                           check=True)
        if args.case == "small" or args.link:
            subprocess.run([os.path.join(HERE, "netlink.sh"), "up", "--name", LINK, "--delay", str(args.delay_ms)],
                           check=True)
            link = True
            host, server_ns, client_ns = SRV_IP, SRV_NS, CLI_NS
        else:
            host, server_ns, client_ns = "127.0.0.1", None, None
        for kind in kinds:
            s = Server(kind, host, server_ns, work)
            try:
                s.start()
            except RuntimeError as e:
                print("(%s skipped: %s)" % (kind, e), flush=True)
                continue
            servers.append(s)
        run_case(args, args.case, servers, programs, sources, work, client_ns)
        for s in servers:
            s.stop()
        servers = []
        if link:
            subprocess.run([os.path.join(HERE, "netlink.sh"), "down", "--name", LINK])
            link = False
        if args.relay_rtt and args.case == "small":
            relay_rtt(args, kinds, programs, sources, work)
    finally:
        for s in servers:
            s.stop()
        if link:
            subprocess.run([os.path.join(HERE, "netlink.sh"), "down", "--name", LINK])
        if args.keep:
            print("work folder kept: %s" % work)
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
