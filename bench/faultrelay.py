#!/usr/bin/python3
"""A fault injector for the soak benchmark: an FTP server that dies, and a path that breaks.

ServerSupervisor runs scripts/ftpserver.py (pyftpdlib) on a fixed loopback port and can kill it
with SIGKILL (no reply, no FIN from the server's side of a half-written upload) and start it
again on the same port and root after a pause, as a crashing server with a watchdog does.

FaultRelay stands between the client and that server: it forwards the control connection,
reads the server's passive replies (227 and 229), listens on a port of its own for each data
connection and answers the client with that port, so that data connections pass through it as
well. At random moments (an exponential wait of MEAN seconds between faults) it does one of:
  control   resets a live control connection, whatever it is doing (a TCP RST both ways, as a
            router that lost the flow gives it); with none live, the moment passes
  data      resets a data connection at a random byte of the upload: from this moment, after
            1 byte to 20 MB more of uploads (over as many data connections as it takes), the
            connection that carries that byte is cut there
  kill      kills the server; the relay refuses (resets) connections until it is back
  ctlfin    half-closes a live control connection: a FIN to the client and one to the server,
            as a server that ends the session without a word (no 421); the rest follows from
            what each side does with it
  datafin   cuts an upload as `data` does, but the server is handed a FIN, not a RST: it takes
            the upload as ended, keeps what came and answers 226 for a cut file; the client's
            side is reset
  lossy     kills the server and starts it again with a fault of its own (scripts/ftpserver.py
            --fault) aimed at one file of the order in progress (ServerSupervisor.targets):
            datalost (of the next upload of that file only the first bytes reach the disk, 226
            all the same), short (every upload of it stored one byte short, 226) or, where the
            server offers digests, samelength (its last byte changed); the fault stays until the
            server is started again (the next kill, or the caller's clean_start)

Used by bench/soak.py; alone, in front of any FTP server on loopback:
  faultrelay.py --server-port PORT [--mean 2.0] [--seed N] [--faults control,data]
(alone it only resets connections; killing needs the server it supervises).
"""
import argparse
import asyncio
import random
import re
import socket
import struct
import subprocess
import sys
import time

PASV = re.compile(rb"^227 .*?(\d+)\s*,\s*(\d+)\s*,\s*(\d+)\s*,\s*(\d+)\s*,\s*(\d+)\s*,\s*(\d+)")
EPSV = re.compile(rb"^229 .*\(\|\|\|(\d+)\|\)")
CHUNK = 256 * 1024
KINDS = ("control", "data", "kill", "ctlfin", "datafin", "lossy")
DATA_CUT_MAX = 20 << 20   # the largest file of the soak


def abortive_close(writer):
    """Closes with a zero linger time: the peer gets a RST instead of a FIN."""
    sock = writer.get_extra_info("socket")
    if sock is not None:
        try:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        except OSError:
            pass
    writer.transport.abort()


class ServerSupervisor:
    """scripts/ftpserver.py on a port that stays the same across kills."""

    def __init__(self, script, root, python="/usr/bin/python3", user="klient", password="demo123", faults=(),
                 digests=False):
        self.args = [python, script, "--root", root, "--user", user, "--password", password, "--quiet"]
        if digests:
            self.args.append("--hash")
        for f in faults:
            self.args += ["--fault", f]
        self.digests = digests
        self.process = None
        self.port = 0
        self.down_since = None
        self.targets = []           # (name, size) of the files a lossy restart may aim at
        self.extra = []             # the faults of a lossy restart, until the next start
        self.lossy = {"datalost": 0, "short": 0, "samelength": 0}

    def start(self, timeout=15.0, extra=()):
        deadline = time.monotonic() + timeout
        self.extra = list(extra)
        faults = []
        for f in self.extra:
            faults += ["--fault", f]
        while True:
            self.process = subprocess.Popen(self.args + faults + ["--port", str(self.port)], stdout=subprocess.PIPE,
                                            stderr=subprocess.DEVNULL)
            line = self.process.stdout.readline().decode()
            if line.startswith("PORT "):
                self.port = int(line.split()[1])
                self.down_since = None
                return
            # The port of the killed server can take a moment to be free again.
            self.process.wait()
            if time.monotonic() > deadline:
                raise RuntimeError("the FTP server did not start again on port %d" % self.port)
            time.sleep(0.05)

    def kill(self):
        if self.process is not None and self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.down_since = time.monotonic()

    def stop(self):
        self.kill()
        self.process = None


class FaultRelay:
    """The relay with its fault clock; runs on one asyncio loop."""

    # How often each kind comes, relative to the others: a kill costs the client most.
    WEIGHTS = {"control": 4, "data": 4, "kill": 1, "ctlfin": 2, "datafin": 2, "lossy": 1}

    def __init__(self, server_port, mean, rng, supervisor=None, kill_pause=(0.1, 0.5), kinds=KINDS):
        self.server_port = server_port
        self.mean = mean
        self.rng = rng
        self.supervisor = supervisor
        self.kill_pause = kill_pause
        if supervisor is None:
            kinds = [k for k in kinds if k not in ("kill", "lossy")]
        self.weights = [self.WEIGHTS[k] if k in kinds else 0 for k in KINDS]
        self.live = {"control": set(), "data": set()}   # (client writer, server writer)
        self.data_cut = None        # bytes of uploads still to pass before a data connection is cut
        self.data_cut_fin = False   # that cut hands the server a FIN (datafin), not a RST
        self.injected = {kind: 0 for kind in KINDS}
        self.refused = 0            # connections reset because the server was down
        self.port = 0
        self._listener = None
        self._clock = None
        self.restarting = False     # a killed server is on its way back

    async def start(self):
        self._listener = await asyncio.start_server(self._control, "127.0.0.1", 0)
        self.port = self._listener.sockets[0].getsockname()[1]

    def faults_on(self, on):
        if on and self._clock is None and self.mean > 0:
            self._clock = asyncio.ensure_future(self._fault_clock())
        elif not on and self._clock is not None:
            self._clock.cancel()
            self._clock = None

    async def _fault_clock(self):
        while True:
            await asyncio.sleep(self.rng.expovariate(1.0 / self.mean))
            self.inject(self.rng.choices(KINDS, weights=self.weights)[0])

    def inject(self, kind):
        """One fault of `kind`: done (or, for a data connection, armed) now; False when not."""
        if kind in ("kill", "lossy"):
            if self.restarting:
                return False
            extra = ()
            if kind == "lossy":
                extra = self._server_fault()
                if not extra:
                    return False
            self.injected[kind] += 1
            self.supervisor.kill()
            self.restarting = True
            asyncio.ensure_future(self._restart_later(self.rng.uniform(*self.kill_pause), extra))
            return True
        if kind in ("data", "datafin"):
            if self.data_cut is not None:
                return False
            self.data_cut = self.rng.randint(1, DATA_CUT_MAX)
            self.data_cut_fin = kind == "datafin"
            return True
        if not self.live["control"]:
            return False
        pair = self.rng.choice(sorted(self.live["control"], key=id))
        if kind == "ctlfin":
            self.live["control"].discard(pair)
            for w in pair:
                try:
                    if w.can_write_eof():
                        w.write_eof()
                except OSError:
                    pass
            self.injected["ctlfin"] += 1
            return True
        self._cut("control", pair)
        return True

    def _server_fault(self):
        """The --fault of a lossy restart, aimed at a file of the order in progress."""
        if not self.supervisor.targets:
            return ()
        name, size = self.rng.choice(self.supervisor.targets)
        menu = ["datalost", "short"] + (["samelength"] if self.supervisor.digests else [])
        what = self.rng.choice(menu)
        self.supervisor.lossy[what] += 1
        if what == "datalost":
            return ("datalost:%s:%d:1" % (name, self.rng.randint(0, max(0, size - 1))),)
        return ("%s:%s" % (what, name),)

    def _cut(self, kind, pair):
        self.live[kind].discard(pair)
        for w in pair:
            abortive_close(w)
        self.injected[kind] += 1

    def _upload_bytes(self, n):
        """How many of `n` bytes of an upload pass, and whether their connection is cut then."""
        if self.data_cut is None or n < self.data_cut:
            if self.data_cut is not None:
                self.data_cut -= n
            return n, False
        n, self.data_cut = self.data_cut, None
        return n, True

    async def _restart_later(self, pause, extra=()):
        await asyncio.sleep(pause)
        await asyncio.get_running_loop().run_in_executor(None, lambda: self.supervisor.start(extra=extra))
        self.restarting = False

    async def _connect_server(self, port, client_writer):
        try:
            return await asyncio.open_connection("127.0.0.1", port)
        except OSError:
            # The server is down: the client sees what a refused connection would show it.
            self.refused += 1
            abortive_close(client_writer)
            return None, None

    async def _control(self, reader, writer):
        server_reader, server_writer = await self._connect_server(self.server_port, writer)
        if server_reader is None:
            return
        await self._relay("control", reader, writer, server_reader, server_writer, self._rewrite)

    async def _relay(self, kind, client_reader, client_writer, server_reader, server_writer, rewrite=None):
        pair = (client_writer, server_writer)
        self.live[kind].add(pair)
        try:
            await asyncio.gather(self._pump(client_reader, server_writer, cut=pair if kind == "data" else None),
                                 self._pump(server_reader, client_writer, rewrite))
        finally:
            self.live[kind].discard(pair)
            for w in pair:
                w.close()

    async def _pump(self, reader, writer, rewrite=None, cut=None):
        """Forwards reader to writer; EOF as a half-close, a reset as a reset. An upload's data
        connection (`cut`, the pair) is cut when an armed data fault comes due on it."""
        pending = b""
        while True:
            try:
                data = await reader.read(CHUNK)
            except OSError:
                abortive_close(writer)
                return
            if not data:
                break
            if cut is not None and cut in self.live["data"]:
                fin = self.data_cut_fin
                passing, due = self._upload_bytes(len(data))
                if due:
                    try:
                        writer.write(data[:passing])
                        await writer.drain()
                        if fin and writer.can_write_eof():
                            writer.write_eof()
                    except OSError:
                        pass
                    if cut in self.live["data"]:
                        if fin:
                            # The server has its FIN (a cut file it takes as whole); the client
                            # a reset.
                            self.live["data"].discard(cut)
                            abortive_close(cut[0])
                            self.injected["datafin"] += 1
                        else:
                            self._cut("data", cut)
                    return
            if rewrite is not None:
                # Whole lines only, so that a passive reply is seen in one piece.
                pending += data
                end = pending.rfind(b"\n") + 1
                if end == 0:
                    continue
                data, pending = await rewrite(pending[:end]), pending[end:]
            try:
                writer.write(data)
                await writer.drain()
            except (OSError, RuntimeError):  # RuntimeError: a write after a half-close (ctlfin)
                return
        try:
            if pending:
                writer.write(pending)
            if writer.can_write_eof():
                writer.write_eof()
        except OSError:
            pass

    async def _data_listener(self, server_port):
        """Listens for the one data connection that goes to the server's `server_port`."""
        taken = asyncio.get_running_loop().create_future()

        async def accepted(reader, writer):
            listener.close()
            if not taken.done():
                taken.set_result(True)
            server_reader, server_writer = await self._connect_server(server_port, writer)
            if server_reader is not None:
                await self._relay("data", reader, writer, server_reader, server_writer)

        listener = await asyncio.start_server(accepted, "127.0.0.1", 0)

        async def expire():
            try:
                await asyncio.wait_for(taken, 60)
            except asyncio.TimeoutError:
                listener.close()

        asyncio.ensure_future(expire())
        return listener.sockets[0].getsockname()[1]

    async def _rewrite(self, lines):
        out = []
        for line in lines.splitlines(keepends=True):
            m = PASV.match(line)
            if m:
                own = await self._data_listener(int(m.group(5)) * 256 + int(m.group(6)))
                line = b"227 Entering Passive Mode (127,0,0,1,%d,%d).\r\n" % (own // 256, own % 256)
            else:
                m = EPSV.match(line)
                if m:
                    own = await self._data_listener(int(m.group(1)))
                    line = b"229 Entering Extended Passive Mode (|||%d|).\r\n" % own
            out.append(line)
        return b"".join(out)


async def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--server-port", type=int, required=True)
    p.add_argument("--mean", type=float, default=2.0, help="mean seconds between faults")
    p.add_argument("--seed", type=int, default=None)
    p.add_argument("--faults", default="control,data",
                   help="control, data, ctlfin, datafin, comma-separated")
    args = p.parse_args()
    relay = FaultRelay(args.server_port, args.mean, random.Random(args.seed), kinds=args.faults.split(","))
    await relay.start()
    print("PORT %d" % relay.port, flush=True)
    relay.faults_on(True)
    while True:
        await asyncio.sleep(10)
        print("faults: %s" % relay.injected, file=sys.stderr, flush=True)


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        sys.exit(0)
