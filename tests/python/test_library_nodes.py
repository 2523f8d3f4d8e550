"""Built-in library nodes end to end: the memory operations of the builder compiled, run and
checked against NumPy; calls, invokes and frees, which only documents create, added to a
dumped document, loaded, compiled and run."""

import ctypes
import json

import numpy as np
import pytest

import _velk
from velk_kernels import Kernel, pointer, scalar

Int64, Double, UInt8, Bool = _velk.Int64, _velk.Double, _velk.UInt8, _velk.Bool

_libc = ctypes.CDLL(None)
_libc.free.argtypes = [ctypes.c_void_p]


def _connect(b, block, node, outputs=(), inputs=()):
    """Memlets from containers into the node's inputs and from its outputs into containers,
    each given as (connector, container)."""
    for connector, container in inputs:
        b.add_memlet(block, b.add_access(block, container), "void", node, connector)
    for connector, container in outputs:
        b.add_memlet(block, node, connector, b.add_access(block, container), "void")


def fill_and_copy():
    # tmp = malloc(8*n); memset(tmp, 0, 8*n); memcpy(tmp, x, 4*n); memset(bytes, v, n);
    # return tmp
    b = _velk.StructuredVELKBuilder("fill_and_copy", pointer(Double))
    b.add_container("x", pointer(Double), True)
    b.add_container("bytes", pointer(UInt8), True)
    b.add_container("n", scalar(Int64), True)
    b.add_container("v", scalar(Int64), True)
    b.add_container("tmp", pointer(Double))
    block = b.add_block()
    _connect(b, block, b.add_malloc(block, "8*n"), outputs=[("_ret", "tmp")])
    block = b.add_block()
    _connect(b, block, b.add_memset(block, "0", "8*n"), outputs=[("_ptr", "tmp")])
    block = b.add_block()
    _connect(b, block, b.add_memcpy(block, "4*n"), [("_dst", "tmp")], [("_src", "x")])
    block = b.add_block()
    _connect(b, block, b.add_memset(block, "v", "n"), outputs=[("_ptr", "bytes")])
    b.add_return("tmp")
    return b.move()


@pytest.mark.usefixtures("simplified_variants")
@pytest.mark.parametrize("n", [1, 6, 1000])
def test_malloc_memset_and_memcpy_compute_what_they_name(tmp_path, n):
    kernel = Kernel(fill_and_copy(), tmp_path)
    x = np.arange(1.0, n + 1.0)
    data = np.zeros(n, dtype=np.uint8)
    address = kernel(x, data, n, 171)
    try:
        block = np.ctypeslib.as_array((ctypes.c_double * n).from_address(address))
        half = n // 2
        np.testing.assert_array_equal(block[:half], x[:half])
        np.testing.assert_array_equal(block[half:], np.zeros(n - half))
        np.testing.assert_array_equal(data, np.full(n, 171, dtype=np.uint8))
    finally:
        _libc.free(address)


def test_memory_nodes_hold_their_sizes_and_get_no_memlets(tmp_path):
    b = _velk.StructuredVELKBuilder("f")
    b.add_container("n", scalar(Int64))
    block = b.add_block()
    b.add_malloc(block, "8*n")
    b.add_memset(block, "1 + 1", "n*4")
    b.add_memcpy(block, "2*(n + 1)")
    b.move().dump(str(tmp_path))
    dataflow = json.loads((tmp_path / "f.json").read_text())["root"]["children"][0]["dataflow"]
    assert dataflow["edges"] == []
    members = [{k: v for k, v in node.items() if k in ("code", "size", "value", "num", "count")}
               for node in dataflow["nodes"]]
    assert members == [
        {"code": "Malloc", "size": "8*n"},
        {"code": "Memset", "value": "2", "num": "4*n"},
        {"code": "Memcpy", "count": "2 + 2*n"},
    ]


class Document:
    """A dumped function to which library nodes, access nodes and memlets are added by hand,
    as a document from elsewhere would hold them."""

    def __init__(self, function, folder):
        function.dump(str(folder))
        self.doc = json.loads((folder / f"{function.name}.json").read_text())
        self.next_id = self.doc["element_counter"] + 1

    def _id(self):
        self.next_id += 1
        return self.next_id - 1

    def _dataflow(self, block):
        return self.doc["root"]["children"][block]["dataflow"]

    def add_external(self, name, return_type, params):
        containers = self.doc["containers"]
        template = containers[return_type]
        containers[name] = {
            "type": "function",
            "return_type": {k: template[k] for k in template},
            "params": [containers[p] for p in params],
            "is_var_arg": False,
            "storage_type": template["storage_type"],
            "initializer": "",
            "alignment": 0,
        }
        self.doc["externals"].append({"name": name, "linkage_type": 0})

    def node(self, block, members, loads=(), stores=()):
        """A library node; loads and stores are (connector, container, subset) triples."""
        node_id = self._id()
        node = {"type": "library_node", "element_id": node_id, "debug_info": {"has": False},
                "implementation_type": ""}
        node.update(members)
        self._dataflow(block)["nodes"].append(node)
        for connector, container, subset in loads:
            self._memlet(block, self._access(block, container), "void", node_id, connector,
                         container, subset)
        for connector, container, subset in stores:
            self._memlet(block, node_id, connector, self._access(block, container), "void",
                         container, subset)
        return node

    def _access(self, block, container):
        access_id = self._id()
        self._dataflow(block)["nodes"].append({"type": "access_node", "element_id": access_id,
                                               "debug_info": {"has": False}, "data": container})
        return access_id

    def _memlet(self, block, src, src_conn, dst, dst_conn, container, subset):
        self._dataflow(block)["edges"].append({
            "element_id": self._id(), "debug_info": {"has": False}, "src": src, "dst": dst,
            "src_conn": src_conn, "dst_conn": dst_conn, "subset": subset,
            "base_type": self.doc["containers"][container]})

    def text(self):
        # The counter stays at or above every id, as the reader requires.
        self.doc["element_counter"] = max(self.doc["element_counter"], self.next_id - 1)
        return json.dumps(self.doc)


def calls_document(folder):
    # y = x through a heap block that is freed; out[0] = hypot(a, b) by a direct call of the
    # C library; out[1] = callback(out[0]) by an indirect call; out[2] = callback(a) by an
    # invoke whose flag goes to flags[0].
    b = _velk.StructuredVELKBuilder("calls")
    for name in ("x", "y", "out"):
        b.add_container(name, pointer(Double), True)
    b.add_container("flags", pointer(Bool), True)
    b.add_container("n", scalar(Int64), True)
    b.add_container("a", scalar(Double), True)
    b.add_container("b", scalar(Double), True)
    b.add_container("callback", _velk.Pointer(), True)
    b.add_container("tmp", pointer(Double))
    block = b.add_block()
    _connect(b, block, b.add_malloc(block, "8*n"), outputs=[("_ret", "tmp")])
    block = b.add_block()
    _connect(b, block, b.add_memcpy(block, "8*n"), [("_dst", "tmp")], [("_src", "x")])
    block = b.add_block()
    _connect(b, block, b.add_memcpy(block, "8*n"), [("_dst", "y")], [("_src", "tmp")])
    for _ in range(4):
        b.add_block()

    doc = Document(b.move(), folder)
    doc.add_external("hypot", "a", ["a", "b"])
    doc.node(3, {"code": "Free"}, loads=[("_ptr", "tmp", [])], stores=[("_ptr", "tmp", [])])
    doc.node(4, {"code": "Call", "callee_name": "hypot", "outputs": ["_ret"],
                 "inputs": ["_in1", "_in2"]},
             loads=[("_in1", "a", []), ("_in2", "b", [])], stores=[("_ret", "out", ["0"])])
    doc.node(5, {"code": "Call", "callee_name": "callback", "outputs": ["_ret"],
                 "inputs": ["value"]},
             loads=[("value", "out", ["0"])], stores=[("_ret", "out", ["1"])])
    doc.node(6, {"code": "Invoke", "callee_name": "callback", "outputs": ["_ret", "_unwind"],
                 "inputs": ["value"]},
             loads=[("value", "a", [])],
             stores=[("_ret", "out", ["2"]), ("_unwind", "flags", ["0"])])
    return doc


CALLBACK = ctypes.CFUNCTYPE(ctypes.c_double, ctypes.c_double)


@pytest.mark.usefixtures("simplified_variants")
def test_calls_invokes_and_frees_from_a_document_compile_and_run(tmp_path):
    doc = calls_document(tmp_path / "built")
    function = _velk.StructuredVELK.parse(doc.text())
    function.validate()

    # The nodes survive being dumped and loaded again.
    function.dump(str(tmp_path / "again"))
    again = json.loads((tmp_path / "again" / "calls.json").read_text())
    codes = [node.get("code") for child in again["root"]["children"]
             for node in child["dataflow"]["nodes"] if node["type"] == "library_node"]
    assert codes == ["Malloc", "Memcpy", "Memcpy", "Free", "Call", "Call", "Invoke"]
    assert again["root"]["children"][6]["dataflow"]["nodes"][0]["outputs"] == ["_ret", "_unwind"]

    kernel = Kernel(_velk.StructuredVELK.parse(json.dumps(again)), tmp_path / "out")
    seen = []

    def plus_ten(value):
        seen.append(value)
        return value + 10.0

    callback = CALLBACK(plus_ten)
    x = np.linspace(-1.0, 1.0, 9)
    y = np.zeros_like(x)
    out = np.zeros(3)
    flags = np.ones(1, dtype=np.bool_)
    kernel(x, y, out, flags, x.size, 3.0, 4.0, ctypes.cast(callback, ctypes.c_void_p).value)
    np.testing.assert_array_equal(y, x)
    np.testing.assert_array_equal(out, [5.0, 15.0, 13.0])
    assert seen == [5.0, 3.0]
    assert not flags[0]


@pytest.mark.parametrize("change", [
    lambda node: node.update(inputs=['a = (system("touch PWNED"), 1), _in1', "_in2"]),
    lambda node: node.update(outputs=["_ret; system(\"touch PWNED\")"]),
    lambda node: node.update(callee_name="hypot(a, b); system"),
    lambda node: node.update(inputs=["int", "_in2"]),
])
def test_a_call_whose_names_carry_code_is_refused_before_any_file_is_written(tmp_path, change):
    doc = calls_document(tmp_path / "built")
    call = doc.doc["root"]["children"][4]["dataflow"]["nodes"][0]
    change(call)
    out = tmp_path / "out"
    with pytest.raises(RuntimeError):
        _velk.StructuredVELK.parse(doc.text())._compile(str(out), "sequential")
    assert not out.exists()
