#!/usr/bin/python3
"""Whole orders of small files over a link with latency, as customers send them: `zvp --send`
against `lftp mput` (ftp:sync-mode off, its fastest, and on, its default) and `curl -T`, each a
whole process from its start to its end, interleaved in every round, every order into a folder
of its own that is empty.

Every client reaches the server through bench/delayrelay.py (on 127.0.0.2, started here), which
holds every byte DELAY ms in each direction and gives every connect its round trip. The relay
forwards the passive ports DATA_PORTS to the same ports of the server, so that data connections
of TLS sessions pass through it as well: the server must take its passive ports from that range
and name 127.0.0.2 in its passive replies (see `serve-pyftpdlib` below and bench/run's vsftpd).

  latency.py --name vsftpd --server-port P --data-ports LO-HI --user anonymous --password bench \
             --root DIR [--tls-fingerprint FP] [--files 300] [--rounds 3] [--delay-ms 20] \
             [--no-connect-delay] [--zvp build-bench/zvp] [--clients zvp,lftp-off,lftp-on,curl] \
             [--relay-log FILE]
DIR is the folder that the login lands in, on this machine: the orders go to DIR/zamowienia,
which must exist and be writable. With --relay-log one round is sent with the relay's event log
(for bench/rtt.py). Prints a line per client:
  RESULT <name> <client> <median s> <min s> <max s> <rounds>

  latency.py serve-pyftpdlib LO-HI [ftpserver.py options]
runs scripts/ftpserver.py with its passive ports in LO-HI, naming 127.0.0.2 in its replies.

  latency.py free-ports COUNT [FROM]
prints a range "LO-HI" of COUNT ports free on 127.0.0.1 and 127.0.0.2 (from FROM, 20000).
"""
import argparse
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
RELAY_HOST = "127.0.0.2"


def serve_pyftpdlib(ports, rest):
    import runpy
    import pyftpdlib.handlers as handlers
    lo, hi = (int(x) for x in ports.split("-"))
    handlers.FTPHandler.passive_ports = list(range(lo, hi + 1))
    handlers.FTPHandler.masquerade_address = RELAY_HOST
    sys.argv = [os.path.join(SOURCE, "scripts/ftpserver.py")] + rest
    runpy.run_path(sys.argv[0], run_name="__main__")


def free_ports(count, after):
    for lo in range(after, 30000, count):
        socks = []
        try:
            for port in range(lo, lo + count):
                for host in ("127.0.0.1", RELAY_HOST):
                    s = socket.socket()
                    s.bind((host, port))
                    socks.append(s)
        except OSError:
            continue
        finally:
            for s in socks:
                s.close()
        return "%d-%d" % (lo, lo + count - 1)
    sys.exit("latency.py: no free ports")


def start_relay(args, log=None):
    cmd = [sys.executable, os.path.join(HERE, "delayrelay.py"), "--server-port", str(args.server_port),
           "--delay-ms", str(args.delay_ms), "--data-ports", args.data_ports]
    if not args.connect_delay:
        cmd.append("--no-connect-delay")
    if log:
        cmd += ["--log", log]
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, text=True)
    line = proc.stdout.readline()
    if not line.startswith("PORT "):
        sys.exit("latency.py: the relay did not start")
    return proc, int(line.split()[1])


class Clients:
    def __init__(self, args, work, sources, relay_port):
        self.args, self.work, self.sources, self.port = args, work, sources, relay_port
        self.tls = bool(args.tls_fingerprint)
        # The program reads its deployment file beside its executable: a copy of its own here,
        # with TLS required (and the server's certificate pinned) or not.
        zdir = os.path.join(work, "zvp")
        os.makedirs(zdir)
        self.zvp = os.path.join(zdir, "zvp")
        shutil.copy(args.zvp, self.zvp)
        with open(os.path.join(zdir, "zvp.ini"), "w") as f:
            f.write("[Deployment]\n")
            f.write("Tls=required\nTlsFingerprint=%s\n" % args.tls_fingerprint if self.tls else "Tls=off\n")
        self.config = os.path.join(work, "config")
        os.makedirs(os.path.join(self.config, "ZUVERAK"))
        with open(os.path.join(self.config, "ZUVERAK", "ZVP.conf"), "w") as f:
            f.write("[General]\nFirma=Benchmark\nEmail=bench@example.pl\nFtp1=%s\nFtp2=%s\n"
                    "Login=%s\nPass=%s\nDebug=0\nPort=%d\n"
                    % (RELAY_HOST, RELAY_HOST, args.user, args.password, relay_port))
        self.count = 0

    def folder(self, client):
        self.count += 1
        return "zamowienia/%s-%d-%d" % (client, os.getpid(), self.count)

    def run(self, client):
        """One whole order by one client; returns (seconds, the folder it landed in)."""
        a = self.args
        if client == "zvp":
            before = set(os.listdir(os.path.join(a.root, "zamowienia")))
            listfile = os.path.join(self.work, "zestaw.zvk")
            with open(listfile, "w", encoding="cp1250") as f:
                f.write("\r\n" + "".join('"%s" 0\r\n' % p for p in self.sources))
            env = dict(os.environ, XDG_CONFIG_HOME=self.config, QT_QPA_PLATFORM="offscreen")
            cmd = [self.zvp, "--send", listfile, "--quiet"]
        elif client.startswith("lftp"):
            folder = self.folder(client)
            tls = ("set ftp:ssl-force true; set ftp:ssl-protect-data true; set ssl:verify-certificate no; "
                   if self.tls else "")
            script = ("%sset ftp:passive-mode on; set ftp:sync-mode %s; set cmd:fail-exit yes; "
                      "set net:max-retries 1; open -u %s,%s -p %d %s; mkdir -p %s; cd %s; lcd %s; mput *.bin; quit"
                      % (tls, "off" if client == "lftp-off" else "on", a.user, a.password, self.port,
                         RELAY_HOST, folder, folder, os.path.dirname(self.sources[0])))
            cmd, env = ["lftp", "-c", script], None
        else:  # curl: every file in one invocation, one connection
            folder = self.folder(client)
            names = ",".join(os.path.basename(p) for p in self.sources)
            cmd = ["curl", "-s", "-S", "--ftp-create-dirs", "-u", "%s:%s" % (a.user, a.password),
                   "-T", "%s/{%s}" % (os.path.dirname(self.sources[0]), names),
                   "ftp://%s:%d/%s/" % (RELAY_HOST, self.port, folder)]
            if self.tls:
                # With TLS 1.3 vsftpd's session ticket stays unread on curl's data connection and
                # its close becomes a reset that cuts the upload (426): TLS 1.2, as bench/run.
                cmd[1:1] = ["--ssl-reqd", "-k", "--tls-max", "1.2"]
            env = None
        t0 = time.monotonic()
        done = subprocess.run(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        seconds = time.monotonic() - t0
        if done.returncode != 0:
            print("latency.py: %s %s failed (%d): %s" % (a.name, client, done.returncode, done.stderr[-2000:].strip()),
                  flush=True)
            return None, None
        if client == "zvp":
            made = set(os.listdir(os.path.join(a.root, "zamowienia"))) - before
            if len(made) != 1:
                sys.exit("latency.py: %s zvp: no new order folder" % a.name)
            folder = "zamowienia/" + made.pop()
        if not self.check(client, folder):
            return None, None
        return seconds, folder

    # Every file there at its size; else the client's row is a failure (the others go on).
    def check(self, client, folder):
        path = os.path.join(self.args.root, folder)
        for p in self.sources:
            there = os.path.join(path, os.path.basename(p))
            if not os.path.isfile(there) or os.path.getsize(there) != os.path.getsize(p):
                print("latency.py: %s %s: %s did not arrive whole" % (self.args.name, client, os.path.basename(p)),
                      flush=True)
                return False
        return True


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "serve-pyftpdlib":
        return serve_pyftpdlib(sys.argv[2], sys.argv[3:])
    if len(sys.argv) > 1 and sys.argv[1] == "free-ports":
        return print(free_ports(int(sys.argv[2]), int(sys.argv[3]) if len(sys.argv) > 3 else 20000))
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--name", required=True)
    p.add_argument("--server-port", type=int, required=True)
    p.add_argument("--data-ports", required=True)
    p.add_argument("--user", required=True)
    p.add_argument("--password", required=True)
    p.add_argument("--root", required=True)
    p.add_argument("--tls-fingerprint", default="")
    p.add_argument("--files", type=int, default=300)
    p.add_argument("--size-kb", type=int, default=10)
    p.add_argument("--rounds", type=int, default=3)
    p.add_argument("--delay-ms", type=float, default=20.0)
    p.add_argument("--no-connect-delay", dest="connect_delay", action="store_false")
    p.add_argument("--zvp", default=os.path.join(SOURCE, "build-bench", "zvp"))
    p.add_argument("--clients", default="zvp,lftp-off,lftp-on,curl")
    p.add_argument("--relay-log", metavar="FILE")
    args = p.parse_args()
    clients = args.clients.split(",")

    base = "/dev/shm" if os.path.isdir("/dev/shm") else None
    work = tempfile.mkdtemp(prefix="zvp-latency-", dir=base)
    relay = None
    try:
        src = os.path.join(work, "src")
        os.makedirs(src)
        sources = []
        for i in range(args.files):
            sources.append(os.path.join(src, "f%04d.bin" % i))
            with open(sources[-1], "wb") as f:
                f.write(os.urandom(args.size_kb * 1024))
        rounds = 1 if args.relay_log else args.rounds
        relay, relay_port = start_relay(args, args.relay_log)
        runner = Clients(args, work, sources, relay_port)
        times = {c: [] for c in clients}
        failed = set()
        for r in range(rounds):
            # Who goes first changes from round to round.
            for c in clients[r % len(clients):] + clients[:r % len(clients)]:
                if c in failed:
                    continue
                seconds, folder = runner.run(c)
                if seconds is None:
                    # Shown as a failure; the other clients go on.
                    failed.add(c)
                    continue
                times[c].append(seconds)
                print("%s round %d %-8s %7.2f s  (%s)" % (args.name, r + 1, c, seconds, folder), flush=True)
                shutil.rmtree(os.path.join(args.root, folder), ignore_errors=True)
        for c in clients:
            t = times[c]
            if c in failed or not t:
                continue
            print("RESULT %s %s %.3f %.3f %.3f %d" % (args.name, c, statistics.median(t), min(t), max(t), len(t)),
                  flush=True)
    finally:
        if relay is not None:
            relay.terminate()
            relay.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
