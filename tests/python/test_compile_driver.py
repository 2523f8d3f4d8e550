"""The compile driver's clang-19 and nvcc command lines, seen through a recording clang-19
placed first on the search path (and a recording nvcc in a toolkit folder of its own), and its
failures."""

import ctypes
import json
import pathlib
import re
import shutil
import subprocess
import sys

import numpy as np
import pytest

import _velk
from cuda_toolkit import toolkit_root
from velk_kernels import Kernel, pointer, scalar

LIBRARY_FOLDER = pathlib.Path(_velk.__file__).resolve().parent.parent
FLAGS = ["-fPIC", "-O3", "-march=native", "-mtune=native", "-funroll-loops", "-fopenmp"]
INCLUDE_FLAGS = [f"-I{LIBRARY_FOLDER / 'include'}"]
FOLDER_FLAGS = [f"-L{LIBRARY_FOLDER}", *INCLUDE_FLAGS]


def scale():
    b = _velk.StructuredVELKBuilder("scale")
    b.add_container("x", pointer(_velk.Double), True)
    b.add_container("n", scalar(_velk.Int64), True)
    b.add_container("i", scalar(_velk.Int64))
    b.begin_for("i", "0", "n", "1")
    b.add_assignment("x(i)", "x(i) * 3")
    b.end_for()
    return b.move()


class Recorder:
    """A compiler (clang-19 by default) that logs its arguments (NUL-separated, one record per
    run), then runs the given shell tail, by default the real compiler."""

    def __init__(self, folder, monkeypatch, name="clang-19", real=None):
        self.bin = folder / "bin"
        self.bin.mkdir(parents=True)
        self.name = name
        self.log = folder / f"{name}.log"
        self.real = real or shutil.which(name)
        if name == "clang-19":
            monkeypatch.setenv("PATH", f"{self.bin}:/usr/bin:/bin")
        self.then(f'exec "{self.real}" "$@"')

    def then(self, tail):
        # Runs go at once: each record is appended whole, in one write.
        script = self.bin / self.name
        script.write_text(f"#!/bin/sh\nprintf '%s\\0' \"$@\" > '{self.log}'.$$\n"
                          f"printf '\\036' >> '{self.log}'.$$\n"
                          f"cat '{self.log}'.$$ >> '{self.log}' && rm '{self.log}'.$$\n{tail}\n")
        script.chmod(0o755)

    def runs(self):
        if not self.log.exists():
            return []
        records = self.log.read_text().split("\x1e")[:-1]
        return [record.split("\0")[:-1] for record in records]


def check_library(library, folder, name):
    """A compile returns lib<name>.<digest>.so in the folder, and leaves the same file as
    lib<name>.so."""
    assert re.fullmatch(re.escape(str(folder / f"lib{name}.")) + "[0-9a-f]{16}\\.so", library)
    assert (folder / f"lib{name}.so").samefile(library)


@pytest.fixture
def clang(tmp_path, monkeypatch):
    return Recorder(tmp_path, monkeypatch)


def recording_nvcc(tmp_path, monkeypatch, clang, lookup="CUDA_HOME"):
    """A recording nvcc in a toolkit folder of its own, whose include and lib64 lead to the
    real toolkit, found through CUDA_HOME or (without it) the search path."""
    real = toolkit_root()
    toolkit = tmp_path / "cuda"
    nvcc = Recorder(toolkit, monkeypatch, "nvcc", str(real / "bin" / "nvcc"))
    for part in ("include", "lib64"):
        (toolkit / part).symlink_to(real / part)
    if lookup == "CUDA_HOME":
        monkeypatch.setenv("CUDA_HOME", str(toolkit))
    else:
        monkeypatch.delenv("CUDA_HOME", raising=False)
        monkeypatch.setenv("PATH", f"{clang.bin}:{nvcc.bin}:/usr/bin:/bin")
    return nvcc


NVCC_FLAGS = ["-c", "-ccbin", "clang++-19", "-arch=sm_75", "-diag-suppress=177,549", "-Xcompiler",
              ",".join(FLAGS), *INCLUDE_FLAGS]


@pytest.mark.parametrize("target", ["sequential", "openmp", "none"])
def test_argument_lists_pass_paths_unchanged(tmp_path, clang, target):
    folder = tmp_path / "out dir; rm -rf $HOME `id` 'q' \"d\" & *,x"
    library = scale()._compile(str(folder), target)
    check_library(library, folder, "scale")
    compile_run, link_run = clang.runs()
    assert compile_run == ["-c", *FLAGS, *INCLUDE_FLAGS, str(folder / "scale.cpp"), "-o",
                           str(folder / "scale.o")]
    assert link_run == ["-shared", "-fopenmp", "-fPIC", "-O3", "--rtlib=compiler-rt",
                        *FOLDER_FLAGS, str(folder / "scale.o"), "-ltovan_rtl", "-lquillon",
                        "-lblas", "-lm", "-lstdc++", "-Xlinker", "-rpath", "-Xlinker",
                        str(LIBRARY_FOLDER), "-o", library + ".partial"]


@pytest.mark.parametrize("lookup", ["CUDA_HOME", "PATH"])
def test_cuda_main_source_goes_through_nvcc(tmp_path, clang, monkeypatch, lookup):
    nvcc = recording_nvcc(tmp_path, monkeypatch, clang, lookup)
    folder = tmp_path / "out dir; touch PWNED & *,x 'q'"
    library = scale()._compile(str(folder), "cuda")
    [compile_run] = nvcc.runs()
    assert compile_run == [*NVCC_FLAGS, "-x", "cu", str(folder / "scale.cpp"), "-o",
                           str(folder / "scale.o")]
    [link_run] = clang.runs()
    lib64 = str(tmp_path / "cuda" / "lib64")
    assert link_run == ["-shared", "-fopenmp", "-fPIC", "-O3", "--rtlib=compiler-rt",
                        *FOLDER_FLAGS, str(folder / "scale.o"), "-ltovan_rtl", "-lquillon",
                        "-lblas", "-lm", "-lstdc++", "-Xlinker", "-rpath", "-Xlinker",
                        str(LIBRARY_FOLDER), f"-L{lib64}", "-lcudart", "-lcublas", "-Xlinker",
                        "-rpath", "-Xlinker", lib64, "-o", library + ".partial"]
    check_library(library, folder, "scale")
    # The host code that nvcc compiled runs, and a library without kernels answers the status
    # query every CUDA library has: nothing failed on the device.
    x = (ctypes.c_double * 3)(1, 2, 3)
    loaded = ctypes.CDLL(library)
    loaded.scale(x, ctypes.c_int64(3))
    assert list(x) == [3, 6, 9]
    loaded.scale_cuda_status.restype = ctypes.c_int
    assert loaded.scale_cuda_status() == 0


# nvcc hands paths on to its tools through a shell, inside double quotes, where $(...),
# backquotes and backslashes still act: such a folder is refused before anything happens.
@pytest.mark.parametrize("name", ["$(touch PWNED)", "`touch PWNED`", "a\\b", 'say "x"'])
def test_cuda_refuses_folders_a_shell_would_change(tmp_path, clang, monkeypatch, name):
    nvcc = recording_nvcc(tmp_path, monkeypatch, clang)
    monkeypatch.chdir(tmp_path)
    folder = tmp_path / "out" / name
    with pytest.raises(RuntimeError) as info:
        scale()._compile(str(folder), "cuda")
    assert str(info.value) == ("CUDA compiles need a folder name without $, `, \\, \" or line "
                               f"breaks: {folder}")
    assert nvcc.runs() == [] and clang.runs() == [] and not (tmp_path / "out").exists()
    assert not list(tmp_path.rglob("PWNED"))


def test_offloaded_kernel_compiles_quietly(tmp_path, capfd):
    """A map offloaded to the device: its device copies are declared before the blocks that
    allocate them, which nvcc must not report."""
    toolkit_root()
    function = scale()
    function.simplify()
    function.schedule("cuda", "c")
    capfd.readouterr()
    function._compile(str(tmp_path / "out"), "cuda")
    assert capfd.readouterr() == ("", "")
    assert list((tmp_path / "out").glob("kernel_scale_*.cu"))


@pytest.mark.parametrize("tail", ["exit 3", "kill -9 $$"])
def test_failed_nvcc_run_names_the_command(tmp_path, clang, monkeypatch, tail):
    nvcc = recording_nvcc(tmp_path, monkeypatch, clang)
    nvcc.then(tail)
    with pytest.raises(RuntimeError) as info:
        scale()._compile(str(tmp_path / "out"), "cuda")
    [run] = nvcc.runs()
    assert str(info.value) == "Compilation failed: " + " ".join([str(nvcc.bin / "nvcc"), *run])
    assert clang.runs() == []


def test_library_finds_the_runtime_through_its_run_path(tmp_path, clang):
    library = scale()._compile(str(tmp_path / "out"), "sequential")
    readelf = shutil.which("readelf")
    if readelf is None:
        pytest.skip("readelf not available")
    dynamic = subprocess.run([readelf, "-d", library], capture_output=True, text=True,
                             check=True).stdout
    assert "libtovan_rtl.so" in dynamic and "libquillon.so" in dynamic
    assert f"[{LIBRARY_FOLDER}]" in dynamic
    # A process without any library path set loads it.
    subprocess.run(["python3", "-c", f"import ctypes; ctypes.CDLL({library!r})"], check=True,
                   env={"PATH": "/usr/bin:/bin"})


@pytest.mark.parametrize("tail", ["exit 3", "kill -9 $$"])
def test_failed_compiler_run_names_the_command(tmp_path, clang, tail):
    clang.then(tail)
    folder = tmp_path / "out"
    with pytest.raises(RuntimeError) as info:
        scale()._compile(str(folder), "sequential")
    [run] = clang.runs()
    assert str(info.value) == "Compilation failed: " + " ".join(["clang-19", *run])


def test_missing_compiler(tmp_path, monkeypatch):
    monkeypatch.setenv("PATH", str(tmp_path))
    with pytest.raises(RuntimeError, match="^Compilation failed: clang-19 -c "):
        scale()._compile(str(tmp_path / "out"), "sequential")


@pytest.mark.parametrize("target,mode,error,message", [
    ("sequential", "OLS", RuntimeError, "^Unsupported instrumentation plan: OLS$"),
    ("CUDA", "", ValueError, '^Unknown target: "CUDA"'),
])
def test_unknown_target_or_mode_is_refused_before_anything(tmp_path, clang, target, mode,
                                                           error, message):
    folder = tmp_path / "new"
    with pytest.raises(error, match=message):
        scale()._compile(str(folder), target, mode)
    assert not folder.exists()
    assert clang.runs() == []


def test_unwritable_source_fails_instead_of_compiling_an_older_one(tmp_path, clang):
    folder = tmp_path / "out"
    first = scale()._compile(str(folder), "sequential")
    old = pathlib.Path(first).read_bytes()
    (folder / "scale.h").unlink()
    (folder / "scale.h").mkdir()
    (folder / "scale.h" / "keep").write_text("")
    runs = len(clang.runs())
    with pytest.raises(RuntimeError, match="^Failed to write generated code: "):
        scale()._compile(str(folder), "sequential")
    assert len(clang.runs()) == runs
    assert not (folder / "scale.cpp").exists()
    assert pathlib.Path(first).read_bytes() == old


def test_relative_folder_that_looks_like_an_option(tmp_path, clang, monkeypatch):
    monkeypatch.chdir(tmp_path)
    library = scale()._compile("-o", "sequential")
    check_library(library, pathlib.Path("-o"), "scale")
    compile_run, link_run = clang.runs()
    assert compile_run[-3:] == ["./-o/scale.cpp", "-o", "./-o/scale.o"]
    assert link_run[-2:] == ["-o", "./" + library + ".partial"]


def doubled():
    b = _velk.StructuredVELKBuilder("doubled")
    b.add_container("x", pointer(_velk.Double), True)
    b.add_container("n", scalar(_velk.Int64), True)
    b.add_container("i", scalar(_velk.Int64))
    b.begin_for("i", "0", "n", "1")
    b.add_assignment("x(i)", "x(i) * 2.0")
    b.end_for()
    return b.move()


def dataflow_nodes(document):
    return document["root"]["children"][0]["root"]["children"][0]["dataflow"]["nodes"]


def wrong_arity(document):
    tasklet = next(n for n in dataflow_nodes(document) if n["type"] == "tasklet")
    tasklet["code"] = int(_velk.fp_fma)


def x_edge(document, side):
    """The memlet that reads x into the tasklet ("read") or writes its result to x ("write")."""
    dataflow = document["root"]["children"][0]["root"]["children"][0]["dataflow"]
    of_x = {n["element_id"] for n in dataflow["nodes"] if n.get("data") == "x"}
    return next(e for e in dataflow["edges"] if e["src" if side == "read" else "dst"] in of_x)


def subset_of(side, subset):
    def edit(document):
        memlet = x_edge(document, side)
        memlet["subset"] = subset
        return memlet["element_id"], memlet["dst_conn" if side == "read" else "src_conn"]
    return edit


# A document that reads but does not validate would otherwise compile into a kernel that
# computes something else (or fail inside clang, or with std::bad_cast on the way there).
@pytest.mark.parametrize("edit,message", [
    (wrong_arity, "Tasklet (Code: 7): Invalid number of inputs. Expected 3, got 2"),
    (subset_of("read", []), "Memlet {0}: tasklet connector {1} needs a scalar, but subset [] of "
                            "x selects Pointer(Scalar(Double))"),
    (subset_of("write", []), "Memlet {0}: tasklet connector {1} needs a scalar, but subset [] "
                             "of x selects Pointer(Scalar(Double))"),
    (subset_of("read", ["i", "0"]), "Memlet {0}: subset [i, 0] does not fit "
                                    "Pointer(Scalar(Double)): Scalar type must have no subset"),
])
def test_loaded_document_that_fails_validation_is_not_compiled(tmp_path, clang, edit, message):
    function = doubled()
    function.dump(str(tmp_path / "dumped"))
    document = json.loads(pathlib.Path(function.metadata("velk_file")).read_text())
    memlet = edit(document) or ()
    loaded = _velk.StructuredVELK.parse(json.dumps(document))
    with pytest.raises(RuntimeError) as info:
        loaded._compile(str(tmp_path / "out"), "sequential")
    assert str(info.value) == message.format(*memlet)
    assert not (tmp_path / "out").exists() and clang.runs() == []


def test_loop_bound_beyond_64_bits_is_refused(tmp_path, clang):
    b = _velk.StructuredVELKBuilder("big")
    b.add_container("n", scalar(_velk.Int64), True)
    b.add_container("i", scalar(_velk.Int64))
    b.begin_for("i", "0", "99999999999999999999", "1")
    b.end_for()
    with pytest.raises(RuntimeError, match="^StructuredLoop: Integer constant "
                                           "99999999999999999999 does not fit in 64 bits$"):
        b.move()._compile(str(tmp_path / "out"), "sequential")
    assert clang.runs() == []


INJECTION = 'a = (system("touch PWNED"), 1), _in1'


def test_connector_injection_is_refused_by_the_builder(tmp_path):
    b = _velk.StructuredVELKBuilder("f")
    b.add_container("x", pointer(_velk.Double), True)
    block = b.add_block()
    with pytest.raises(RuntimeError, match=r"^Connector a = \(system"):
        b.add_tasklet(block, _velk.assign, [INJECTION], ["_out"])
    with pytest.raises(RuntimeError, match="^Connector _out; is not a plain identifier$"):
        b.add_tasklet(block, _velk.assign, ["_in"], ["_out;"])
    task = b.add_tasklet(block, _velk.assign, ["_in"], ["_out"])
    with pytest.raises(RuntimeError, match=r"^Connector a = \(system"):
        b.add_memlet(block, b.add_access(block, "x"), "void", task, INJECTION, "0")


def test_connector_injection_in_a_document_writes_nothing(tmp_path, clang, monkeypatch):
    monkeypatch.chdir(tmp_path)
    function = doubled()
    function.dump(str(tmp_path / "dumped"))
    document = json.loads(pathlib.Path(function.metadata("velk_file")).read_text())
    nodes = dataflow_nodes(document)
    tasklet = next(n for n in nodes if n["type"] == "tasklet")
    tasklet["inputs"][0] = INJECTION
    edges = document["root"]["children"][0]["root"]["children"][0]["dataflow"]["edges"]
    next(e for e in edges if e["dst"] == tasklet["element_id"])["dst_conn"] = INJECTION
    with pytest.raises(RuntimeError, match="is not a plain identifier$"):
        _velk.StructuredVELK.parse(json.dumps(document))
    assert clang.runs() == [] and not (tmp_path / "PWNED").exists()


# A connector is declared as a local of the tasklet's statement group; named like a
# container it would hide it (double x = x;) and read an indeterminate value.
def test_connector_named_like_a_container_is_not_compiled(tmp_path, clang):
    b = _velk.StructuredVELKBuilder("f")
    b.add_container("x", pointer(_velk.Double), True)
    b.add_container("y", scalar(_velk.Double))
    block = b.add_block()
    task = b.add_tasklet(block, _velk.assign, ["y"], ["_out"])
    b.add_memlet(block, b.add_access(block, "x"), "void", task, "y", "0")
    b.add_memlet(block, task, "_out", b.add_access(block, "y"), "void")
    with pytest.raises(RuntimeError, match="^Connector y has the name of a container$"):
        b.move()._compile(str(tmp_path / "out"), "sequential")

    b = _velk.StructuredVELKBuilder("g")
    for name in ("a", "b", "_in1"):
        b.add_container(name, scalar(_velk.Double), True)
    b.add_assignment("a", "a + b")
    with pytest.raises(RuntimeError, match="^Connector _in1 has the name of a container$"):
        b.move()._compile(str(tmp_path / "out"), "sequential")
    assert clang.runs() == [] and not (tmp_path / "out").exists()


# Under the cuda target only the main source goes through nvcc: the Highway kernel of a function
# also scheduled for the CPU keeps its clang-19 command. A compile that succeeds prints nothing:
# libraries are named on the link alone (a compile warns that they go unused), the branch on an
# equality gets no second pair of parentheses, and nvcc keeps quiet about the loop variable that
# only the kernel uses.
@pytest.mark.parametrize("target", ["sequential", "cuda"])
def test_highway_kernel_compiles_with_its_own_flags(tmp_path, clang, monkeypatch, capfd, target):
    nvcc = recording_nvcc(tmp_path, monkeypatch, clang)
    b = _velk.StructuredVELKBuilder("scale_map")
    b.add_container("x", pointer(_velk.Double), True)
    b.add_container("n", scalar(_velk.Int64), True)
    b.add_container("i", scalar(_velk.Int64))
    b.begin_for("i", "0", "n", "1")
    b.add_assignment("x(i)", "x(i) * 3")
    b.end_for()
    b.begin_if("n == 0")
    b.add_assignment("x(0)", "1.0")
    b.end_if()
    b.move().dump(str(tmp_path / "doc"))
    document = json.loads((tmp_path / "doc" / "scale_map.json").read_text())
    document["root"]["children"][0]["type"] = "map"
    document["root"]["children"][0]["schedule_type"] = {"value": "HIGHWAY", "properties": {}}
    folder = tmp_path / "out"
    capfd.readouterr()
    library = _velk.StructuredVELK.parse(json.dumps(document))._compile(str(folder), target)
    assert capfd.readouterr() == ("", "")
    kernel = next(folder.glob("highway_kernel_*.cpp"))
    [prelude_run] = [r for r in clang.runs() if is_prelude_run(r)]
    [kernel_run] = kernel_runs(clang.runs(), folder)
    *_, link_run = clang.runs()
    if target == "cuda":
        assert len(clang.runs()) == 3
        [compile_run] = nvcc.runs()
        assert compile_run[-3:] == [str(folder / "scale_map.cpp"), "-o",
                                    str(folder / "scale_map.o")]
    else:
        [compile_run] = [r for r in clang.runs() if r[-1] == str(folder / "scale_map.o")]
        assert len(clang.runs()) == 4 and nvcc.runs() == []
    pch = prelude_run[prelude_run.index("-o") + 1].removesuffix(".partial")
    assert kernel_run == ["-c", *FLAGS, *INCLUDE_FLAGS, "-DHWY_COMPILE_ONLY_STATIC=1",
                          "-include-pch", pch, str(kernel), "-o",
                          str(folder / (kernel.stem + ".o"))]
    assert link_run[link_run.index("-lhwy") + 1] == "-ltovan_rtl"
    assert link_run.count("-lhwy") == 1 and str(folder / (kernel.stem + ".o")) in link_run
    check_library(library, folder, "scale_map")
    x = (ctypes.c_double * 5)(1, 2, 3, 4, 5)
    ctypes.CDLL(library).scale_map(x, ctypes.c_int64(5))
    assert list(x) == [3, 6, 9, 12, 15]


# A compiler that reports success without writing its output must not make an earlier call's
# files this call's result.
@pytest.mark.parametrize("silent_run", [0, 1])
def test_compiler_that_writes_nothing_fails_the_compile(tmp_path, clang, silent_run):
    folder = tmp_path / "out"
    scale()._compile(str(folder), "sequential")
    runs = len(clang.runs())
    # The first run (compile) or the second (link) exits 0 without writing its output.
    clang.then(f'''n=$(tr -cd '\\036' < '{clang.log}' | wc -c)
if [ "$n" -eq {runs + silent_run + 1} ]; then exit 0; fi
exec "{clang.real}" "$@"''')
    with pytest.raises(RuntimeError) as info:
        scale()._compile(str(folder), "sequential")
    run = clang.runs()[runs + silent_run]
    assert str(info.value) == ("Compilation failed: " + " ".join(["clang-19", *run]) +
                               " (no output written)")
    # A failed compile leaves no lib<name>.so behind, not even the earlier one, and a link
    # that wrote nothing no library at all.
    assert not (folder / "libscale.so").exists()
    assert len(list(folder.glob("*.so"))) == 1 and not list(folder.glob("*.partial"))


CHILD = """
import resource, sys
sys.path[:0] = {paths!r}
import _velk
from test_compile_driver import scale
resource.setrlimit(resource.RLIMIT_FSIZE, ({limit}, {limit}))
try:
    {call}
except RuntimeError as error:
    print(error)
else:
    print("no error")
"""


def in_child(call, limit):
    """Runs the call in a child process whose files may not grow beyond `limit` bytes (the
    interpreter ignores SIGXFSZ, so a write past it fails instead of killing the process)."""
    paths = [str(pathlib.Path(_velk.__file__).parent), str(pathlib.Path(__file__).parent)]
    script = CHILD.format(paths=paths, limit=limit, call=call)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    return done.stdout.strip()


def test_source_cut_off_by_a_file_size_limit_is_not_compiled(tmp_path, clang):
    folder = tmp_path / "out"
    scale()._compile(str(folder), "sequential")
    runs = len(clang.runs())
    limit = (folder / "scale.cpp").stat().st_size - 20
    assert (folder / "scale.h").stat().st_size < limit
    result = in_child(f"print(scale()._compile({str(folder)!r}, 'sequential'))", limit)
    assert result == f"Failed to write file: {folder / 'scale.cpp'}"
    assert len(clang.runs()) == runs


def test_dump_cut_off_by_a_file_size_limit_keeps_the_earlier_document(tmp_path):
    folder = tmp_path / "dumped"
    scale().dump(str(folder))
    document = (folder / "scale.json").read_bytes()
    result = in_child(f"scale().dump({str(folder)!r})", len(document) // 2)
    assert result == f"Failed to write file: {folder / 'scale.json'}"
    assert (folder / "scale.json").read_bytes() == document
    assert sorted(p.name for p in folder.iterdir()) == ["scale.json"]


TWIN = """
import ctypes, _ctypes, sys
sys.path[:0] = {paths!r}
import _velk
from cuda_toolkit import toolkit_root
from velk_kernels import pointer, scalar
for round in range(30):
    value = {index} * 1000 + round
    b = _velk.StructuredVELKBuilder("twin")
    b.add_container("x", pointer(_velk.Int64), True)
    b.add_assignment("x(0)", str(value))
    path = b.move()._compile({folder!r}, "sequential")
    library = ctypes.CDLL(path)
    out = ctypes.c_int64(0)
    library.twin(ctypes.byref(out))
    _ctypes.dlclose(library._handle)
    if out.value != value:
        sys.exit(f"round {{round}}: {{out.value}} instead of {{value}}")
"""


# Two processes compiling functions of the same name into one folder each get the library of
# their own function, every time.
def test_concurrent_compiles_into_one_folder_get_their_own_libraries(tmp_path):
    paths = [str(pathlib.Path(_velk.__file__).parent), str(pathlib.Path(__file__).parent)]
    folder = str(tmp_path / "shared")
    children = [subprocess.Popen([sys.executable, "-c",
                                  TWIN.format(paths=paths, index=index, folder=folder)],
                                 stderr=subprocess.PIPE, text=True) for index in (1, 2)]
    for child in children:
        _, errors = child.communicate(timeout=600)
        assert child.returncode == 0, errors


def elementwise(name, ops):
    """y<k> = x<k> op_k x<k> over n Float elements, one loop per op; scheduled "sequential",
    each loop becomes a Highway kernel in a file of its own. Arguments: n, x0, y0, x1, y1, ..."""
    b = _velk.StructuredVELKBuilder(name)
    b.add_container("n", scalar(_velk.Int64), True)
    for k in range(len(ops)):
        b.add_container(f"x{k}", pointer(_velk.Float), True)
        b.add_container(f"y{k}", pointer(_velk.Float), True)
    for k, op in enumerate(ops):
        b.add_elementwise_op(op, f"x{k}", f"x{k}", f"y{k}", ["n"])
    function = b.move()
    function.expand()
    function.simplify()
    function.schedule("sequential", "test")
    return function


NUMPY_OPS = {"add": np.add, "mul": np.multiply, "sub": np.subtract}


def check_elementwise(kernel, ops, n=37):
    rng = np.random.default_rng(5)
    xs = [rng.standard_normal(n).astype(np.float32) for _ in ops]
    ys = [np.zeros(n, np.float32) for _ in ops]
    kernel(n, *[a for pair in zip(xs, ys) for a in pair])
    for op, x, y in zip(ops, xs, ys):
        np.testing.assert_array_equal(y, NUMPY_OPS[op](x, x))


def is_prelude_run(run):
    return "c++-header" in run


def kernel_runs(runs, folder):
    """The runs that compile a kernel file."""
    return [r for r in runs if any(a.startswith(str(folder / "highway_kernel_")) and
                                   a.endswith(".cpp") for a in r)]


# The headers every kernel file parses are precompiled once, with the kernels' own flags, and
# kept in the folder: a later compile there reads them without building them again.
def test_highway_kernels_read_one_precompiled_prelude(tmp_path, clang, capfd):
    ops = ["add", "mul", "sub"]
    folder = tmp_path / "out"
    for name in ("several", "again"):
        capfd.readouterr()
        check_elementwise(Kernel(elementwise(name, ops), folder), ops)
        assert capfd.readouterr() == ("", "")
    runs = clang.runs()
    [prelude] = [r for r in runs if is_prelude_run(r)]
    kernels = kernel_runs(runs, folder)
    assert len(kernels) == 2 * len(ops)
    flags = ["-c", *FLAGS, *INCLUDE_FLAGS, "-DHWY_COMPILE_ONLY_STATIC=1"]
    assert prelude[:prelude.index("-x")] == [*flags, "-fpch-instantiate-templates"]
    pch = prelude[prelude.index("-o") + 1].removesuffix(".partial")
    for run in kernels:
        assert run[:run.index("-include-pch")] == flags
        assert run[run.index("-include-pch") + 1] == pch
    pch = pathlib.Path(pch)
    assert sorted(folder.glob("highway-prelude.*")) == [pch.with_suffix(".h"), pch]


# A kept precompiled header the compiler turns down (its headers or the compiler changed since
# it was made) is made again and the kernels compile with it, quietly.
@pytest.mark.parametrize("spoil", ["corrupt", "touch header"])
def test_stale_precompiled_prelude_is_made_again(tmp_path, clang, capfd, spoil):
    ops = ["mul"]
    folder = tmp_path / "out"
    Kernel(elementwise("several", ops), folder)
    [pch] = folder.glob("highway-prelude.*.pch")
    if spoil == "corrupt":
        pch.write_bytes(b"\0" * 4096)
    else:
        header = pch.with_suffix(".h")
        header.write_text(header.read_text() + "\n")
    runs = len(clang.runs())
    capfd.readouterr()
    check_elementwise(Kernel(elementwise("several", ops), folder), ops)
    assert capfd.readouterr() == ("", "")
    assert len([r for r in clang.runs()[runs:] if is_prelude_run(r)]) == 1


# Every kernel that fails is named, one line each; no library comes out, and lib<name>.so of
# the earlier compile, which no longer matches the folder's sources, is gone.
@pytest.mark.parametrize("ops", [["add", "mul", "sub"], ["mul", "add", "mul"]])
def test_kernels_that_fail_to_compile_are_each_named(tmp_path, clang, ops):
    folder = tmp_path / "out"
    earlier = elementwise("several", ["add"])._compile(str(folder), "sequential")
    assert (folder / "libseveral.so").exists()
    clang.then(f'''for a; do
  case "$a" in *highway_kernel_*.cpp) grep -q 'hn::Mul' "$a" && exit 1;; esac
done
exec "{clang.real}" "$@"''')
    runs = len(clang.runs())
    with pytest.raises(RuntimeError) as info:
        elementwise("several", ops)._compile(str(folder), "sequential")
    failed = sorted((r for r in kernel_runs(clang.runs()[runs:], folder)
                     if "hn::Mul" in pathlib.Path(r[-3]).read_text()), key=lambda r: r[-3])
    assert len(failed) == ops.count("mul")
    assert str(info.value).splitlines() == [
        "Compilation failed: " + " ".join(["clang-19", *r]) for r in failed]
    assert [p.name for p in folder.glob("*.so")] == [pathlib.Path(earlier).name]
    assert not list(folder.glob("*.partial"))
    for run in failed:
        assert not pathlib.Path(run[-1]).exists()


def fill(value):
    b = _velk.StructuredVELKBuilder("fill")
    b.add_container("A", pointer(_velk.Double), True)
    b.add_container("n", scalar(_velk.Int64), True)
    b.add_container("i", scalar(_velk.Int64))
    b.begin_for("i", "0", "n", "1")
    b.add_assignment("A(i)", value)
    b.end_for()
    return b.move()


# The loader hands out what it loaded first under a path for every later load of that path: a
# function compiled again into one folder gets a path of its own for other code (another value,
# or the same loop rescheduled) and the earlier path back for the same code.
def test_recompiled_function_gets_a_path_for_its_code(tmp_path):
    folder = tmp_path / "out"
    paths = []
    for value, scheduled in [("1.0", False), ("2.0", False), ("2.0", True), ("1.0", False)]:
        function = fill(value)
        if scheduled:
            function.simplify()
            function.schedule("sequential", "test")
        paths.append(function._compile(str(folder), "sequential"))
        A = np.zeros(9)
        ctypes.CDLL(paths[-1]).fill(ctypes.c_void_p(A.ctypes.data), ctypes.c_int64(9))
        assert (A == float(value)).all(), (value, scheduled)
    assert len(set(paths[:3])) == 3 and paths[3] == paths[0]
    assert (folder / "libfill.so").read_bytes() == pathlib.Path(paths[3]).read_bytes()


def two_loops():
    b = _velk.StructuredVELKBuilder("two")
    b.add_container("x", pointer(_velk.Double), True)
    b.add_container("y", pointer(_velk.Double), True)
    b.add_container("n", scalar(_velk.Int64), True)
    for i, array in (("i", "x"), ("j", "y")):
        b.add_container(i, scalar(_velk.Int64))
        b.begin_for(i, "0", "n", "1")
        b.add_assignment(f"{array}({i})", f"{array}({i}) * 3")
        b.end_for()
    function = b.move()
    function.simplify()
    function.schedule("cuda", "c")
    return function


# Kernel files go through nvcc beside each other and the main source; one that fails is named
# and nothing is linked.
@pytest.mark.parametrize("fail", [False, True])
def test_cuda_kernel_files_compile_through_the_same_runs(tmp_path, clang, monkeypatch, fail):
    nvcc = recording_nvcc(tmp_path, monkeypatch, clang)
    folder = tmp_path / "out"
    if fail:
        nvcc.then(f'''for a; do case "$a" in *.cu) exit 1;; esac; done
exec "{nvcc.real}" "$@"''')
        with pytest.raises(RuntimeError) as info:
            two_loops()._compile(str(folder), "cuda")
        failed = sorted(r for r in nvcc.runs() if r[-3].endswith(".cu"))
        assert len(failed) == 2 and clang.runs() == []
        assert str(info.value).splitlines() == [
            "Compilation failed: " + " ".join([str(nvcc.bin / "nvcc"), *r]) for r in failed]
        assert not list(folder.glob("*.so"))
        return
    library = two_loops()._compile(str(folder), "cuda")
    kernels = sorted(str(p) for p in folder.glob("kernel_two_*.cu"))
    assert len(kernels) == 2 and len(nvcc.runs()) == 3
    assert sorted(r[-3] for r in nvcc.runs() if r[-3].endswith(".cu")) == kernels
    [link_run] = clang.runs()
    for kernel in kernels:
        assert kernel.removesuffix(".cu") + ".o" in link_run
    check_library(library, folder, "two")
