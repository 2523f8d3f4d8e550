"""The classic dense linear-algebra and stencil kernels, written as a Python front end emits them
(bench/loop_frontend.py: loop variables `i`, `j`, `k` and temporaries shared by every nest,
triangular bounds, time loops around stencils). Each `build` returns the function; each `data`
returns the arguments in order (NumPy arrays of doubles, sizes, scalars) for one mid-size call.
"""

import numpy as np

from loop_frontend import Frontend


def gemm():
    f = Frontend("gemm", ["C", "A", "B"], ["n"], ["alpha", "beta"])
    with f.loop("i", "0", "n"):
        with f.loop("j", "0", "n"):
            f.let("C[i*n + j]", "C[i*n + j] * beta")
        with f.loop("k", "0", "n"):
            with f.loop("j", "0", "n"):
                f.let("C[i*n + j]", "C[i*n + j] + alpha * A[i*n + k] * B[k*n + j]")
    return f.move()


def two_mm():
    f = Frontend("two_mm", ["D", "T", "A", "B", "C"], ["n"], ["alpha", "beta"])
    with f.loop("i", "0", "n"):
        with f.loop("j", "0", "n"):
            f.let("T[i*n + j]", "0.0")
            with f.loop("k", "0", "n"):
                f.let("T[i*n + j]", "T[i*n + j] + alpha * A[i*n + k] * B[k*n + j]")
    with f.loop("i", "0", "n"):
        with f.loop("j", "0", "n"):
            f.let("D[i*n + j]", "D[i*n + j] * beta")
            with f.loop("k", "0", "n"):
                f.let("D[i*n + j]", "D[i*n + j] + T[i*n + k] * C[k*n + j]")
    return f.move()


def atax():
    f = Frontend("atax", ["A", "x", "y", "tmp"], ["n"])
    with f.loop("i", "0", "n"):
        f.let("y[i]", "0.0")
    with f.loop("i", "0", "n"):
        f.let("tmp[i]", "0.0")
        with f.loop("j", "0", "n"):
            f.let("tmp[i]", "tmp[i] + A[i*n + j] * x[j]")
        with f.loop("j", "0", "n"):
            f.let("y[j]", "y[j] + A[i*n + j] * tmp[i]")
    return f.move()


def bicg():
    f = Frontend("bicg", ["A", "s", "q", "p", "r"], ["n"])
    with f.loop("i", "0", "n"):
        f.let("s[i]", "0.0")
    with f.loop("i", "0", "n"):
        f.let("q[i]", "0.0")
        with f.loop("j", "0", "n"):
            f.let("s[j]", "s[j] + r[i] * A[i*n + j]")
            f.let("q[i]", "q[i] + A[i*n + j] * p[j]")
    return f.move()


def mvt():
    f = Frontend("mvt", ["A", "x1", "x2", "y1", "y2"], ["n"])
    with f.loop("i", "0", "n"):
        with f.loop("j", "0", "n"):
            f.let("x1[i]", "x1[i] + A[i*n + j] * y1[j]")
    with f.loop("i", "0", "n"):
        with f.loop("j", "0", "n"):
            f.let("x2[i]", "x2[i] + A[j*n + i] * y2[j]")
    return f.move()


def gesummv():
    f = Frontend("gesummv", ["A", "B", "tmp", "x", "y"], ["n"], ["alpha", "beta"])
    with f.loop("i", "0", "n"):
        f.let("tmp[i]", "0.0")
        f.let("y[i]", "0.0")
        with f.loop("j", "0", "n"):
            f.let("tmp[i]", "A[i*n + j] * x[j] + tmp[i]")
            f.let("y[i]", "B[i*n + j] * x[j] + y[i]")
        f.let("y[i]", "alpha * tmp[i] + beta * y[i]")
    return f.move()


def gemver():
    f = Frontend("gemver", ["A", "u1", "v1", "u2", "v2", "w", "x", "y", "z"], ["n"],
                 ["alpha", "beta"])
    with f.loop("i", "0", "n"):
        with f.loop("j", "0", "n"):
            f.let("A[i*n + j]", "A[i*n + j] + u1[i] * v1[j] + u2[i] * v2[j]")
    with f.loop("i", "0", "n"):
        with f.loop("j", "0", "n"):
            f.let("x[i]", "x[i] + beta * A[j*n + i] * y[j]")
    with f.loop("i", "0", "n"):
        f.let("x[i]", "x[i] + z[i]")
    with f.loop("i", "0", "n"):
        with f.loop("j", "0", "n"):
            f.let("w[i]", "w[i] + alpha * A[i*n + j] * x[j]")
    return f.move()


def syrk():
    f = Frontend("syrk", ["C", "A"], ["n", "m"], ["alpha", "beta"])
    with f.loop("i", "0", "n"):
        with f.loop("j", "0", "i + 1"):
            f.let("C[i*n + j]", "C[i*n + j] * beta")
        with f.loop("k", "0", "m"):
            with f.loop("j", "0", "i + 1"):
                f.let("C[i*n + j]", "C[i*n + j] + alpha * A[i*m + k] * A[j*m + k]")
    return f.move()


def trmm():
    f = Frontend("trmm", ["A", "B"], ["m", "n"], ["alpha"])
    with f.loop("i", "0", "m"):
        with f.loop("j", "0", "n"):
            with f.loop("k", "i + 1", "m"):
                f.let("B[i*n + j]", "B[i*n + j] + A[k*m + i] * B[k*n + j]")
            f.let("B[i*n + j]", "alpha * B[i*n + j]")
    return f.move()


def trisolv():
    f = Frontend("trisolv", ["L", "x", "b"], ["n"])
    with f.loop("i", "0", "n"):
        f.let("x[i]", "b[i]")
        with f.loop("j", "0", "i"):
            f.let("x[i]", "x[i] - L[i*n + j] * x[j]")
        f.let("x[i]", "x[i] / L[i*n + i]")
    return f.move()


def lu():
    f = Frontend("lu", ["A"], ["n"])
    with f.loop("i", "0", "n"):
        with f.loop("j", "0", "i"):
            with f.loop("k", "0", "j"):
                f.let("A[i*n + j]", "A[i*n + j] - A[i*n + k] * A[k*n + j]")
            f.let("A[i*n + j]", "A[i*n + j] / A[j*n + j]")
        with f.loop("j", "i", "n"):
            with f.loop("k", "0", "i"):
                f.let("A[i*n + j]", "A[i*n + j] - A[i*n + k] * A[k*n + j]")
    return f.move()


def cholesky():
    f = Frontend("cholesky", ["A"], ["n"])
    with f.loop("i", "0", "n"):
        with f.loop("j", "0", "i"):
            with f.loop("k", "0", "j"):
                f.let("A[i*n + j]", "A[i*n + j] - A[i*n + k] * A[j*n + k]")
            f.let("A[i*n + j]", "A[i*n + j] / A[j*n + j]")
        with f.loop("k", "0", "i"):
            f.let("A[i*n + i]", "A[i*n + i] - A[i*n + k] * A[i*n + k]")
        f.let("A[i*n + i]", "sqrt(A[i*n + i])")
    return f.move()


def durbin():
    f = Frontend("durbin", ["r", "y", "z"], ["n"], locals_=["alpha", "beta", "total"])
    f.let("y[0]", "-r[0]")
    f.let("beta", "1.0")
    f.let("alpha", "-r[0]")
    with f.loop("k", "1", "n"):
        f.let("beta", "(1.0 - alpha * alpha) * beta")
        f.let("total", "0.0")
        with f.loop("i", "0", "k"):
            f.let("total", "total + r[k - i - 1] * y[i]")
        f.let("alpha", "-(r[k] + total) / beta")
        with f.loop("i", "0", "k"):
            f.let("z[i]", "y[i] + alpha * y[k - i - 1]")
        with f.loop("i", "0", "k"):
            f.let("y[i]", "z[i]")
        f.let("y[k]", "alpha")
    return f.move()


def correlation():
    f = Frontend("correlation", ["data", "corr", "mean", "stddev"], ["n", "m"], ["float_n"])
    with f.loop("j", "0", "m"):
        f.let("mean[j]", "0.0")
        with f.loop("i", "0", "n"):
            f.let("mean[j]", "mean[j] + data[i*m + j]")
        f.let("mean[j]", "mean[j] / float_n")
    with f.loop("j", "0", "m"):
        f.let("stddev[j]", "0.0")
        with f.loop("i", "0", "n"):
            f.let("stddev[j]", "stddev[j] + (data[i*m + j] - mean[j]) * (data[i*m + j] - mean[j])")
        f.let("stddev[j]", "fmax(sqrt(stddev[j] / float_n), 0.1)")
    with f.loop("i", "0", "n"):
        with f.loop("j", "0", "m"):
            f.let("data[i*m + j]", "(data[i*m + j] - mean[j]) / (sqrt(float_n) * stddev[j])")
    with f.loop("i", "0", "m - 1"):
        f.let("corr[i*m + i]", "1.0")
        with f.loop("j", "i + 1", "m"):
            f.let("corr[i*m + j]", "0.0")
            with f.loop("k", "0", "n"):
                f.let("corr[i*m + j]", "corr[i*m + j] + data[k*m + i] * data[k*m + j]")
            f.let("corr[j*m + i]", "corr[i*m + j]")
    f.let("corr[(m - 1)*m + m - 1]", "1.0")
    return f.move()


def jacobi_2d():
    f = Frontend("jacobi_2d", ["A", "B"], ["n", "tsteps"])
    with f.loop("t", "0", "tsteps"):
        with f.loop("i", "1", "n - 1"):
            with f.loop("j", "1", "n - 1"):
                f.let("B[i*n + j]", "0.2 * (A[i*n + j] + A[i*n + j - 1] + A[i*n + j + 1]"
                                    " + A[(i + 1)*n + j] + A[(i - 1)*n + j])")
        with f.loop("i", "1", "n - 1"):
            with f.loop("j", "1", "n - 1"):
                f.let("A[i*n + j]", "0.2 * (B[i*n + j] + B[i*n + j - 1] + B[i*n + j + 1]"
                                    " + B[(i + 1)*n + j] + B[(i - 1)*n + j])")
    return f.move()


def seidel_2d():
    f = Frontend("seidel_2d", ["A"], ["n", "tsteps"])
    with f.loop("t", "0", "tsteps"):
        with f.loop("i", "1", "n - 1"):
            with f.loop("j", "1", "n - 1"):
                f.let("A[i*n + j]", "(A[(i - 1)*n + j - 1] + A[(i - 1)*n + j] + A[(i - 1)*n + j + 1]"
                                    " + A[i*n + j - 1] + A[i*n + j] + A[i*n + j + 1]"
                                    " + A[(i + 1)*n + j - 1] + A[(i + 1)*n + j]"
                                    " + A[(i + 1)*n + j + 1]) / 9.0")
    return f.move()


def heat_3d():
    f = Frontend("heat_3d", ["A", "B"], ["n", "tsteps"])

    def sweep(dst, src):
        with f.loop("i", "1", "n - 1"):
            with f.loop("j", "1", "n - 1"):
                with f.loop("k", "1", "n - 1"):
                    c = "(i*n + j)*n + k"
                    f.let(f"{dst}[{c}]",
                          f"0.125 * ({src}[((i + 1)*n + j)*n + k] - 2.0 * {src}[{c}]"
                          f" + {src}[((i - 1)*n + j)*n + k])"
                          f" + 0.125 * ({src}[(i*n + j + 1)*n + k] - 2.0 * {src}[{c}]"
                          f" + {src}[(i*n + j - 1)*n + k])"
                          f" + 0.125 * ({src}[{c} + 1] - 2.0 * {src}[{c}] + {src}[{c} - 1])"
                          f" + {src}[{c}]")

    with f.loop("t", "1", "tsteps + 1"):
        sweep("B", "A")
        sweep("A", "B")
    return f.move()


def fdtd_2d():
    f = Frontend("fdtd_2d", ["ex", "ey", "hz", "fict"], ["nx", "ny", "tmax"])
    with f.loop("t", "0", "tmax"):
        with f.loop("j", "0", "ny"):
            f.let("ey[j]", "fict[t]")
        with f.loop("i", "1", "nx"):
            with f.loop("j", "0", "ny"):
                f.let("ey[i*ny + j]", "ey[i*ny + j] - 0.5 * (hz[i*ny + j] - hz[(i - 1)*ny + j])")
        with f.loop("i", "0", "nx"):
            with f.loop("j", "1", "ny"):
                f.let("ex[i*ny + j]", "ex[i*ny + j] - 0.5 * (hz[i*ny + j] - hz[i*ny + j - 1])")
        with f.loop("i", "0", "nx - 1"):
            with f.loop("j", "0", "ny - 1"):
                f.let("hz[i*ny + j]", "hz[i*ny + j] - 0.7 * (ex[i*ny + j + 1] - ex[i*ny + j]"
                                      " + ey[(i + 1)*ny + j] - ey[i*ny + j])")
    return f.move()


def floyd_warshall():
    f = Frontend("floyd_warshall", ["path"], ["n"])
    with f.loop("k", "0", "n"):
        with f.loop("i", "0", "n"):
            with f.loop("j", "0", "n"):
                f.let("path[i*n + j]", "fmin(path[i*n + j], path[i*n + k] + path[k*n + j])")
    return f.move()


def nussinov():
    f = Frontend("nussinov", ["table", "w"], ["n"])
    with f.loop("i", "n - 1", "-1", "-1"):
        with f.loop("j", "i + 1", "n"):
            f.let("table[i*n + j]", "fmax(table[i*n + j], table[i*n + j - 1])")
            with f.when("i + 1 < n"):
                f.let("table[i*n + j]", "fmax(table[i*n + j], table[(i + 1)*n + j])")
                f.let("table[i*n + j]",
                      "fmax(table[i*n + j], table[(i + 1)*n + j - 1] + w[i*n + j])")
            with f.loop("k", "i + 1", "j"):
                f.let("table[i*n + j]",
                      "fmax(table[i*n + j], table[i*n + k] + table[(k + 1)*n + j])")
    return f.move()


# -- data ---------------------------------------------------------------------------------------

def _matrix(rng, rows, columns):
    return rng.random((rows, columns)).ravel()


def _spd(rng, n):
    b = rng.random((n, n))
    return (b @ b.T / n + np.eye(n)).ravel()


def _lower(rng, n):
    return (np.tril(rng.random((n, n))) / n + np.eye(n)).ravel()


def data(name, rng):
    """Arguments in the order of the kernel's arguments, sized for one mid-size call."""
    m = lambda *shape: _matrix(rng, *shape)
    v = lambda n: rng.random(n)
    z = lambda n: np.zeros(n)
    if name == "gemm":
        n = 700
        return [m(n, n), m(n, n), m(n, n), n, 1.5, 1.2]
    if name == "two_mm":
        n = 500
        return [m(n, n), z(n * n), m(n, n), m(n, n), m(n, n), n, 1.5, 1.2]
    if name == "atax":
        n = 4000
        return [m(n, n), v(n), z(n), z(n), n]
    if name == "bicg":
        n = 4000
        return [m(n, n), z(n), z(n), v(n), v(n), n]
    if name == "mvt":
        n = 4000
        return [m(n, n), v(n), v(n), v(n), v(n), n]
    if name == "gesummv":
        n = 3000
        return [m(n, n), m(n, n), z(n), v(n), z(n), n, 1.5, 1.2]
    if name == "gemver":
        n = 3000
        return [m(n, n), v(n), v(n), v(n), v(n), z(n), z(n), v(n), v(n), n, 1.5, 1.2]
    if name == "syrk":
        n, k = 800, 800
        return [m(n, n), m(n, k), n, k, 1.5, 1.2]
    if name == "trmm":
        rows, columns = 800, 800
        return [m(rows, rows), m(rows, columns), rows, columns, 1.5]
    if name == "trisolv":
        n = 4000
        return [_lower(rng, n), z(n), v(n), n]
    if name == "lu":
        n = 800
        return [_spd(rng, n), n]
    if name == "cholesky":
        n = 1000
        return [_spd(rng, n), n]
    if name == "durbin":
        n = 4000
        return [rng.random(n) / n, z(n), z(n), n]
    if name == "correlation":
        n, columns = 1000, 800
        return [m(n, columns), z(columns * columns), z(columns), z(columns), n, columns, float(n)]
    if name == "jacobi_2d":
        n, steps = 600, 150
        return [m(n, n), m(n, n), n, steps]
    if name == "seidel_2d":
        n, steps = 1000, 10
        return [m(n, n), n, steps]
    if name == "heat_3d":
        n, steps = 64, 150
        return [m(n * n, n), m(n * n, n), n, steps]
    if name == "fdtd_2d":
        nx, ny, steps = 500, 600, 100
        return [m(nx, ny), m(nx, ny), m(nx, ny), v(steps), nx, ny, steps]
    if name == "floyd_warshall":
        n = 500
        return [m(n, n) * 10, n]
    if name == "nussinov":
        n = 1000
        return [z(n * n), m(n, n), n]
    raise KeyError(name)


KERNELS = {kernel.__name__: kernel for kernel in (
    gemm, two_mm, atax, bicg, mvt, gesummv, gemver, syrk, trmm, trisolv, lu, cholesky, durbin,
    correlation, jacobi_2d, seidel_2d, heat_3d, fdtd_2d, floyd_warshall, nussinov)}
