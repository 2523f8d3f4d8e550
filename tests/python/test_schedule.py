"""schedule(): the "sequential" target cleans up symbols, dead data and dead control flow and
keeps what the function computes, after sending each loop nest to a tuning service when given
a context; the targets whose back ends are not built are refused. The "openmp" target is
tested with the OpenMP back end (test_openmp.py)."""

import json
import subprocess
import sys

import numpy as np
import pytest

import _velk
from velk_kernels import Kernel, pointer, scalar

Int64, Double = _velk.Int64, _velk.Double


def shifted_copy():
    # k = 2; m = k + n (a symbol the propagation replaces); t is written and never read;
    # for i < m - 2: y(i) = x(i) * 3
    b = _velk.StructuredVELKBuilder("shifted_copy")
    b.add_container("x", pointer(Double), True)
    b.add_container("y", pointer(Double), True)
    b.add_container("n", scalar(Int64), True)
    for name in ("i", "k", "m"):
        b.add_container(name, scalar(Int64))
    b.add_container("t", scalar(Double))
    b.add_transition("k", "2")
    b.add_transition("m", "k + n")
    b.add_assignment("t", "x(0) + 1.0")
    b.begin_for("i", "0", "m - k", "1")
    b.add_assignment("y(i)", "x(i) * 3")
    b.end_for()
    return b.move()


def _local_context():
    return _velk.SimpleRpcContext("http://127.0.0.1:9", "e", {})


def _document(function, folder):
    """The dumped function without the metadata, which names the folder."""
    function.dump(str(folder))
    document = json.loads((folder / f"{function.name}.json").read_text())
    del document["metadata"]
    return document


@pytest.mark.parametrize("n", [0, 1, 9])
def test_sequential_schedule_keeps_the_results(tmp_path, n):
    function = shifted_copy()
    before = _document(function, tmp_path / "before")
    function.schedule("sequential", "any")
    assert _document(function, tmp_path / "after") != before
    assert not function.exists("t")
    x, y = np.arange(16, dtype=np.float64), np.full(16, -1.0)
    Kernel(function, tmp_path / "kernel")(x, y, n)
    np.testing.assert_array_equal(y, np.where(np.arange(16) < n, 3 * x, -1.0))


@pytest.mark.parametrize("target", ["none", "gpu", "Sequential", ""])
def test_other_targets_change_nothing(tmp_path, target):
    function = shifted_copy()
    before = _document(function, tmp_path / "before")
    function.schedule(target, "c", remote_ctx=_local_context())
    assert _document(function, tmp_path / "after") == before


def test_back_ends_not_built_are_refused(tmp_path):
    function = shifted_copy()
    before = _document(function, tmp_path / "before")
    with pytest.raises(RuntimeError, match="^CUDA scheduling is not available in this build$"):
        function.schedule("cuda", "c")
    assert _document(function, tmp_path / "after") == before


# A tuning service on 127.0.0.1 that answers every nest with a tiling of it by 4 and appends
# each request body to a file, one per line. It runs in a process of its own: schedule holds
# the interpreter lock while it waits for the reply.
_TUNING_SERVICE = r"""
import http.server, json, sys

class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        body = self.rfile.read(int(self.headers["Content-Length"]))
        with open(sys.argv[1], "ab") as log:
            log.write(body + b"\n")
        nest = json.loads(body)["loop_info"]["element_id"]
        tiling = {"transformation_type": "LoopTiling",
                  "subgraph": {"0": {"element_id": nest, "type": "for"}},
                  "parameters": {"tile_size": 4}}
        reply = json.dumps({"local_replay": {"sequence": [tiling]},
                            "metadata": {"speedup": 1.5}}).encode()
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


@pytest.fixture
def tuning_server(monkeypatch, tmp_path):
    """Yields the service's host:port and a function returning the request bodies so far."""
    for name in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"):
        monkeypatch.delenv(name, raising=False)
    monkeypatch.setenv("NO_PROXY", "127.0.0.1")
    monkeypatch.setenv("no_proxy", "127.0.0.1")
    monkeypatch.setenv("VELK_RPC_TIMEOUT", "20")
    log = tmp_path / "requests.jsonl"
    log.touch()
    service = subprocess.Popen([sys.executable, "-c", _TUNING_SERVICE, str(log)],
                               stdout=subprocess.PIPE, text=True)
    try:
        port = int(service.stdout.readline())
        yield (f"127.0.0.1:{port}",
               lambda: [json.loads(line) for line in log.read_text().splitlines()])
    finally:
        service.kill()
        service.wait(10)


@pytest.mark.parametrize("target", ["sequential", "openmp"])
def test_remote_tuning_applies_the_reply_and_keeps_the_results(tmp_path, capfd, tuning_server,
                                                                target):
    address, requests = tuning_server
    function = shifted_copy()
    function.schedule(target, "c", _velk.SimpleRpcContext(f"http://user:secret@{address}", "quon", {}))
    captured = capfd.readouterr()
    lines = captured.out.splitlines()
    assert captured.err == ""
    assert lines == [
        f"Running RPC Loop Optimization for target: {target}, category: c on http://***@{address}/quon",
        "Applied RPC optimization sequence with speedup 1.5 and vector distance nan:"]
    assert [(r["target"], r["category"]) for r in requests()] == [(target, "c")]
    assert function.loop_report()["FOR"] == 2  # the tile loop and the tiled one
    x, y = np.arange(16, dtype=np.float64), np.full(16, -1.0)
    Kernel(function, tmp_path / "kernel", target)(x, y, 9)
    np.testing.assert_array_equal(y, np.where(np.arange(16) < 9, 3 * x, -1.0))


def test_remote_tuning_without_a_service_only_schedules(tmp_path, capfd, tuning_server):
    function, plain = shifted_copy(), shifted_copy()
    function.schedule("sequential", "c", _local_context())
    plain.schedule("sequential", "c")
    assert capfd.readouterr().out == (
        "Running RPC Loop Optimization for target: sequential, category: c on http://127.0.0.1:9/e\n")
    # The nest only moved into a sequence of its own, which the clean-up keeps.
    assert function.loop_report() == plain.loop_report()
    with pytest.raises(TypeError):
        function.schedule("sequential", "c", object())
    with pytest.raises(TypeError):
        function.schedule("sequential")
