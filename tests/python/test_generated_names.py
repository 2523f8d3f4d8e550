"""Names and symbols that generated code spells as identifiers, and document fields that it
prints as numbers: what the builder, validate() and the document reader refuse, so that nothing
reaches clang that would compile into something else."""

import json

import pytest

import _velk
from velk_kernels import dumped, pointer, scalar

# A few of each family of the fixed includes' macros: constants, limits, stream objects,
# function-like macros, the GNU mode's own, and what the compile flags define.
MACROS = ["MB_CUR_MAX", "INFINITY", "HUGE_VAL", "NAN", "RAND_MAX", "EOF", "M_PI", "INT64_MAX",
          "SIZE_MAX", "stdin", "stderr", "alloca", "offsetof", "linux", "unix", "_OPENMP"]
# Characters outside the ASCII identifier rule that no refused-character word covers.
STRANGE = ["a?b", "a@b", "a$b", "a\u200bb", "\u202eab", "caf\u00e9"]


def loop_builder(name="f"):
    b = _velk.StructuredVELKBuilder(name)
    b.add_container("x", pointer(_velk.Double), True)
    b.add_container("n", scalar(_velk.Int64), True)
    return b


@pytest.mark.parametrize("name", MACROS)
def test_macro_names_are_refused_as_array_scalar_and_loop_variable(name):
    message = f"^Container name {name} is a macro of the generated code's headers$"
    for kind in (pointer(_velk.Double), scalar(_velk.Double), scalar(_velk.Int64)):
        with pytest.raises(RuntimeError, match=message):
            loop_builder().add_container(name, kind, True)
    with pytest.raises(RuntimeError, match=message):
        loop_builder().add_container(name, scalar(_velk.Int64))


# Expression text reads these as something else: an Int64 argument __tovan_nullptr was the null
# address in every index, oo infinity (a loop i < oo ran off the array), True the constant 1.
READER_WORDS = [
    ("__tovan_nullptr", "is a reserved symbol of the expression reader"),
    ("null", "is a reserved symbol of the expression reader"),
    ("oo", "is a constant of the expression reader"),
    ("zoo", "is a constant of the expression reader"),
    ("True", "is a constant of the expression reader"),
    ("False", "is a constant of the expression reader"),
    ("max", "is a function of the expression reader"),
    ("abs", "is a function of the expression reader"),
    ("idiv", "is a function of the expression reader"),
    # Generated code and its runtime declare these for themselves; the families the system
    # names its own containers with are the system's alone.
    ("__capture_ctx", "is reserved for generated code"),
    ("__tovan_metadata_t", "is reserved for generated code"),
    ("__tovan_cuda_x", "is reserved for generated code"),
]


@pytest.mark.parametrize("name,problem", READER_WORDS)
def test_reader_words_and_generated_code_names_are_refused(name, problem):
    for kind, argument in ((scalar(_velk.Int64), True), (pointer(_velk.Double), True),
                           (scalar(_velk.Double), False)):
        b = loop_builder()
        with pytest.raises(RuntimeError) as info:
            b.add_container(name, kind, argument)
        assert str(info.value) == f"Container name {name} {problem}"
        assert not b.exists(name)


def test_structure_names_generated_code_uses_are_refused():
    for name, problem in [("", "is not a plain identifier"),
                          ("__tovan_metadata_t", "is reserved for generated code"),
                          ("__tovan_vec_15_8", "is reserved for generated code")]:
        with pytest.raises(RuntimeError) as info:
            loop_builder().add_structure(name, [scalar(_velk.Int64)])
        assert str(info.value) == f"Structure name {name} {problem}"


# The function becomes the library's exported symbol: refused before clang sees it.
@pytest.mark.parametrize("name,problem", [
    ("main", "is the entry point of a C program"),
    ("printf", "is a function the generated code calls"),
    ("malloc", "is a function the generated code calls"),
    ("sqrtf", "is a function the generated code calls"),
    ("__capture_ctx_init", "is reserved for generated code")])
def test_function_names_generated_code_uses_are_refused(tmp_path, name, problem):
    function = _velk.StructuredVELKBuilder(name).move()
    for write in (lambda: function._compile(str(tmp_path / "out"), "sequential"),
                  lambda: function.dump(str(tmp_path / "out"))):
        with pytest.raises(ValueError) as info:
            write()
        assert str(info.value) == f"Function name {problem}: {name}"
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("name", STRANGE)
def test_names_are_ascii_identifiers(name):
    with pytest.raises(RuntimeError, match="is not a plain identifier$"):
        loop_builder().add_container(name, scalar(_velk.Int64))


def scale(name="scale"):
    b = loop_builder(name)
    b.add_container("i", scalar(_velk.Int64))
    b.begin_for("i", "0", "n", "1")
    b.add_assignment("x(i)", "x(i) * 3")
    b.end_for()
    return b.move()


def loop(document):
    return document["root"]["children"][0]


def rename_container(document, old, new):
    document["containers"][new] = document["containers"].pop(old)
    document["arguments"] = [new if a == old else a for a in document["arguments"]]


# Every place that holds a name: the reader refuses it as the builder does.
@pytest.mark.parametrize("name,problem", [
    ("RAND_MAX", "is a macro of the generated code's headers"),
    ("INFINITY", "is a macro of the generated code's headers"),
    ("a?b", "is not a plain identifier"), ("a\u200bb", "is not a plain identifier"),
    ("__tovan_nullptr", "is a reserved symbol of the expression reader"),
    ("oo", "is a constant of the expression reader"),
    ("True", "is a constant of the expression reader"),
    ("__capture_ctx", "is reserved for generated code")])
def test_documents_with_refused_names_do_not_load(tmp_path, name, problem):
    document = dumped(scale(), tmp_path)
    rename_container(document, "n", name)
    with pytest.raises(RuntimeError) as info:
        _velk.StructuredVELK.parse(json.dumps(document))
    assert str(info.value) == f"Container name {name} {problem}"


def memlet_subsets(document):
    block = loop(document)["root"]["children"][0]
    return [edge["subset"] for edge in block["dataflow"]["edges"] if edge["subset"]]


def set_bound(document, text):
    loop(document)["condition"] = f"i < {text}"


def set_init(document, text):
    loop(document)["init"] = text


def set_subset(document, text):
    memlet_subsets(document)[0][0] = text


def set_transition(document, text):
    document["root"]["transitions"][0]["assignments"] = [{"symbol": "n", "expression": text}]


# A loop bound, an index or an assignment naming something the function does not have compiles
# into whatever the headers declare under that name: refused before any file is written.
@pytest.mark.parametrize("edit,where", [
    (set_bound, "loop"), (set_init, "loop"), (set_subset, "memlet"),
    (set_transition, "transition")])
@pytest.mark.parametrize("symbol", ["RAND_MAX", "EOF", "M_PI", "undeclared"])
def test_foreign_symbols_in_loaded_documents_are_refused(tmp_path, edit, where, symbol):
    document = dumped(scale(), tmp_path)
    edit(document, f"min(n, {symbol})")
    loaded = _velk.StructuredVELK.parse(json.dumps(document))
    message = f"^Symbol {symbol} in {where} [0-9]+ is not a container of the function$"
    with pytest.raises(RuntimeError, match=message):
        loaded.validate()
    with pytest.raises(RuntimeError, match=message):
        loaded._compile(str(tmp_path / "out"), "sequential")
    assert not (tmp_path / "out" / "scale.cpp").exists()


def test_foreign_symbols_from_the_builder_are_refused(tmp_path):
    b = loop_builder()
    b.add_container("i", scalar(_velk.Int64))
    b.begin_for("i", "0", "min(n, MB_CUR_MAX)", "1")
    b.end_for()
    f = b.move()
    with pytest.raises(RuntimeError, match="^Symbol MB_CUR_MAX in loop 1 is not a container"):
        f.validate()

    b = loop_builder()
    b.begin_if("n < RAND_MAX")
    b.end_if()
    with pytest.raises(RuntimeError, match="^Symbol RAND_MAX in if-else 1 is not a container"):
        b.move().validate()


def gemm(name="g"):
    b = _velk.StructuredVELKBuilder(name)
    for matrix in ("A", "B", "C"):
        b.add_container(matrix, pointer(_velk.Double), True)
    for size in ("m", "n", "k"):
        b.add_container(size, scalar(_velk.Int64), True)
    b.add_gemm("A", "B", "C", "1.0", "0.0", "m", "n", "k")
    return b.move()


def library_node(document):
    for child in document["root"]["children"]:
        for node in child.get("dataflow", {}).get("nodes", []):
            if node["type"] == "library_node":
                return node
    raise AssertionError("no library node")


def test_foreign_symbols_in_library_nodes_are_refused(tmp_path):
    document = dumped(gemm(), tmp_path)
    library_node(document)["lda"] = "RAND_MAX"
    loaded = _velk.StructuredVELK.parse(json.dumps(document))
    with pytest.raises(RuntimeError, match="^Symbol RAND_MAX in library node [0-9]+ is not a "):
        loaded.validate()


# Numbers and enumerations of documents are read whole and only as their listed values, and a
# refusal names the key.
@pytest.mark.parametrize("key,value", [
    ("precision", 104.5), ("precision", 3), ("precision", 99999999999999999999),
    ("layout", 100), ("trans_a", -111), ("trans_b", 114)])
def test_loose_library_node_fields_are_refused_naming_their_key(tmp_path, key, value):
    document = dumped(gemm(), tmp_path)
    library_node(document)[key] = value
    with pytest.raises(RuntimeError, match=f"^JSON: {key} must be one of "):
        _velk.StructuredVELK.parse(json.dumps(document))


def as_parallel_map(document, properties):
    loop(document)["type"] = "map"
    loop(document)["schedule_type"] = {"value": "CPU_PARALLEL", "properties": properties}


def test_openmp_schedule_properties_are_checked(tmp_path):
    document = dumped(scale(), tmp_path)
    as_parallel_map(document, {"num_threads": "min(n, RAND_MAX)"})
    loaded = _velk.StructuredVELK.parse(json.dumps(document))
    with pytest.raises(RuntimeError, match="^Symbol RAND_MAX in loop 1 is not a container"):
        loaded._compile(str(tmp_path / "out"), "sequential")

    # The schedule is read whole: a leading number does not make the rest harmless.
    for text in ["1) num_threads(1", "99999999999999", " 1", "3"]:
        document = dumped(scale(), tmp_path)
        as_parallel_map(document, {"omp_schedule": text})
        loaded = _velk.StructuredVELK.parse(json.dumps(document))
        with pytest.raises(ValueError) as info:
            loaded._compile(str(tmp_path / "out"), "openmp")
        assert str(info.value) == f"OpenMP schedule property omp_schedule must be 0, 1 or 2: {text}"


# Only clang refused a thread count it can tell is no positive integer, and one beyond int was
# narrowed; one known at run time stays the caller's.
@pytest.mark.parametrize("threads", ["0", "-2", "1 - 3", "1.5", "1/2", "2147483648",
                                     "99999999999999999999", "n + 99999999999999999999"])
def test_openmp_thread_count_below_one_is_refused_by_validate(tmp_path, threads):
    document = dumped(scale(), tmp_path)
    as_parallel_map(document, {"num_threads": threads})
    loaded = _velk.StructuredVELK.parse(json.dumps(document))
    with pytest.raises(RuntimeError) as info:
        loaded.validate()
    assert str(info.value) == (f"OpenMP num_threads of map {loop(document)['element_id']} must "
                               f"be a positive integer: {threads}")
    for fine in ("1", "2*n", "2147483647"):
        as_parallel_map(document, {"num_threads": fine})
        _velk.StructuredVELK.parse(json.dumps(document)).validate()


# No emitter writes a map of another schedule type: code generation failed on it.
@pytest.mark.parametrize("schedule", ["FOO", "sequential", ""])
def test_unknown_schedule_type_is_refused_by_validate(tmp_path, schedule):
    document = dumped(scale(), tmp_path)
    loop(document)["type"] = "map"
    loop(document)["schedule_type"] = {"value": schedule, "properties": {}}
    loaded = _velk.StructuredVELK.parse(json.dumps(document))
    with pytest.raises(RuntimeError) as info:
        loaded.validate()
    assert str(info.value) == (f"Map {loop(document)['element_id']} has an unknown schedule "
                               f"type: {schedule}")


def as_cuda_map(document, properties):
    loop(document)["type"] = "map"
    loop(document)["schedule_type"] = {"value": "CUDA", "properties": properties}


# The launch and the kernel's guard are written from these: a negative block, text after the
# number, a count past the device's 1024 threads or an axis that is none was compiled, or read
# as something else, or failed naming nothing.
@pytest.mark.parametrize("properties,key", [
    ({"dimension": "0", "block_size": "-32"}, "block_size"),
    ({"dimension": "0", "block_size": "32);junk"}, "block_size"),
    ({"dimension": "0", "block_size": "99999999999999999999"}, "block_size"),
    ({"dimension": "0", "block_size": "2147483648"}, "block_size"),
    ({"dimension": "0", "block_size": "1025"}, "block_size"),
    ({"dimension": "0", "block_size": "0"}, "block_size"),
    ({"dimension": "0", "block_size": " 32"}, "block_size"),
    ({"dimension": "0", "block_size": "n"}, "block_size"),
    ({"dimension": "3"}, "dimension"),
    ({"dimension": "-1"}, "dimension"),
    ({"dimension": "0x"}, "dimension"),
    ({"dimension": "99999999999"}, "dimension"),
    ({"block_size": "32"}, "dimension"),
    # Without its guard, every thread of the last block runs the body past the bound.
    ({"dimension": "0", "nested_sync": "true"}, "nested_sync")])
def test_cuda_schedule_properties_are_refused_by_validate(tmp_path, properties, key):
    document = dumped(scale(), tmp_path)
    as_cuda_map(document, properties)
    map_id = loop(document)["element_id"]
    if key not in properties:
        expected = f"CUDA {key} of map {map_id} is missing"
    elif key == "block_size":
        expected = (f"CUDA block_size of map {map_id} must be a positive integer up to 1024: "
                    f"{properties[key]}")
    elif key == "dimension":
        expected = f"CUDA dimension of map {map_id} must be 0, 1 or 2: {properties[key]}"
    else:
        expected = f"CUDA nested_sync of map {map_id} must be false: {properties[key]}"
    loaded = _velk.StructuredVELK.parse(json.dumps(document))
    for refused in (loaded.validate, lambda: loaded._compile(str(tmp_path / "out"), "cuda")):
        with pytest.raises(RuntimeError) as info:
            refused()
        assert str(info.value) == expected
    assert not (tmp_path / "out").exists()

    for fine in ({"dimension": "0"}, {"dimension": "1", "block_size": "1024"},
                 {"dimension": "2", "block_size": "1", "nested_sync": "True"}):
        as_cuda_map(document, fine)
        _velk.StructuredVELK.parse(json.dumps(document)).validate()
