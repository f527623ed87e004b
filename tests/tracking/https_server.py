#!/usr/bin/env python3
"""Loopback servers for the sender test: HTTPS with a certificate that the
test trusts, HTTPS with one it does not, and plain HTTP, each on an ephemeral
port of 127.0.0.1. Every answer echoes the request; /status/NNN answers NNN.

usage: https_server.py OPENSSL WORKDIR
Writes WORKDIR/trusted.der and then WORKDIR/ready ("trusted untrusted plain"
ports); ends when WORKDIR/alive is removed, or after a minute and a half."""
import http.server
import os
import ssl
import subprocess
import sys
import threading
import time


class Echo(http.server.BaseHTTPRequestHandler):
    def answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        status = 200
        if self.path.startswith("/status/"):
            status = int(self.path[len("/status/"):])
        text = (f"{self.command} {self.path}\n"
                f"X-Test: {self.headers.get('X-Test', '')}\n").encode() + body
        self.send_response(status)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(text)))
        self.send_header("X-Echo", "yes")
        self.end_headers()
        self.wfile.write(text)

    do_GET = answer
    do_POST = answer

    def log_message(self, *args):
        pass


def make_cert(openssl, workdir, name):
    key, pem = os.path.join(workdir, name + ".key"), os.path.join(workdir, name + ".pem")
    subprocess.run([openssl, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                    "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1,DNS:127.0.0.1",
                    "-keyout", key, "-out", pem],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return key, pem


def serve(context):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Echo)
    server.daemon_threads = True
    if context:
        server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server.server_address[1]


def main():
    openssl, workdir = sys.argv[1], sys.argv[2]
    ports = []
    for name in ("trusted", "untrusted"):
        key, pem = make_cert(openssl, workdir, name)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(pem, key)
        ports.append(serve(context))
        if name == "trusted":
            with open(pem) as f:
                der = ssl.PEM_cert_to_DER_cert(f.read())
            with open(os.path.join(workdir, "trusted.der"), "wb") as f:
                f.write(der)
    ports.append(serve(None))
    ready = os.path.join(workdir, "ready")
    with open(ready + ".tmp", "w") as f:
        f.write(" ".join(map(str, ports)))
    os.replace(ready + ".tmp", ready)
    deadline = time.monotonic() + 90
    while os.path.exists(os.path.join(workdir, "alive")) and time.monotonic() < deadline:
        time.sleep(0.2)


if __name__ == "__main__":
    main()
