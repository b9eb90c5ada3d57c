#!/usr/bin/env python3
"""Loopback stand-in for the firmware storage endpoints (Firebase Storage
REST, Google Cloud Storage public objects, Google Drive downloads).

Usage: fake_storage.py ROUTES_JSON REQUEST_LOG

ROUTES_JSON maps a request target (path with query, as sent) or, failing
that, its path alone to an answer:
  status        HTTP status (200)
  headers       extra headers {name: value}
  body          text body
  body_file     file whose bytes are the body
  no_length     true: no Content-Length, the body ends when the connection closes
  set_cookie    a Set-Cookie value
  need_cookie   a cookie text that the request must carry, else 403
  redirect      a target to answer 302 with
  stall_after   send this many body bytes, then stall (the client must time out)
Anything else is 404.  Every request target is appended to REQUEST_LOG.

Listens on 127.0.0.1 only, on a free port that it prints as the first line.
Ends when its standard input closes or after five minutes.
"""
import http.server
import json
import os
import sys
import threading
import time

LIFETIME_S = 300
STALL_S = 20


def load_routes(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


class Handler(http.server.BaseHTTPRequestHandler):
    routes = {}
    log_path = ""
    log_lock = threading.Lock()

    def log_message(self, fmt, *args):  # keep the test output clean
        pass

    def do_GET(self):
        with Handler.log_lock, open(Handler.log_path, "a", encoding="utf-8") as log:
            log.write(self.path + "\n")
        route = self.routes.get(self.path) or self.routes.get(self.path.split("?", 1)[0])
        if route is None:
            self.answer(404, {}, b"no such object")
            return
        if "redirect" in route:
            self.send_response(302)
            self.send_header("Location", route["redirect"])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        need = route.get("need_cookie")
        if need and need not in (self.headers.get("Cookie") or ""):
            self.answer(403, {}, b"cookie missing")
            return
        body = route.get("body", "").encode("utf-8")
        if "body_file" in route:
            with open(route["body_file"], "rb") as f:
                body = f.read()
        headers = dict(route.get("headers", {}))
        if "set_cookie" in route:
            headers["Set-Cookie"] = route["set_cookie"]
        self.answer(route.get("status", 200), headers, body,
                    with_length=not route.get("no_length", False),
                    stall_after=route.get("stall_after"))

    def answer(self, status, headers, body, with_length=True, stall_after=None):
        self.send_response(status)
        for name, value in headers.items():
            self.send_header(name, value)
        if with_length:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if stall_after is not None:
            self.wfile.write(body[:stall_after])
            self.wfile.flush()
            time.sleep(STALL_S)
            return
        self.wfile.write(body)


def end_when_stdin_closes():
    try:
        sys.stdin.buffer.read()
    finally:
        os._exit(0)


def main():
    Handler.routes = load_routes(sys.argv[1])
    Handler.log_path = sys.argv[2]
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    print(server.server_address[1], flush=True)
    threading.Thread(target=end_when_stdin_closes, daemon=True).start()
    threading.Timer(LIFETIME_S, lambda: os._exit(0)).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
