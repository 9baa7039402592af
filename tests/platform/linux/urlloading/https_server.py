#!/usr/bin/env python3
"""A real HTTPS server on 127.0.0.1 for the URL loading and HTTPS tests.

Usage: https_server.py FOLDER

Makes a certificate authority and certificates in FOLDER (with openssl), then
listens and prints one line, "ready TRUSTED UNTRUSTED PLAIN REFUSED", with four
ports: TLS with a certificate for IP 127.0.0.1 signed by FOLDER/ca.pem; TLS with
a self-signed certificate; plain HTTP; and a port that refuses connections.
Ends when the process that started it ends.

Paths (GET):
  /answer?status=N&body=TEXT&header=Name:Value...  exactly these header fields
                                                    and Content-Length
  /headers        the request's header fields as "name:value\\n" lines
  /nul            a body with NUL bytes in it
  /id/N           "body-N"
  /delay?ms=N     "late" after N ms
  /drip?chunks=N&ms=M   N bytes, one every M ms
  /redirect?to=URL      302 to URL
  /loop           302 to itself
  /gzip           a gzip-encoded body
  /repeat         the field X-Dup twice
  /close          closes the connection without an answer
  /http09         an answer without a status line
"""

import gzip
import http.server
import os
import socket
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse

NUL_BODY = b"\x00head\x00\x00tail\x00"
GZIP_TEXT = b"decoded " * 64


def make_certificates(folder):
    def openssl(*args):
        subprocess.run(["openssl", *args], cwd=folder, check=True, capture_output=True)

    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    openssl("req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
            "-subj", "/CN=game-host test authority",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    openssl("req", *ec, "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1")
    with open(os.path.join(folder, "server.ext"), "w") as ext:
        ext.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
            "-out", "server.pem", "-days", "2", "-extfile", "server.ext")
    openssl("req", "-x509", *ec, "-keyout", "untrusted.key", "-out", "untrusted.pem", "-days", "2",
            "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    disable_nagle_algorithm = True
    timeout = 60

    def setup(self):
        if isinstance(self.request, ssl.SSLSocket):
            self.request.do_handshake()  # here, not in the accepting thread
        super().setup()

    def log_message(self, *args):
        pass

    def answer(self, status, body=b"", headers=()):
        self.send_response_only(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query, keep_blank_values=True)
        path = url.path
        if path == "/answer":
            headers = [tuple(h.split(":", 1)) for h in query.get("header", [])]
            self.answer(int(query.get("status", ["200"])[0]), query.get("body", [""])[0].encode(), headers)
        elif path == "/headers":
            lines = "".join(f"{name}:{value}\n" for name, value in self.headers.raw_items())
            self.answer(200, lines.encode("latin-1"))
        elif path == "/nul":
            self.answer(200, NUL_BODY)
        elif path.startswith("/id/"):
            self.answer(200, f"body-{path[4:]}".encode(), [("X-Id", path[4:])])
        elif path == "/delay":
            time.sleep(int(query["ms"][0]) / 1000)
            self.answer(200, b"late")
        elif path == "/drip":
            chunks, ms = int(query["chunks"][0]), int(query["ms"][0])
            self.send_response_only(200)
            self.send_header("Content-Length", str(chunks))
            self.end_headers()
            self.wfile.flush()
            for _ in range(chunks):
                time.sleep(ms / 1000)
                self.wfile.write(b"d")
                self.wfile.flush()
        elif path == "/redirect":
            self.answer(302, headers=[("Location", query["to"][0])])
        elif path == "/loop":
            self.answer(302, headers=[("Location", "/loop")])
        elif path == "/gzip":
            self.answer(200, gzip.compress(GZIP_TEXT), [("Content-Encoding", "gzip")])
        elif path == "/repeat":
            self.answer(200, b"", [("X-Dup", "a"), ("X-Dup", "b")])
        elif path == "/close":
            self.close_connection = True
        elif path == "/http09":
            self.wfile.write(b"no status line\r\n")
            self.close_connection = True
        else:
            self.answer(404, b"unknown path")


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 1024

    def __init__(self, context=None):
        self.context = context
        super().__init__(("127.0.0.1", 0), Handler)

    def get_request(self):
        sock, address = self.socket.accept()
        if self.context is not None:
            sock = self.context.wrap_socket(sock, server_side=True, do_handshake_on_connect=False)
        return sock, address

    def handle_error(self, request, client_address):
        pass  # clients that reject the certificate or hang up belong to the tests

    @property
    def port(self):
        return self.server_address[1]


def tls_context(folder, name):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(folder, name + ".pem"), os.path.join(folder, name + ".key"))
    return context


def main():
    folder = sys.argv[1]
    make_certificates(folder)
    servers = [Server(tls_context(folder, "server")), Server(tls_context(folder, "untrusted")), Server()]
    refusing = socket.socket()
    refusing.bind(("127.0.0.1", 0))  # bound, never listening: connections are refused
    for server in servers:
        threading.Thread(target=server.serve_forever, daemon=True).start()
    ports = [server.port for server in servers] + [refusing.getsockname()[1]]
    print("ready " + " ".join(map(str, ports)), flush=True)

    parent = os.getppid()
    while os.getppid() == parent:
        time.sleep(0.5)


if __name__ == "__main__":
    main()
