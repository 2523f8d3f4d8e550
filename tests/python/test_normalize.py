"""normalize(): loop nests made perfect and reordered so that the innermost loop indexes the
last dimension, checked against NumPy after compiling."""

import json

import numpy as np
import pytest

import _velk
from _velk import Double, Int64
from velk_kernels import Kernel, pointer, scalar

ROW = 16  # G and H are pointers to rows of 16 doubles


def _walk(node, visit):
    if isinstance(node, dict):
        visit(node)
        for value in node.values():
            _walk(value, visit)
    elif isinstance(node, list):
        for value in node:
            _walk(value, visit)


def _as_maps_over_rows(function, tmp_path):
    """The function's for loops as sequential maps, and its accesses G(j) and H(j) as the
    two-dimensional G[j][i] and H[j][i] (the builder writes one index per access)."""
    folder = tmp_path / "before"
    function.dump(str(folder))
    document = json.loads((folder / f"{function.name}.json").read_text())
    row_type = json.loads(json.dumps(document["containers"]["G"]))
    row_type["pointee_type"] = {
        "type": "array",
        "alignment": 0,
        "initializer": "",
        "storage_type": row_type["storage_type"],
        "element_type": row_type["pointee_type"],
        "num_elements": str(ROW),
    }
    for name in ("G", "H"):
        document["containers"][name] = row_type

    def rewrite(node):
        if node.get("type") == "for":
            node["type"] = "map"
            node["schedule_type"] = {"value": "SEQUENTIAL", "properties": {}}
        if "subset" in node and node["subset"] == ["j"]:
            node["subset"] = ["j", "i"]
            node["base_type"] = row_type

    _walk(document["root"], rewrite)
    return _velk.StructuredVELK.parse(json.dumps(document))


def _loops(function, tmp_path, name):
    """(type, induction variable) of every loop in the dumped function, in document order."""
    folder = tmp_path / name
    function.dump(str(folder))
    found = []
    _walk(json.loads((folder / f"{function.name}.json").read_text())["root"],
          lambda node: found.append((node["type"], node["indvar"]))
          if node.get("type") in ("for", "map") else None)
    return found


def transposed_update(with_block):
    # for i < n: [A(i) = A(i) * 2;] for j < n: G(j) = G(j) + H(j)
    b = _velk.StructuredVELKBuilder("transposed_update")
    for name in ("G", "H", "A"):
        b.add_container(name, pointer(Double), True)
    b.add_container("n", scalar(Int64), True)
    for name in "ij":
        b.add_container(name, scalar(Int64))
    b.begin_for("i", "0", "n", "1")
    if with_block:
        b.add_assignment("A(i)", "A(i) * 2")
    b.begin_for("j", "0", "n", "1")
    b.add_assignment("G(j)", "G(j) + H(j)")
    b.end_for()
    b.end_for()
    return b.move()


def _check_against_numpy(function, tmp_path, n, with_block):
    rng = np.random.default_rng(11)
    g0, h0 = rng.standard_normal((ROW, ROW)), rng.standard_normal((ROW, ROW))
    a0 = rng.standard_normal(ROW)
    g, h, a = g0.copy(), h0.copy(), a0.copy()
    Kernel(function, tmp_path)(g, h, a, n)
    expected_g, expected_a = g0.copy(), a0.copy()
    expected_g[:n, :n] += h0[:n, :n]
    if with_block:
        expected_a[:n] *= 2
    np.testing.assert_array_equal(g, expected_g)
    np.testing.assert_array_equal(h, h0)
    np.testing.assert_array_equal(a, expected_a)


@pytest.mark.parametrize("with_block", [False, True])
@pytest.mark.parametrize("n", [0, 1, 13])
def test_normalize_puts_the_column_loop_innermost(tmp_path, with_block, n):
    function = _as_maps_over_rows(transposed_update(with_block), tmp_path)
    assert _loops(function, tmp_path, "maps") == [("map", "i"), ("map", "j")]

    function.normalize()
    loops = _loops(function, tmp_path, "normalized")
    if with_block:
        # The block leaves in a map of its own; the perfect nest is then reordered.
        assert loops == [("map", "i0"), ("map", "j"), ("map", "i")]
    else:
        assert loops == [("map", "j"), ("map", "i")]
    _check_against_numpy(function, tmp_path / "kernel", n, with_block)


@pytest.mark.usefixtures("simplified_variants")
def test_normalize_never_swaps_for_loops(tmp_path):
    # Only the block is split off (into a map); two fors are never interchanged.
    function = transposed_update(with_block=True)
    function.normalize()
    assert _loops(function, tmp_path, "after") == [("map", "i0"), ("for", "i"), ("for", "j")]
    g, h, a = np.ones(ROW), np.full(ROW, 2.0), np.arange(ROW, dtype=np.float64)
    Kernel(function, tmp_path / "kernel")(g, h, a, 5)
    np.testing.assert_array_equal(g[:5], 1 + 5 * 2.0)
    np.testing.assert_array_equal(a, np.where(np.arange(ROW) < 5, 2, 1) * np.arange(ROW))
