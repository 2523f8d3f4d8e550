"""SymPy side of bench/symbolic_core.cpp: the same index-expression workloads.

Prints one line per workload, "name seconds_per_operation". Usage: symbolic_core_sympy.py [reps]
"""
import sys
import time

import sympy


def best_of(runs, fn):
    # SymPy caches results; each run starts cold so that repeating a run does not time a lookup.
    best = float("inf")
    for _ in range(runs):
        sympy.core.cache.clear_cache()
        start = time.perf_counter()
        count = fn()
        best = min(best, (time.perf_counter() - start) / count)
    return best


def main():
    reps = int(sys.argv[1]) if len(sys.argv) > 1 else 1000
    i, j, k, N, M, L = sympy.symbols("i j k N M L")

    def construct():
        for r in range(reps):
            i * N * M + j * M + k + r
            (i + r) * L * M + (j - 1) * M + 2 * k
        return 2 * reps

    products = [(i + j + r) * (N + M + 1) * (k + 2) for r in range(reps)]

    def expand():
        for p in products:
            sympy.expand(p)
        return reps

    affine = [i * N * M + j * M + k + r for r in range(reps)]
    moves = {i: i + 1, j: 2 * j}

    def subs():
        for e in affine:
            e.subs(moves)
        return reps

    texts = []
    for r in range(reps):
        texts.append(f"i*N*M + j*M + k + {r}")
        texts.append(f"2*(i + {r})*M - j/(N + 1) + (k - 1)**2")

    names = {str(s): s for s in (i, j, k, N, M, L)}

    def parse():
        for t in texts:
            sympy.parse_expr(t, local_dict=names)
        return len(texts)

    printed = affine + [sympy.expand(p) for p in products[: reps // 4 + 1]]

    def print_():
        for e in printed:
            str(e)
        return len(printed)

    for name, fn in (("construct", construct), ("expand", expand), ("subs", subs),
                     ("parse", parse), ("print", print_)):
        print(name, best_of(3, fn), flush=True)


if __name__ == "__main__":
    main()
