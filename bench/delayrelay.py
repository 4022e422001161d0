#!/usr/bin/python3
"""A relay that puts a fixed delay on an FTP server's connections, for benchmarks on loopback.

The kernel here has no traffic shaping, so a link with latency is played by this relay: it
listens on another loopback address (127.0.0.2 by default), forwards the control connection to
the server and holds every piece of data for DELAY milliseconds in each direction, so that a
command and its reply take twice the delay. It reads the server's passive replies (227 and 229)
on the control connection, listens on its own address on the port the server named, answers the
client with its own address, and forwards that data connection with the same delay. Clients
then reach the server only through the relay, whatever they do with the reply's address.

At most WINDOW bytes are held in each direction (default 4 MiB): like the window of a real
link, this bounds the throughput to about WINDOW / DELAY.

A connection's set-up costs a round trip as well, as on a real link: the relay connects to the
server only DELAY after it accepted the client (the server's accept, and so its greeting, comes
that much later), and the client's first bytes are held as if they had been written once its
connect would have completed, 2 x DELAY after it began, so that they reach the server no earlier
than 3 x DELAY. The kernel completes the client's connect at once all the same: a client that
waits for its connect before it writes on another connection is not held for it. With
--no-connect-delay the set-up costs nothing (only the data is held), as in earlier figures.

Control connections in TLS cannot be read, so passive replies are found only on connections in
clear. With --data-ports LO-HI the relay reads no replies at all: it listens on every port of
the range on its own address and forwards each connection to the same port of the server, which
must then take its passive ports from that range and name the relay's address in its replies
(vsftpd: pasv_min_port, pasv_max_port, pasv_address); so data connections of TLS sessions pass
through it too.

With --log FILE every event is written there as the client sees it: the time (ms since the
relay started), the connection ("c3" control, "d7" data), ">" for bytes the client wrote (when
they came from it), "<" for bytes handed to the client (when they were handed), their number and
their first bytes (TLS records by type: hs handshake, ccs, app data, alert), and "connect",
"server-accept", "eof" and "close". bench/rtt.py reads that log.

What it does not play: loss and a limited bandwidth.

Prints "PORT <number>" once it listens.

  delayrelay.py --server-port 2121 [--server 127.0.0.1] [--listen 127.0.0.2] [--delay-ms 20]
                [--no-connect-delay] [--data-ports LO-HI] [--log FILE]
"""
import argparse
import asyncio
import re
import socket
import sys
import time

PASV = re.compile(rb"^227 .*?(\d+)\s*,\s*(\d+)\s*,\s*(\d+)\s*,\s*(\d+)\s*,\s*(\d+)\s*,\s*(\d+)")
EPSV = re.compile(rb"^229 .*\(\|\|\|(\d+)\|\)")
CHUNK = 256 * 1024
TLS_TYPES = {0x14: "ccs", 0x15: "alert", 0x16: "hs", 0x17: "app"}
START = time.monotonic()


class Log:
    """The event log of --log (or nothing)."""

    def __init__(self, path):
        self.out = open(path, "w", buffering=1) if path else None
        self.next_id = {"c": 0, "d": 0}

    def new_id(self, kind):
        self.next_id[kind] += 1
        return "%s%d" % (kind, self.next_id[kind])

    def __call__(self, conn, what, data=None):
        if self.out is None:
            return
        text = ""
        if data is not None:
            text = "%6d  %s" % (len(data), describe(data))
        self.out.write("%10.3f %-5s %-13s %s\n" % ((time.monotonic() - START) * 1000, conn, what, text))


def describe(data):
    """The first bytes of a piece: its TLS records by type, or its start as text."""
    if len(data) >= 5 and data[0] in TLS_TYPES and data[1] == 3:
        kinds, at = [], 0
        while at + 5 <= len(data) and data[at] in TLS_TYPES:
            kinds.append(TLS_TYPES[data[at]])
            at += 5 + int.from_bytes(data[at + 3:at + 5], "big")
        return "tls[" + ",".join(kinds) + ("" if at == len(data) else ",...") + "]"
    return repr(bytes(data[:60]))[2:-1]


class Window:
    """Bytes held in one direction; readers wait while it is full."""

    def __init__(self, limit):
        self.limit = limit
        self.held = 0
        self.cond = asyncio.Condition()

    async def take(self, n):
        async with self.cond:
            await self.cond.wait_for(lambda: self.held < self.limit)
            self.held += n

    async def give(self, n):
        async with self.cond:
            self.held -= n
            self.cond.notify_all()


async def pump(reader, writer, delay, window, rewrite=None, not_before=0.0, note=None):
    """Forwards reader to writer (or to the writer a future gives, when it gives one), each piece
    DELAY seconds after it came (but not before NOT_BEFORE + DELAY); EOF as a half-close. NOTE(piece) is told of every piece when it comes
    (pieces from the client) or when it is handed on (pieces to the client)."""
    queue = asyncio.Queue()
    to_client = note is not None and note.to_client

    async def send():
        nonlocal writer
        if asyncio.isfuture(writer):
            writer = await writer
            if writer is None:
                return
        while True:
            due, data = await queue.get()
            wait = due - time.monotonic()
            if wait > 0:
                await asyncio.sleep(wait)
            if data is None:
                if note is not None and to_client:
                    note.eof()
                try:
                    if writer.can_write_eof():
                        writer.write_eof()
                except OSError:
                    pass
                return
            if note is not None and to_client:
                note(data)
            try:
                writer.write(data)
                await writer.drain()
            except OSError:
                return
            finally:
                await window.give(len(data))

    sender = asyncio.ensure_future(send())
    pending = b""
    try:
        while True:
            try:
                data = await reader.read(CHUNK)
            except OSError:
                data = b""
            if not data:
                if note is not None and not to_client:
                    note.eof()
                break
            if note is not None and not to_client:
                note(data)
            if rewrite is not None:
                # Whole lines only, so that a passive reply is seen in one piece.
                pending += data
                cut = pending.rfind(b"\n") + 1
                if cut == 0:
                    continue
                data, pending = await rewrite(pending[:cut]), pending[cut:]
            await window.take(len(data))
            queue.put_nowait((max(time.monotonic(), not_before) + delay, data))
        if pending:
            await window.take(len(pending))
            queue.put_nowait((max(time.monotonic(), not_before) + delay, pending))
    finally:
        queue.put_nowait((max(time.monotonic(), not_before) + delay, None))
        await sender


class Note:
    def __init__(self, log, conn, to_client):
        self.log, self.conn, self.to_client = log, conn, to_client

    def __call__(self, data):
        self.log(self.conn, "<" if self.to_client else ">", data)

    def eof(self):
        self.log(self.conn, "eof<" if self.to_client else "eof>", None)


async def relay(client_reader, client_writer, host, port, args, rewrite=None, kind="d"):
    accepted = time.monotonic()
    delay = args.delay_ms / 1000.0
    log = args.log_to
    conn = log.new_id(kind)
    log(conn, "connect", None)
    # The client's SYN reaches the server after one delay; its connect would complete (the
    # SYN-ACK back) after two, and only then could it write. Its bytes are read at once all the
    # same (and logged when they came), and held until then.
    not_before = accepted + 2 * delay if args.connect_delay else 0.0
    server_writer = asyncio.get_running_loop().create_future()

    async def connect():
        if args.connect_delay:
            await asyncio.sleep(delay)
        try:
            reader, writer = await asyncio.open_connection(host, port)
        except OSError:
            log(conn, "refused", None)
            server_writer.set_result(None)
            client_writer.close()
            return
        log(conn, "server-accept", None)
        server_writer.set_result(writer)
        await pump(reader, client_writer, delay, Window(args.window), rewrite, 0.0, Note(log, conn, True))

    await asyncio.gather(
        pump(client_reader, server_writer, delay, Window(args.window), None, not_before, Note(log, conn, False)),
        connect(),
    )
    if server_writer.result() is None:
        return
    log(conn, "close", None)
    for w in (client_writer, server_writer.result()):
        w.close()


async def data_listener(port, args):
    """Listens on the relay's address for the one data connection that goes to `port`."""
    done = asyncio.get_running_loop().create_future()

    async def accepted(reader, writer):
        server.close()
        if not done.done():
            done.set_result(True)
        await relay(reader, writer, args.server, port, args)

    try:
        server = await asyncio.start_server(accepted, args.listen, port, reuse_address=True)
    except OSError:
        server = await asyncio.start_server(accepted, args.listen, 0)
    own = server.sockets[0].getsockname()[1]

    async def expire():
        try:
            await asyncio.wait_for(done, 120)
        except asyncio.TimeoutError:
            server.close()

    asyncio.ensure_future(expire())
    return own


def make_rewriter(args):
    async def rewrite(lines):
        out = []
        for line in lines.splitlines(keepends=True):
            m = PASV.match(line)
            if m:
                port = int(m.group(5)) * 256 + int(m.group(6))
                own = await data_listener(port, args)
                a = args.listen.replace(".", ",").encode()
                line = b"227 Entering Passive Mode (%s,%d,%d).\r\n" % (a, own // 256, own % 256)
            else:
                m = EPSV.match(line)
                if m:
                    own = await data_listener(int(m.group(1)), args)
                    line = b"229 Entering Extended Passive Mode (|||%d|).\r\n" % own
            out.append(line)
        return b"".join(out)

    return rewrite


async def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--server", default="127.0.0.1")
    p.add_argument("--server-port", type=int, required=True)
    p.add_argument("--listen", default="127.0.0.2")
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--delay-ms", type=float, default=20.0)
    p.add_argument("--window", type=int, default=4 << 20)
    p.add_argument("--no-connect-delay", dest="connect_delay", action="store_false",
                   help="connections are set up at once (only their data is held)")
    p.add_argument("--data-ports", metavar="LO-HI",
                   help="forward these ports to the same ports of the server; read no replies")
    p.add_argument("--log", metavar="FILE", help="write every event to FILE")
    args = p.parse_args()
    args.log_to = Log(args.log)
    rewrite = None if args.data_ports else make_rewriter(args)

    async def control(reader, writer):
        await relay(reader, writer, args.server, args.server_port, args, rewrite, "c")

    listeners = []
    if args.data_ports:
        lo, hi = (int(x) for x in args.data_ports.split("-"))
        for data_port in range(lo, hi + 1):
            async def data(reader, writer, data_port=data_port):
                await relay(reader, writer, args.server, data_port, args)
            listeners.append(await asyncio.start_server(data, args.listen, data_port, reuse_address=True))
    server = await asyncio.start_server(control, args.listen, args.port)
    print("PORT %d" % server.sockets[0].getsockname()[1], flush=True)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        sys.exit(0)
