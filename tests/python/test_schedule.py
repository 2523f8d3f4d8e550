"""schedule(): the "sequential" target cleans up symbols, dead data and dead control flow and
keeps what the function computes; the targets whose back ends are not built are refused. The
"openmp" target is tested with the OpenMP back end (test_openmp.py)."""

import json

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


@pytest.mark.parametrize("target", ["sequential", "openmp"])
def test_remote_tuning_is_refused_and_the_category_is_required(tmp_path, target):
    function = shifted_copy()
    before = _document(function, tmp_path / "before")
    for context in (_local_context(), _velk.VantorelTransfertuningRpcContext("t")):
        with pytest.raises(RuntimeError, match="^Remote tuning is not available in this build$"):
            function.schedule(target, "c", context)
    with pytest.raises(TypeError):
        function.schedule(target, "c", object())
    assert _document(function, tmp_path / "after") == before
    with pytest.raises(TypeError):
        function.schedule("sequential")
