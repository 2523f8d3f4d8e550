"""Loop nests as a front end writes them, through simplify() and schedule("openmp", category):
nests that share their loop variables and temporaries, triangular bounds and cubes get their
outer loop on threads and keep their results; a temporary read after its loop keeps the loop
sequential; a nest whose loops carry values is split and swapped until a map stands outside;
a map too small to pay for threads stays sequential, and one whose size is known only at run
time decides there."""

import json

import numpy as np
import pytest

import _velk
from velk_kernels import Kernel, dicts_in, pointer, scalar

Int64, Double = _velk.Int64, _velk.Double


def parallel_loops(function, folder):
    """The variables of the "CPU_PARALLEL" maps, in document order."""
    function.dump(str(folder))
    document = json.loads((folder / f"{function.name}.json").read_text())
    return [node["indvar"] for node in dicts_in(document["root"])
            if node.get("schedule_type", {}).get("value") == "CPU_PARALLEL"]


def builder(name, arrays, sizes=("n",), locals_=("i", "j", "k"), doubles=("s",)):
    b = _velk.StructuredVELKBuilder(name)
    for array in arrays:
        b.add_container(array, pointer(Double), True)
    for size in sizes:
        b.add_container(size, scalar(Int64), True)
    for local in locals_:
        b.add_container(local, scalar(Int64))
    for local in doubles:
        b.add_container(local, scalar(Double))
    return b


def scheduled(function, folder):
    function.simplify()
    function.schedule("openmp", "server")
    return parallel_loops(function, folder)


def scheduled_kernel(function, folder):
    """The function after simplify() and schedule("openmp"), compiled."""
    function.simplify()
    function.schedule("openmp", "server")
    return Kernel(function, folder)


def mvt():
    # Two matrix-vector products, both nests over i and j with the temporary s.
    b = builder("mvt", ["A", "x1", "x2", "y1", "y2"])
    for x, y, index in (("x1", "y1", "i*n + j"), ("x2", "y2", "j*n + i")):
        b.begin_for("i", "0", "n", "1")
        b.begin_for("j", "0", "n", "1")
        b.add_assignment("s", f"A({index}) * {y}(j)")
        b.add_assignment(f"{x}(i)", f"{x}(i) + s")
        b.end_for()
        b.end_for()
    return b.move()


def test_nests_sharing_names_both_run_on_threads(tmp_path):
    assert scheduled(mvt(), tmp_path / "doc") == ["i", "i"]
    kernel, plain = Kernel(mvt(), tmp_path / "out"), Kernel(mvt(), tmp_path / "plain")
    rng = np.random.default_rng(0)
    n = 301
    a, y1, y2 = rng.standard_normal(n * n), rng.standard_normal(n), rng.standard_normal(n)
    results = []
    for k in (kernel, plain):
        x1, x2 = np.ones(n), np.ones(n)
        k(a, x1, x2, y1, y2, n)
        results.append((x1, x2))
    matrix = a.reshape(n, n)
    np.testing.assert_allclose(results[0][0], 1 + matrix @ y1, rtol=1e-12)
    np.testing.assert_allclose(results[0][1], 1 + matrix.T @ y2, rtol=1e-12)
    for got, want in zip(results[0], results[1]):
        np.testing.assert_array_equal(got, want)


def triangle():
    # C[i, j] = C[i, j]*2 + A[i, j] below and on the diagonal: j < i + 1 <= n.
    b = builder("triangle", ["C", "A"], doubles=())
    b.begin_for("i", "0", "n", "1")
    b.begin_for("j", "0", "i + 1", "1")
    b.add_assignment("C(i*n + j)", "C(i*n + j) * 2.0")
    b.add_assignment("C(i*n + j)", "C(i*n + j) + A(i*n + j)")
    b.end_for()
    b.end_for()
    return b.move()


def cube():
    # B = A shifted by one plane, over the interior of an n x n x n cube.
    b = builder("cube", ["A", "B"], doubles=())
    b.begin_for("i", "1", "n - 1", "1")
    b.begin_for("j", "1", "n - 1", "1")
    b.begin_for("k", "1", "n - 1", "1")
    b.add_assignment("B((i*n + j)*n + k)", "A(((i - 1)*n + j)*n + k) * 0.5")
    b.end_for()
    b.end_for()
    b.end_for()
    return b.move()


def test_triangular_and_cube_nests_run_their_outer_loop_on_threads(tmp_path):
    assert scheduled(triangle(), tmp_path / "triangle") == ["i"]
    assert scheduled(cube(), tmp_path / "cube") == ["i"]
    rng = np.random.default_rng(1)
    n = 67
    kernel = scheduled_kernel(triangle(), tmp_path / "out")
    c, a = rng.standard_normal(n * n), rng.standard_normal(n * n)
    want = c.copy().reshape(n, n)
    lower = np.tril(np.ones((n, n), dtype=bool))
    want[lower] = want[lower] * 2 + a.reshape(n, n)[lower]
    kernel(c, a, n)
    np.testing.assert_array_equal(c.reshape(n, n), want)

    kernel = scheduled_kernel(cube(), tmp_path / "cube_out")
    a, b = rng.standard_normal(n ** 3), np.zeros(n ** 3)
    kernel(a, b, n)
    want = np.zeros((n, n, n))
    want[1:-1, 1:-1, 1:-1] = a.reshape(n, n, n)[:-2, 1:-1, 1:-1] * 0.5
    np.testing.assert_array_equal(b.reshape(n, n, n), want)


def test_temporary_read_after_the_loop_keeps_it_sequential(tmp_path):
    # y(i) = x(i) * 2 through s, and s (the last element's value) stored after the loop: the
    # loop shares s with a later nest, whose reads see the loop's last value first.
    b = builder("tail", ["x", "y", "z"], locals_=("i",))
    b.begin_for("i", "0", "n", "1")
    b.add_assignment("s", "x(i) * 2.0")
    b.add_assignment("y(i)", "s")
    b.end_for()
    b.begin_for("i", "0", "n", "1")
    b.add_assignment("z(i)", "s")
    b.add_assignment("s", "x(i) * 3.0")
    b.end_for()
    function = b.move()
    assert scheduled(function, tmp_path / "doc") == []
    kernel = Kernel(function, tmp_path / "out")
    x = np.arange(1.0, 1001.0)
    y, z = np.zeros_like(x), np.zeros_like(x)
    kernel(x, y, z, x.size)
    np.testing.assert_array_equal(y, 2 * x)
    np.testing.assert_array_equal(z, np.concatenate(([2 * x[-1]], 3 * x[:-1])))


def blocks(source):
    # Two nests, nest k writing block c + k of B: B(c*n*n + k*n*n + i*n + j) = source + k.
    b = builder("blocks", ["A", "B"], sizes=("n", "c"), doubles=())
    for k in range(2):
        b.begin_for("i", "0", "n", "1")
        b.begin_for("j", "0", "n", "1")
        b.add_assignment(f"B(c*n*n + {k}*n*n + i*n + j)", f"{source.format(k=k)} + {k}")
        b.end_for()
        b.end_for()
    return b.move()


@pytest.mark.parametrize("source, rows_apart", [
    # The block's offset takes nothing from the loops: each nest's rows are its own.
    ("A(i*n + j)", True),
    # Each row reads the row before it in the same block: the rows stay in order (the columns
    # may still run apart).
    ("B(c*n*n + {k}*n*n + (i - 1)*n + j)", False),
])
def test_nests_writing_blocks_at_a_shared_offset(tmp_path, source, rows_apart):
    assert scheduled(blocks(source), tmp_path / "doc").count("i") == (2 if rows_apart else 0)
    n, c = 9, 2
    a = np.arange(1.0, n * n + 1)
    # One row of room before B, which the first row of the second case reads.
    whole = np.zeros((c + 2) * n * n + n)
    scheduled_kernel(blocks(source), tmp_path / "out")(a, whole[n:], n, c)
    want = np.zeros_like(whole)
    for k in range(2):
        for i in range(n):
            row = n + (c + k) * n * n + i * n
            before = a[i * n:(i + 1) * n] if rows_apart else want[row - n:row]
            want[row:row + n] = before + k
    np.testing.assert_array_equal(whole, want)


def carried_then_free(other_nest):
    # for i: { for j: A(i*n + j) = A((i - 1)*n + j) + 1; for j: B(i*n + j) *= 2 }, and with
    # other_nest a later nest over i and j as well: the rows of A carry, those of B do not.
    b = builder("carried_then_free", ["A", "B", "C"], doubles=())
    b.begin_for("i", "1", "n", "1")
    for target, value in (("A(i*n + j)", "A((i - 1)*n + j) + 1"), ("B(i*n + j)", "B(i*n + j) * 2")):
        b.begin_for("j", "0", "n", "1")
        b.add_assignment(target, value)
        b.end_for()
    b.end_for()
    if other_nest:
        b.begin_for("i", "0", "n", "1")
        b.begin_for("j", "0", "n", "1")
        b.add_assignment("C(i*n + j)", "C(i*n + j) + 3")
        b.end_for()
        b.end_for()
    return b.move()


@pytest.mark.parametrize("other_nest", [False, True])
def test_a_nest_splits_its_free_rows_off_whether_other_nests_reuse_j(tmp_path, other_nest):
    # Scheduled as built, the split makes the rows of B a map of their own; j, reused by both
    # inner loops and by the other nest, is set by each loop before it is read.
    function = carried_then_free(other_nest)
    function.schedule("openmp", "server")
    assert parallel_loops(function, tmp_path / "doc").count("i") == (2 if other_nest else 1)
    n = 23
    rng = np.random.default_rng(5)
    a, b, c = rng.standard_normal(n * n), rng.standard_normal(n * n), rng.standard_normal(n * n)
    want_a, want_b, want_c = a.reshape(n, n).copy(), b.reshape(n, n).copy(), c.reshape(n, n).copy()
    for i in range(1, n):
        want_a[i] = want_a[i - 1] + 1
    want_b[1:] *= 2
    if other_nest:
        want_c += 3
    Kernel(function, tmp_path / "out")(a, b, c, n)
    np.testing.assert_array_equal(a, want_a.ravel())
    np.testing.assert_array_equal(b, want_b.ravel())
    np.testing.assert_array_equal(c, want_c.ravel())


def sums():
    # Row sums r = A 1 and column sums c = A^T 1 in one nest, as bicg writes them.
    b = builder("sums", ["A", "r", "c"], doubles=())
    b.begin_for("i", "0", "n", "1")
    b.add_assignment("r(i)", "0.0")
    b.begin_for("j", "0", "n", "1")
    b.add_assignment("c(j)", "c(j) + A(i*n + j)")
    b.add_assignment("r(i)", "r(i) + A(i*n + j)")
    b.end_for()
    b.end_for()
    return b.move()


def upper_sums():
    # B[i, j] += the B[k, j] below it, for every column: rows depend on later rows of their
    # own column only.
    b = builder("upper_sums", ["B"], doubles=())
    b.begin_for("i", "0", "n", "1")
    b.begin_for("j", "0", "n", "1")
    b.begin_for("k", "i + 1", "n", "1")
    b.add_assignment("B(i*n + j)", "B(i*n + j) + B(k*n + j)")
    b.end_for()
    b.end_for()
    b.end_for()
    return b.move()


def test_nests_split_and_swap_to_put_a_map_outside(tmp_path):
    # The column sums' piece runs its Map over tiles of columns outside the rows.
    assert scheduled(sums(), tmp_path / "sums") == ["i", "j_tile0", "i"]
    assert scheduled(upper_sums(), tmp_path / "upper") == ["j"]
    rng = np.random.default_rng(2)
    n = 700
    kernel = scheduled_kernel(sums(), tmp_path / "sums_out")
    a = rng.integers(-9, 10, n * n).astype(float)
    r, c = np.full(n, 5.0), np.zeros(n)
    kernel(a, r, c, n)
    np.testing.assert_array_equal(r, a.reshape(n, n).sum(axis=1))
    np.testing.assert_array_equal(c, a.reshape(n, n).sum(axis=0))

    n = 101
    kernel = scheduled_kernel(upper_sums(), tmp_path / "upper_out")
    b = rng.integers(-9, 10, n * n).astype(float)
    want = b.reshape(n, n).copy()
    for i in range(n):
        want[i] += want[i + 1:].sum(axis=0)
    kernel(b, n)
    np.testing.assert_array_equal(b.reshape(n, n), want)


def copy(name, bound):
    b = builder(name, ["x", "y"], sizes=("n",) if bound == "n" else (), locals_=("i",), doubles=())
    b.begin_for("i", "0", bound, "1")
    b.add_assignment("y(i)", "x(i)")
    b.end_for()
    return b.move()


def test_small_maps_stay_sequential_and_run_time_sizes_decide_there(tmp_path):
    assert scheduled(copy("small", "100"), tmp_path / "small") == []
    assert scheduled(copy("large", "2000000"), tmp_path / "large") == ["i"]
    function = copy("sized", "n")
    assert scheduled(function, tmp_path / "sized") == ["i"]
    kernel = Kernel(function, tmp_path / "out")
    assert "if((n) >= " in (tmp_path / "out" / "sized.cpp").read_text()
    for n in (0, 5, 1 << 21):
        x, y = np.arange(float(n)), np.zeros(n)
        kernel(x, y, n)
        np.testing.assert_array_equal(y, x)


def pointer_copy(name, branch):
    # Row i is half of row i - 1, written through P, which points into E when m > 2 (or always).
    b = builder(name, ["E", "D"], sizes=("n", "m"), locals_=("i", "j"), doubles=())
    b.add_container("P", pointer(Double))
    if branch:
        b.begin_if("m > 2")
        b.add_assignment("P", "E")
        b.begin_else()
        b.add_assignment("P", "D")
        b.end_if()
    else:
        b.add_assignment("P", "E")
    b.begin_for("i", "1", "n", "1")
    b.begin_for("j", "0", "n", "1")
    b.add_assignment("P(i*n + j)", "E((i - 1)*n + j) * 0.5")
    b.end_for()
    b.end_for()
    return b.move()


@pytest.mark.parametrize("branch", [True, False], ids=["under an if", "unconditional"])
@pytest.mark.parametrize("before", ["simplify", "normalize", None])
def test_a_loop_carried_through_a_pointer_copy_stays_sequential(tmp_path, branch, before):
    function = pointer_copy("rows", branch)
    if before is not None:
        getattr(function, before)()
    function.schedule("openmp", "server")
    assert "i" not in parallel_loops(function, tmp_path / "doc")
    kernel = Kernel(function, tmp_path / "out")
    n = 600
    e, d = np.random.default_rng(3).standard_normal(n * n), np.zeros(n * n)
    want = e.reshape(n, n).copy()
    for i in range(1, n):
        want[i] = want[i - 1] * 0.5
    kernel(e, d, n, 3)
    np.testing.assert_array_equal(e.reshape(n, n), want)
    np.testing.assert_array_equal(d, 0)
