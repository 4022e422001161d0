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

What it does not play: the connection set-up itself (the client's connect completes at once,
where a real link costs one round trip), loss and a limited bandwidth. Control connections in
TLS cannot be read, so passive replies are found only on connections in clear.

Prints "PORT <number>" once it listens.

  delayrelay.py --server-port 2121 [--server 127.0.0.1] [--listen 127.0.0.2] [--delay-ms 20]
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


async def pump(reader, writer, delay, window, rewrite=None):
    """Forwards reader to writer, each piece DELAY seconds after it came; EOF as a half-close."""
    queue = asyncio.Queue()

    async def send():
        while True:
            due, data = await queue.get()
            wait = due - time.monotonic()
            if wait > 0:
                await asyncio.sleep(wait)
            if data is None:
                try:
                    if writer.can_write_eof():
                        writer.write_eof()
                except OSError:
                    pass
                return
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
                break
            if rewrite is not None:
                # Whole lines only, so that a passive reply is seen in one piece.
                pending += data
                cut = pending.rfind(b"\n") + 1
                if cut == 0:
                    continue
                data, pending = await rewrite(pending[:cut]), pending[cut:]
            await window.take(len(data))
            queue.put_nowait((time.monotonic() + delay, data))
        if pending:
            await window.take(len(pending))
            queue.put_nowait((time.monotonic() + delay, pending))
    finally:
        queue.put_nowait((time.monotonic() + delay, None))
        await sender


async def relay(client_reader, client_writer, host, port, args, rewrite=None):
    try:
        server_reader, server_writer = await asyncio.open_connection(host, port)
    except OSError:
        client_writer.close()
        return
    delay = args.delay_ms / 1000.0
    await asyncio.gather(
        pump(client_reader, server_writer, delay, Window(args.window)),
        pump(server_reader, client_writer, delay, Window(args.window), rewrite),
    )
    for w in (client_writer, server_writer):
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
    args = p.parse_args()
    rewrite = make_rewriter(args)

    async def control(reader, writer):
        await relay(reader, writer, args.server, args.server_port, args, rewrite)

    server = await asyncio.start_server(control, args.listen, args.port)
    print("PORT %d" % server.sockets[0].getsockname()[1], flush=True)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        sys.exit(0)
