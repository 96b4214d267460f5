#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
#
# A throwaway RFC 3161 time-stamping authority over HTTP, for the signing test: each query
# POSTed to it is answered by openssl ts -reply, with the authority's certificate, key and
# chain, at the time this process sees (faketime sets it).  It serves 127.0.0.1 alone, on a
# port of its own, which it prints on a line once it listens; it ends on SIGTERM.
#
# usage: time_stamping_authority.py FOLDER CERT.pem KEY.pem CHAIN.pem
# Writes FOLDER/tsa.cnf, its serial number file and one query at a time in FOLDER.
import http.server
import os
import signal
import subprocess
import sys

CONFIGURATION = """[tsa]
default_tsa = throwaway
[throwaway]
serial = {folder}/serial
signer_digest = sha256
default_policy = 1.3.6.1.4.1.4146.2.3
digests = sha256, sha384, sha512
ess_cert_id_alg = sha256
accuracy = secs:1
ordering = no
tsa_name = no
ess_cert_id_chain = no
"""


def main(folder, certificate, key, chain):
    with open(os.path.join(folder, "tsa.cnf"), "w", encoding="utf-8") as file:
        file.write(CONFIGURATION.format(folder=folder))
    with open(os.path.join(folder, "serial"), "w", encoding="utf-8") as file:
        file.write("01\n")
    query_path = os.path.join(folder, "query.tsq")

    class Authority(http.server.BaseHTTPRequestHandler):
        def do_POST(self):  # pylint: disable=invalid-name
            with open(query_path, "wb") as query:
                query.write(self.rfile.read(int(self.headers.get("Content-Length", 0))))
            reply = subprocess.run(
                ["openssl", "ts", "-reply", "-config", os.path.join(folder, "tsa.cnf"),
                 "-queryfile", query_path, "-signer", certificate, "-inkey", key,
                 "-chain", chain, "-out", "/dev/stdout"], capture_output=True, check=False)
            self.send_response(200 if reply.returncode == 0 else 500)
            self.send_header("Content-Type", "application/timestamp-reply")
            self.send_header("Content-Length", str(len(reply.stdout)))
            self.end_headers()
            self.wfile.write(reply.stdout)

        def log_message(self, *_):
            pass

    server = http.server.HTTPServer(("127.0.0.1", 0), Authority)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    if len(sys.argv) != 5:
        sys.exit("usage: time_stamping_authority.py FOLDER CERT.pem KEY.pem CHAIN.pem")
    main(*sys.argv[1:])
