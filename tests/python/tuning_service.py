"""A tuning service on 127.0.0.1 for the remote tuning tests. It answers a nest with the reply
a test set for it (`reply`), else with a tiling of the nest by 4, and appends each request body
to a file, one per line. It runs in a process of its own: schedule holds the interpreter lock
while it waits for the reply."""

import json
import subprocess
import sys

_SERVICE = r"""
import http.server, json, pathlib, sys

log, reply_file, raw_file = (pathlib.Path(name) for name in sys.argv[1:4])

class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        body = self.rfile.read(int(self.headers["Content-Length"]))
        with open(log, "ab") as requests:
            requests.write(body + b"\n")
        nest = json.loads(body)["loop_info"]["element_id"]
        if raw_file.exists():
            self.answer(raw_file.read_bytes())
            return
        replies = json.loads(reply_file.read_text()) if reply_file.exists() else {}
        reply = replies.get(str(nest), replies.get("*"))
        if reply is not None:
            reply = json.dumps(reply).encode()
        else:
            tiling = {"transformation_type": "LoopTiling",
                      "subgraph": {"0": {"element_id": nest, "type": "for"}},
                      "parameters": {"tile_size": 4}}
            reply = json.dumps({"local_replay": {"sequence": [tiling]},
                                "metadata": {"speedup": 1.5}}).encode()
        self.answer(reply)

    def answer(self, reply):
        self.send_response(200)
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    def log_message(self, *args):
        pass

server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.timeout = 30
while True:
    server.handle_request()
"""


class TuningService:
    """The running service: `address` (host:port), `requests()` (the bodies so far) and
    `reply(document, nest)`, which makes the service answer the nest of that element id (every
    nest when None) with that JSON document from now on, and `reply_text(text)`."""

    def __init__(self, folder):
        self._log = folder / "requests.jsonl"
        self._log.touch()
        self._reply = folder / "reply.json"
        self._raw_reply = folder / "reply.raw"
        self._process = subprocess.Popen(
            [sys.executable, "-c", _SERVICE, str(self._log), str(self._reply), str(self._raw_reply)],
            stdout=subprocess.PIPE, text=True)
        self.address = f"127.0.0.1:{int(self._process.stdout.readline())}"

    def requests(self):
        return [json.loads(line) for line in self._log.read_text().splitlines()]

    def reply(self, document, nest=None):
        replies = json.loads(self._reply.read_text()) if self._reply.exists() else {}
        replies["*" if nest is None else str(nest)] = document
        self._reply.write_text(json.dumps(replies))

    def reply_text(self, text):
        """Makes the service answer every nest with this text as it stands, which need not be
        JSON that Python could read back (nested deeper than its recursion allows)."""
        self._raw_reply.write_text(text)

    def stop(self):
        self._process.kill()
        self._process.wait(10)


def function_reply(document, speedup=2):
    """The reply that hands back a function, given as its JSON document."""
    document = dict(document, metadata={})
    return {"velk_result": {"velk": document}, "metadata": {"speedup": speedup}}
