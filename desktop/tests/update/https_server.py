#!/usr/bin/python3
"""Scripted HTTPS answers on 127.0.0.1 for the update tests.

usage: https_server.py CERT KEY ROUTES LOG

ROUTES is a JSON file, read again for every request, mapping a path to an answer:
  {"status": 200, "body_file": "...", "body": "...", "content_length": true,
   "location": "...", "stall_before_head": false, "stall_after": null, "trickle": null}
("trickle": seconds between single bytes of the body.)
A path that is not listed answers 404. Every request is appended to LOG as a JSON line with
its path and its Accept and User-Agent headers. The chosen port is printed on standard output.
"""
import json
import ssl
import sys
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

CERT, KEY, ROUTES, LOG = sys.argv[1:5]


class Handler(BaseHTTPRequestHandler):
    # HTTP/1.0: one request per connection, and a body without Content-Length ends with it.
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def do_GET(self):
        with open(LOG, "a") as log:
            log.write(json.dumps({"path": self.path, "accept": self.headers.get("Accept"),
                                  "user_agent": self.headers.get("User-Agent")}) + "\n")
        with open(ROUTES) as routes_file:
            route = json.load(routes_file).get(self.path)
        if route is None:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if route.get("stall_before_head"):
            time.sleep(3600)
        if "body_file" in route:
            with open(route["body_file"], "rb") as body_file:
                body = body_file.read()
        else:
            body = route.get("body", "").encode()
        self.send_response(route.get("status", 200))
        if "location" in route:
            self.send_header("Location", route["location"])
        if route.get("content_length", True):
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        stall_after = route.get("stall_after")
        if stall_after is not None:
            self.wfile.write(body[:stall_after])
            self.wfile.flush()
            time.sleep(3600)
        trickle = route.get("trickle")
        if trickle is not None:
            for byte in body:
                self.wfile.write(bytes([byte]))
                self.wfile.flush()
                time.sleep(trickle)
            return
        for start in range(0, len(body), 4096):
            self.wfile.write(body[start:start + 4096])
            self.wfile.flush()


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(CERT, KEY)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
