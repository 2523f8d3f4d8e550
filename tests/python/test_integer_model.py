"""Integer expressions compute in 64-bit signed arithmetic whatever the width and signedness of
their symbols: generated code reads every integer symbol but an Int64 widened to long long, so
bounds, indices, sizes, transitions and library-node parameters over Int32 or unsigned
arguments give the mathematical value where C would have wrapped in 32 bits or turned a
negative difference into a huge unsigned one. A value stored into a narrower container is a
conversion: it wraps there, and the passes do not put the unwrapped value in its place.

The table runs each case on every road (as written, simplified, normalized, on OpenMP
threads, on Highway vectors, dumped and loaded). The property test builds random functions
over narrow symbols, compiles them with -fsanitize=undefined and runs them on random
arguments within their declared ranges: no undefined behaviour, and the values of C are
those of exact integers. VELK_INTEGER_MODEL_PROGRAMS sets how many (default 3)."""

import json
import os
import pathlib
import random
import subprocess
import sys

import numpy as np
import pytest

import _velk
from _velk import Double, Int8, Int16, Int32, Int64, UInt8, UInt16, UInt32, UInt64
from velk_kernels import Kernel, pointer, scalar, transformed

ROADS = ["as written", "simplify", "normalize", "openmp", "highway", "loaded"]

# n*m = 2^31 + 32768 with two Int32 arguments: an int product wraps to a negative number.
N, M = 65537, 32768
EXTENT = N * M // 65536  # 32768


def builder(name, *arguments, result=None):
    b = _velk.StructuredVELKBuilder(name, *([result] if result else []))
    for argument, kind in arguments:
        b.add_container(argument, kind, True)
    return b


def elementwise():
    b = builder("wide_elementwise", ("a", pointer(Double)), ("n", scalar(Int32)),
                ("m", scalar(Int32)))
    b.add_elementwise_op("add", "a", "1", "a", ["n*m/65536"])
    return b.move()


def reduction():
    b = builder("wide_sum", ("x", pointer(Double)), ("s", pointer(Double)), ("n", scalar(Int32)),
                ("m", scalar(Int32)))
    b.add_reduce_op("sum", "x", "s", ["n*m/65536"], [0], False)
    return b.move()


def dot():
    b = builder("wide_dot", ("x", pointer(Double)), ("y", pointer(Double)), ("n", scalar(Int32)),
                ("m", scalar(Int32)), result=scalar(Double))
    b.add_container("r", scalar(Double))
    b.add_dot("x", "y", "r", "n*m/65536", "1", "1")
    b.add_return("r")
    return b.move()


def unsigned_bound():
    """for i < n - 1 with a UInt32 n: unsigned C reads n - 1 for n = 0 as 2^32 - 1."""
    b = builder("unsigned_bound", ("a", pointer(Double)), ("n", scalar(UInt32)))
    b.add_container("i", scalar(Int64))
    b.begin_for("i", "0", "n - 1", "1")
    b.add_assignment("a(i)", "a(i) + 1.0")
    b.end_for()
    return b.move()


def narrow_index():
    """a(n*m - 2147483646) = 1.0: element 2 for n*m = 2^31."""
    b = builder("narrow_index", ("a", pointer(Double)), ("n", scalar(Int32)), ("m", scalar(Int32)))
    b.add_assignment("a(n*m - 2147483646)", "1.0")
    return b.move()


def narrow_product_count():
    """k = n*m (Int64) then 2^31 / 2^20 elements set: the transition computes in 64 bits."""
    b = builder("narrow_count", ("a", pointer(Double)), ("n", scalar(Int32)), ("m", scalar(Int32)))
    b.add_container("k", scalar(Int64))
    b.add_container("i", scalar(Int64))
    b.add_transition("k", "n*m")
    b.begin_for("i", "0", "k / 1048576", "1")
    b.add_assignment("a(i)", "1.0")
    b.end_for()
    return b.move()


def wrapped_store():
    """k = n + 1 in an Int32 k wraps for n = 2^31 - 1: the branch sees the wrapped k."""
    b = builder("wrapped_store", ("a", pointer(Double)), ("n", scalar(Int32)))
    b.add_container("k", scalar(Int32))
    b.add_transition("k", "n + 1")
    b.begin_if("k < 0")
    b.add_assignment("a(0)", "1.0")
    b.begin_else()
    b.add_assignment("a(0)", "2.0")
    b.end_if()
    return b.move()


def ones(count):
    return np.ones(count)


def check_elementwise(kernel):
    a = np.zeros(EXTENT + 8)
    kernel(a, N, M)
    assert (a[:EXTENT] == 1.0).all() and (a[EXTENT:] == 0.0).all()


def check_reduction(kernel):
    s = np.zeros(1)
    kernel(ones(EXTENT), s, N, M)
    assert s[0] == EXTENT


def check_dot(kernel):
    assert kernel(ones(EXTENT), ones(EXTENT), N, M) == EXTENT


def check_unsigned_bound(kernel):
    for n in (0, 1, 5):
        a = np.zeros(8)
        kernel(a, n)
        assert a.tolist() == [1.0] * max(n - 1, 0) + [0.0] * (8 - max(n - 1, 0)), n


def check_narrow_index(kernel):
    a = np.zeros(4)
    kernel(a, 65536, 32768)
    assert a.tolist() == [0.0, 0.0, 1.0, 0.0]


def check_narrow_count(kernel):
    a = np.zeros(2048 + 8)
    kernel(a, 65536, 32768)
    assert (a[:2048] == 1.0).all() and (a[2048:] == 0.0).all()


def check_wrapped_store(kernel):
    a = np.zeros(1)
    kernel(a, 2**31 - 1)
    assert a[0] == 1.0
    kernel(a, 5)
    assert a[0] == 2.0


CASES = {
    "elementwise": (elementwise, check_elementwise),
    "sum": (reduction, check_reduction),
    "dot": (dot, check_dot),
    "unsigned bound": (unsigned_bound, check_unsigned_bound),
    "narrow index": (narrow_index, check_narrow_index),
    "narrow count": (narrow_product_count, check_narrow_count),
    "wrapped store": (wrapped_store, check_wrapped_store),
}


@pytest.mark.parametrize("road", ROADS)
@pytest.mark.parametrize("case", list(CASES))
def test_narrow_symbols_compute_in_64_bits(case, road, tmp_path):
    build, check = CASES[case]
    check(Kernel(transformed(build(), road), tmp_path))


# 2 GiB each: the roads whose loops differ (the others print this one's loop as written).
@pytest.mark.parametrize("road", ["as written", "openmp", "highway"])
def test_uint8_elements_past_2_to_the_31(road, tmp_path):
    """["n*m"] over 65537 x 32768 UInt8 elements updates every one of them."""
    b = builder("bytes", ("a", pointer(UInt8)), ("n", scalar(Int32)), ("m", scalar(Int32)))
    b.add_elementwise_op("add", "a", "1", "a", ["n*m"])
    kernel = Kernel(transformed(b.move(), road), tmp_path)
    a = np.zeros(N * M + 16, np.uint8)
    kernel(a, N, M)
    assert a[:N * M].min() == 1 and a[N * M:].max() == 0
    del a


# Property test: random functions over narrow symbols.

KINDS = {Int8: (8, True), Int16: (16, True), Int32: (32, True), UInt8: (8, False),
         UInt16: (16, False), UInt32: (32, False), Int64: (64, True), UInt64: (64, False)}
# 64-bit arguments are drawn where sums of products of two stay within 64 bits; every narrower
# one over its whole declared range.
WIDE = 2**28
# Generated code adds the terms of an expanded sum one by one: the sum of their sizes must stay
# within 64 bits for the arithmetic to hold every step.
LIMIT = 2**62


def c_div(a, b):
    q = abs(a) // abs(b)
    return q if (a < 0) == (b < 0) else -q


class Expression:
    """An integer expression as text for the builder, with its exact value and a bound of the
    sizes of the terms it expands into over the declared ranges."""

    def __init__(self, text, value, size):
        self.text, self.value, self.size = text, value, size


def declared_range(kind):
    bits, signed = KINDS[kind]
    if bits == 64:
        return (-WIDE, WIDE) if signed else (0, WIDE)
    return (-2**(bits - 1), 2**(bits - 1) - 1) if signed else (0, 2**bits - 1)


def random_expression(rng, symbols, depth):
    """symbols: name -> (value, size)."""
    choice = rng.randrange(7 if depth > 0 else 2)
    if choice == 0:
        name = rng.choice(list(symbols))
        return Expression(name, *symbols[name])
    if choice == 1:
        c = rng.randint(-5, 5)
        return Expression(str(c), c, abs(c))
    a = random_expression(rng, symbols, depth - 1)
    b = random_expression(rng, symbols, depth - 1)
    if choice == 2:
        result = Expression(f"({a.text} + {b.text})", a.value + b.value, a.size + b.size)
    elif choice == 3:
        result = Expression(f"({a.text} - {b.text})", a.value - b.value, a.size + b.size)
    elif choice == 4:
        result = Expression(f"({a.text})*({b.text})", a.value * b.value, a.size * b.size)
    elif choice == 5:
        d = rng.choice([2, 3, 7, 65536])
        result = Expression(f"({a.text}) / {d}", c_div(a.value, d), a.size // d)
    else:
        function = rng.choice(["min", "max"])
        pick = min if function == "min" else max
        result = Expression(f"{function}({a.text}, {b.text})", pick(a.value, b.value),
                            max(a.size, b.size))
    return result if result.size <= LIMIT else a


def random_case(seed):
    """A function over random narrow arguments whose slots record, for random expressions e,
    how many times a loop bounded by e - c runs (up to 3), which branch of e < c is taken, and
    which element an index clamped from e - c selects, with c near e's exact value: a wrapped
    value falls far from it. Returns the function, its scalar arguments in order and the
    expected slots."""
    rng = random.Random(seed)
    b = _velk.StructuredVELKBuilder(f"model_{seed}")
    b.add_container("r", pointer(Int64), True)
    symbols, values = {}, []
    for k in range(rng.randint(2, 4)):
        kind = rng.choice(list(KINDS))
        low, high = declared_range(kind)
        value = rng.choice([low, high, rng.randint(low, high)])
        name = f"s{k}"
        b.add_container(name, scalar(kind), True)
        symbols[name] = (value, max(-low, high))
        values.append(value)
    expected = [0] * SLOTS
    for slot in range(4):
        e = random_expression(rng, symbols, 3)
        c = e.value - rng.randint(-1, 4)
        if e.size + abs(c) >= 2**63:
            c = 0
        difference = f"({e.text}) - ({c})"
        clamped = min(3, max(0, e.value - c))
        i = f"i{slot}"
        b.add_container(i, scalar(rng.choice([Int64, Int32, Int16])), False)
        b.begin_for(i, "0", f"min(3, {difference})", "1")
        b.add_assignment(f"r({2 * slot})", f"r({2 * slot}) + 1")
        b.end_for()
        b.begin_if(f"({e.text}) < ({c})")
        b.add_assignment(f"r({2 * slot + 1})", "1")
        b.begin_else()
        b.add_assignment(f"r({2 * slot + 1})", "2")
        b.end_if()
        b.add_assignment(f"r(8 + min(3, max(0, {difference})))",
                         f"r(8 + min(3, max(0, {difference}))) + 1")
        expected[2 * slot] = clamped
        expected[2 * slot + 1] = 1 if e.value < c else 2
        expected[8 + clamped] += 1
    return b.move(), values, expected


SLOTS = 12
CTYPES = {Int8: "c_int8", Int16: "c_int16", Int32: "c_int32", Int64: "c_int64",
          UInt8: "c_uint8", UInt16: "c_uint16", UInt32: "c_uint32", UInt64: "c_uint64"}


def sanitized_library(function, folder):
    """The function's generated sources compiled again with -fsanitize=undefined, every
    report fatal."""
    Kernel(function, folder)  # writes the sources as the compile driver does
    support = pathlib.Path(_velk.__file__).resolve().parent.parent
    sources = [str(p) for p in folder.iterdir() if p.suffix in (".cpp", ".cc")]
    library = folder / "sanitized.so"
    # The sanitizer's runtime library lives with the compiler, off the loader's path.
    runtime = subprocess.run(["clang-19", "--print-file-name=libclang_rt.ubsan_standalone-x86_64.so"],
                             capture_output=True, text=True, check=True).stdout.strip()
    command = ["clang-19", "-shared", "-fPIC", "-O1", "-fopenmp", "-fsanitize=undefined",
               "-fno-sanitize-recover=all", "-shared-libsan", "-DHWY_COMPILE_ONLY_STATIC=1",
               "-march=native", f"-I{support / 'include'}", f"-L{support}", *sources,
               "-lhwy", "-ltovan_rtl", "-lquillon", "-lblas", "-lm", "-lstdc++",
               "--rtlib=compiler-rt", "-Xlinker", "-rpath", "-Xlinker", str(support),
               "-Xlinker", "-rpath", "-Xlinker", str(pathlib.Path(runtime).parent),
               "-o", str(library)]
    run = subprocess.run(command, capture_output=True, text=True)
    assert run.returncode == 0, run.stderr[-3000:]
    return library


# Runs a library's function on the arguments in a child process: a sanitizer report ends it.
RUNNER = """
import ctypes, json, sys
library, name = sys.argv[1], sys.argv[2]
kinds = sys.argv[3].split(",")
values = [int(v) for v in sys.argv[4:]]
entry = getattr(ctypes.CDLL(library), name)
entry.argtypes = [ctypes.c_void_p] + [getattr(ctypes, k) for k in kinds]
r = (ctypes.c_int64 * 12)()
entry(r, *values)
print(json.dumps(list(r)))
"""

PROGRAMS = int(os.environ.get("VELK_INTEGER_MODEL_PROGRAMS", "3"))


@pytest.mark.parametrize("seed", range(PROGRAMS))
def test_random_narrow_programs_have_no_undefined_behaviour(seed, tmp_path):
    function, values, expected = random_case(seed)
    road = ROADS[seed % len(ROADS)]
    function = transformed(function, road)
    kinds = [CTYPES[function.type(a).primitive_type] for a in function.arguments[1:]]
    library = sanitized_library(function, tmp_path)
    run = subprocess.run([sys.executable, "-c", RUNNER, str(library), function.name,
                          ",".join(kinds), *map(str, values)], capture_output=True, text=True,
                         timeout=60)
    assert run.returncode == 0 and "runtime error" not in run.stderr, (road, run.stderr[-3000:])
    assert [int(v) for v in json.loads(run.stdout)] == expected, (road, values)
