#!/usr/bin/env python3
"""A stand-in update service on 127.0.0.1 for the update tests.

Usage: update_test_server.py DIR [CERT KEY]

Listens on a free loopback port and prints "PORT <n>" on stdout. Every request is appended
to DIR/requests.log as one JSON line (path, User-Agent); so is the end of every stalled answer
(event: client_left when the client closed the connection, stall_limit when the server gave up). The answer is read from
DIR/answer.json at each request: {"mode": ..., "status": ..., "body": ...}, where mode is
  normal  - status line, headers and the whole body
  never   - accepts the request and never answers
  half    - announces the whole body, sends half of it and stalls
  drip    - announces the whole body and sends it a few bytes at a time, fast enough never
            to look idle, without ever finishing
  redirect - answers 302 with "location" as the Location header, except at the path of that
            location, which gets the body
A CONNECT (a client using this server as its HTTPS proxy) is logged with its target as the path
and never answered, like mode "never".
With CERT and KEY the server speaks HTTPS with that certificate.

The server ends by itself when its parent process is gone, and stalled answers give up after
a bounded time, so nothing outlives a test run.
"""

import json
import os
import socket
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

STALL_LIMIT_S = 20.0
DRIP_CHUNK = b"                                " * 2  # 64 bytes of JSON white space
DRIP_INTERVAL_S = 0.2

state_dir = sys.argv[1]
log_lock = threading.Lock()


def read_answer():
    try:
        with open(os.path.join(state_dir, "answer.json"), encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError):
        return {"mode": "normal", "status": 200, "body": ""}


def log(entry):
    with log_lock:
        with open(os.path.join(state_dir, "requests.log"), "a", encoding="utf-8") as f:
            f.write(json.dumps(entry) + "\n")


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def wait_for_client_to_leave(self):
        self.connection.settimeout(STALL_LIMIT_S)
        try:
            while self.connection.recv(1024):
                pass
            log({"event": "client_left"})
        except socket.timeout:
            log({"event": "stall_limit"})
        except OSError:
            log({"event": "client_left"})

    def do_GET(self):
        log({"path": self.path, "user_agent": self.headers.get("User-Agent", "")})

        answer = read_answer()
        mode = answer.get("mode", "normal")
        body = answer.get("body", "").encode("utf-8")

        if mode == "never":
            self.wait_for_client_to_leave()
            return

        if mode == "redirect":
            location = answer.get("location", "")
            target_path = "/" + location.split("://", 1)[-1].split("/", 1)[-1] if "://" in location else location
            if self.path != target_path:
                self.send_response(302)
                self.send_header("Location", location)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            mode = "normal"

        try:
            self.send_response(int(answer.get("status", 200)))
            self.send_header("Content-Type", "application/json")

            if mode == "drip":
                self.send_header("Content-Length", str(len(body) + 10_000_000))
                self.end_headers()
                self.wfile.write(body)
                deadline = time.monotonic() + STALL_LIMIT_S
                while time.monotonic() < deadline:
                    self.wfile.write(DRIP_CHUNK)
                    self.wfile.flush()
                    time.sleep(DRIP_INTERVAL_S)
                log({"event": "stall_limit"})
                return

            self.send_header("Content-Length", str(len(body)))
            self.end_headers()

            if mode == "half":
                self.wfile.write(body[: len(body) // 2])
                self.wfile.flush()
                self.wait_for_client_to_leave()
                return

            self.wfile.write(body)
        except OSError:
            # The client went away while we were still answering.
            if mode in ("drip", "half"):
                log({"event": "client_left"})


    def do_CONNECT(self):
        log({"path": self.path, "user_agent": self.headers.get("User-Agent", "")})
        self.wait_for_client_to_leave()


def watch_parent(parent):
    while os.getppid() == parent:
        time.sleep(0.5)
    os._exit(0)


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True

    if len(sys.argv) >= 4:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[2], sys.argv[3])
        server.socket = context.wrap_socket(server.socket, server_side=True)

    threading.Thread(target=watch_parent, args=(os.getppid(),), daemon=True).start()

    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
