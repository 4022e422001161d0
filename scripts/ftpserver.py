#!/usr/bin/python3
"""A real FTP server for ZVP's demo and tests (pyftpdlib).

Prints "PORT <number>" on stdout once it listens, so that a caller that asked for port 0
learns which port it got.

File names on the control connection are read and written in the code page the client speaks
(windows-1250 by default, as the print shop's deployment file sets it), so that a name with
Polish letters lands on the disk under the same name.
"""
import argparse
import logging
import os
import signal
import sys

from pyftpdlib import handlers
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, DTPHandler
from pyftpdlib.servers import FTPServer


class CodePageHandler(FTPHandler):
    """Commands and replies in `encoding` instead of UTF-8."""
    encoding = "cp1250"

    def decode(self, raw):
        return raw.decode(self.encoding, self.unicode_errors)

    def push(self, s):
        handlers.asynchat.async_chat.push(self, s.encode(self.encoding, self.unicode_errors))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--root", required=True)
    ap.add_argument("--user", default="klient")
    ap.add_argument("--password", default="demo123")
    ap.add_argument("--quiet", action="store_true")
    ap.add_argument("--encoding", default="cp1250",
                    help="code page of names on the control connection")
    ap.add_argument("--buffer", type=int, default=262144,
                    help="receive buffer of the data connection, bytes")
    args = ap.parse_args()

    os.makedirs(args.root, exist_ok=True)
    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, args.root, perm="elradfmwMT")

    DTPHandler.ac_in_buffer_size = args.buffer
    handler = CodePageHandler
    handler.encoding = args.encoding
    handler.authorizer = authorizer
    handler.banner = "ZVP test server ready."
    handler.dtp_handler = DTPHandler

    logging.basicConfig(level=logging.WARNING if args.quiet else logging.INFO,
                        stream=sys.stderr)
    server = FTPServer((args.host, args.port), handler)
    server.max_cons = 64
    port = server.socket.getsockname()[1]
    print(f"PORT {port}", flush=True)

    def stop(*_):
        server.close_all()
        sys.exit(0)
    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    server.serve_forever(handle_exit=False)


if __name__ == "__main__":
    main()
