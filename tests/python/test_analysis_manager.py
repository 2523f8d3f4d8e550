"""AnalysisManager, its analysis handles and Replayer: what Python may hold and drop in any
order, and replays applied to the function a builder is building."""

import gc
import json

import numpy as np
import pytest

import _velk
from _velk import Double, Int64
from velk_kernels import Kernel, pointer, scalar

GETTERS = {
    "arguments_analysis": "<ArgumentsAnalysis>",
    "assumptions_analysis": "<AssumptionsAnalysis>",
    "control_flow_analysis": "<ControlFlowAnalysis>",
    "dominance_analysis": "<DominanceAnalysis>",
    "escape_analysis": "<EscapeAnalysis>",
    "flop_analysis": "<FlopAnalysis>",
    "loop_analysis": "<LoopAnalysis>",
    "scope_analysis": "<ScopeAnalysis>",
    "type_analysis": "<TypeAnalysis>",
    "users": "<Users>",
}


def builder(loops=("i",)):
    """for v < n: A(v) = A(v) + B(v), once per name in loops."""
    b = _velk.StructuredVELKBuilder("scaled")
    for name in "AB":
        b.add_container(name, pointer(Double), True)
    b.add_container("n", scalar(Int64), True)
    for var in loops:
        add_loop(b, var)
    return b


def add_loop(b, var):
    if not b.exists(var):
        b.add_container(var, scalar(Int64))
    b.begin_for(var, "0", "n", "1")
    b.add_assignment(f"A({var})", f"A({var}) + B({var})")
    b.end_for()


def loops_of(function, tmp_path):
    """Induction variable to element id of every for loop of the function."""
    folder = tmp_path / "dumped"
    function.dump(str(folder))
    found = {}

    def walk(node):
        if isinstance(node, dict):
            if node.get("type") == "for":
                found[node["indvar"]] = node["element_id"]
            for value in node.values():
                walk(value)
        elif isinstance(node, list):
            for value in node:
                walk(value)

    walk(json.loads((folder / f"{function.name}.json").read_text())["root"])
    return found


def tiling(loop_id, tile_size):
    return {"transformation_type": "LoopTiling",
            "subgraph": {"0": {"element_id": loop_id, "type": "for"}},
            "parameters": {"tile_size": tile_size}}


def replay(b, manager, sequence):
    return _velk.Replayer().apply(b, manager, json.dumps(sequence))


def test_repr_texts():
    b = builder()
    manager = _velk.AnalysisManager(b)
    assert repr(manager) == "<AnalysisManager>"
    assert repr(_velk.Replayer()) == "<Replayer>"
    for getter, text in GETTERS.items():
        assert repr(getattr(manager, getter)()) == text
    assert repr(_velk.AnalysisManager(builder().move()).loop_analysis()) == "<LoopAnalysis>"


def test_a_handle_is_one_object_and_keeps_what_it_needs():
    b = builder()
    manager = _velk.AnalysisManager(b)
    users = manager.users()
    assert manager.users() is users
    del b, manager
    gc.collect()
    assert repr(users) == "<Users>"

    function_manager = _velk.AnalysisManager(builder().move())
    loops = function_manager.loop_analysis()
    del function_manager
    gc.collect()
    assert repr(loops) == "<LoopAnalysis>"


def test_invalidate_all_leaves_held_handles_valid():
    manager = _velk.AnalysisManager(builder())
    users = manager.users()
    manager.invalidate_all()
    assert repr(users) == "<Users>"
    fresh = manager.users()
    assert fresh is not users
    assert manager.users() is fresh


def test_a_builder_that_moved_its_function_is_refused():
    b = builder()
    manager = _velk.AnalysisManager(b)
    loops = manager.loop_analysis()
    function = b.move()
    del function
    gc.collect()
    for getter in GETTERS:
        with pytest.raises(RuntimeError, match="already moved"):
            getattr(manager, getter)()
    with pytest.raises(RuntimeError, match="already moved"):
        replay(b, manager, [])
    with pytest.raises(RuntimeError, match="already moved"):
        _velk.AnalysisManager(b)
    manager.invalidate_all()
    assert repr(loops) == "<LoopAnalysis>"


def test_a_replay_is_refused_before_the_text_is_read():
    b = builder()
    for other in (_velk.AnalysisManager(builder()), _velk.AnalysisManager(builder().move())):
        with pytest.raises(RuntimeError, match="^Replayer: the analysis manager was not made "
                                               "over the builder's function$"):
            _velk.Replayer().apply(b, other, "not json")

    manager = _velk.AnalysisManager(b)
    b.begin_if("n > 2")
    with pytest.raises(RuntimeError, match="^Replayer: the builder has an open if, else, "
                                           "while or for region$"):
        _velk.Replayer().apply(b, manager, "not json")
    b.end_if()
    with pytest.raises(RuntimeError):
        _velk.Replayer().apply(b, manager, "not json")
    with pytest.raises(TypeError):
        _velk.Replayer().apply(b.move(), manager, "[]")


def test_replay_cases(tmp_path):
    twin_ids = loops_of(builder().move(), tmp_path / "twin")
    b = builder()
    manager = _velk.AnalysisManager(b)
    assert _velk.Replayer().apply(b, manager, "[]") is None
    with pytest.raises(RuntimeError, match=r"^Transformation data must be an array\.$"):
        _velk.Replayer().apply(b, manager, "{}")
    # The JSON parser stops at a NUL byte as at the end of the text: what follows would be lost.
    with pytest.raises(RuntimeError, match="^JSON: text holds a NUL byte at offset 2$"):
        _velk.Replayer().apply(b, manager, "[]\0" + json.dumps([tiling(twin_ids["i"], 4)]))
    with pytest.raises(RuntimeError, match="^Unknown transformation: Tiling$"):
        replay(b, manager, [dict(tiling(twin_ids["i"], 4), transformation_type="Tiling")])
    with pytest.raises(RuntimeError, match=r"^Transformation LoopTiling cannot be applied\.$"):
        replay(b, manager, [tiling(twin_ids["i"], 4), tiling(twin_ids["i"], 1)])
    # The first tiling stays applied.
    assert sorted(loops_of(b.move(), tmp_path / "replayed")) == ["i", "i_tile0"]


def test_a_replay_after_an_edit_sees_the_edited_function(tmp_path):
    twin = builder()
    add_loop(twin, "j")
    j_id = loops_of(twin.move(), tmp_path / "twin")["j"]

    b = builder()
    manager = _velk.AnalysisManager(b)
    loops = manager.loop_analysis()
    manager.scope_analysis(), manager.users()  # what a tiling consults
    add_loop(b, "j")
    replay(b, manager, [tiling(j_id, 4)])
    assert manager.loop_analysis() is not loops
    assert sorted(loops_of(b.move(), tmp_path / "replayed")) == ["i", "j", "j_tile0"]


def replay_through_another_manager(b, tmp_path):
    loop_id = loops_of(builder().move(), tmp_path / "twin")["i"]
    replay(b, _velk.AnalysisManager(b), [tiling(loop_id, 4)])


# Each way Python changes a function between two getter calls: (made over the builder,
# the change).
EDITS = {
    "builder calls": (True, lambda b, tmp_path: add_loop(b, "j")),
    "replay": (True, replay_through_another_manager),
    "expand": (False, lambda f, tmp_path: f.expand()),
    "simplify": (False, lambda f, tmp_path: f.simplify()),
    "normalize": (False, lambda f, tmp_path: f.normalize()),
    "schedule": (False, lambda f, tmp_path: f.schedule("openmp", "")),
    "_compile": (False, lambda f, tmp_path: f._compile(str(tmp_path / "compiled"), "sequential")),
}
# What most analyses build on: read before the change, they must not be used after it.
READ_BEFORE = ("users", "scope_analysis", "loop_analysis")


@pytest.mark.parametrize("edit", EDITS)
def test_no_getter_hands_out_an_analysis_from_before_a_change(edit, tmp_path):
    over_builder, change = EDITS[edit]
    subject = builder(("i", "k")) if over_builder else builder(("i", "k")).move()
    manager = _velk.AnalysisManager(subject)
    before = {getter: getattr(manager, getter)() for getter in READ_BEFORE}
    change(subject, tmp_path)
    # Those not read before the change come first: they build on the ones that were.
    for getter in sorted(GETTERS, key=lambda g: g in READ_BEFORE):
        handle = getattr(manager, getter)()
        assert handle is not before.get(getter)
        assert getattr(manager, getter)() is handle


@pytest.fixture(scope="module")
def scaled_kernels(tmp_path_factory):
    """The same function compiled as built and with its loop tiled by a replay."""
    folder = tmp_path_factory.mktemp("replayed_kernels")
    i_id = loops_of(builder().move(), folder / "ids")["i"]
    plain = builder().move()

    b = builder()
    replay(b, _velk.AnalysisManager(b), [tiling(i_id, 4)])
    tiled = b.move()
    structures = (sorted(loops_of(plain, folder / "plain")),
                  sorted(loops_of(tiled, folder / "tiled")))
    return (Kernel(plain, folder / "plain_kernel"), Kernel(tiled, folder / "tiled_kernel"),
            structures)


@pytest.mark.parametrize("n", [0, 1, 4, 13])
def test_a_replayed_tiling_keeps_the_results(scaled_kernels, n):
    plain, tiled, structures = scaled_kernels
    assert structures == (["i"], ["i", "i_tile0"])
    rng = np.random.default_rng(n)
    a0, b0 = rng.standard_normal(16), rng.standard_normal(16)
    results = []
    for kernel in (plain, tiled):
        a, b = a0.copy(), b0.copy()
        kernel(a, b, n)
        results.append(a)
        np.testing.assert_array_equal(b, b0)
    expected = a0.copy()
    expected[:n] = a0[:n] + b0[:n]
    np.testing.assert_array_equal(results[0], results[1])
    np.testing.assert_array_equal(results[1], expected)


def split_nests(count):
    """for i: { for j: A(i*n + j) += 1; for k: B(i*n + k) += 1 }, count times over the same i,
    j and k, as a front end writes them."""
    b = _velk.StructuredVELKBuilder("split")
    for name in "AB":
        b.add_container(name, pointer(Double), True)
    b.add_container("n", scalar(Int64), True)
    for var in "ijk":
        b.add_container(var, scalar(Int64))
    for _ in range(count):
        b.begin_for("i", "0", "n", "1")
        for array, var in (("A", "j"), ("B", "k")):
            b.begin_for(var, "0", "n", "1")
            b.add_assignment(f"{array}(i*n + {var})", f"{array}(i*n + {var}) + 1.0")
            b.end_for()
        b.end_for()
    return b


def nests_of(function, folder):
    """(type, indvar, id, loops it holds) of each loop of the root, in order."""
    function.dump(str(folder))
    root = json.loads((folder / f"{function.name}.json").read_text())["root"]

    def nest(node):
        held = [child for child in node["root"]["children"] if child["type"] in ("for", "map")]
        return node["type"], node["indvar"], node["element_id"], [nest(child) for child in held]

    return [nest(child) for child in root["children"] if child["type"] in ("for", "map")]


def loop_entry(kind, *loops):
    return {"transformation_type": kind,
            "subgraph": {str(k): {"element_id": loop[2], "type": loop[0]} for k, loop in enumerate(loops)}}


# Other nests setting j and k before they read them take no value from this one: each nest's
# first loop is split off, and the split-off map then swapped with its loop, in one replay.
def test_nests_reusing_loop_variables_are_split_and_interchanged(tmp_path):
    splits = [loop_entry("LoopDistribute", nest) for nest in nests_of(split_nests(2).move(), tmp_path / "a")]
    twin = split_nests(2)
    replay(twin, _velk.AnalysisManager(twin), splits)
    maps = [nest for nest in nests_of(twin.move(), tmp_path / "b") if nest[0] == "map"]
    assert len(maps) == 2
    swaps = [loop_entry("LoopInterchange", nest, nest[3][0]) for nest in maps]

    b = split_nests(2)
    replay(b, _velk.AnalysisManager(b), splits + swaps)
    replayed = b.move()
    assert [(kind, var) for kind, var, _, _ in nests_of(replayed, tmp_path / "c")] == [
        ("for", "j"), ("for", "i"), ("for", "j"), ("for", "i")]
    kernels = [Kernel(split_nests(2).move(), tmp_path / "plain"), Kernel(replayed, tmp_path / "done")]
    n = 5
    rng = np.random.default_rng(0)
    a0, b0 = rng.standard_normal(n * n), rng.standard_normal(n * n)
    results = []
    for kernel in kernels:
        a, b = a0.copy(), b0.copy()
        kernel(a, b, n)
        results.append((a, b))
    np.testing.assert_array_equal(results[0][0], a0 + 2)
    np.testing.assert_array_equal(results[1][0], results[0][0])
    np.testing.assert_array_equal(results[1][1], results[0][1])
