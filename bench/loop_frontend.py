"""A small stand-in for a Python front end: writes NumPy-style loop code through the _velk
builder the way a front end emits it. Every loop of a kernel may reuse the names `i`, `j`, `k`;
each statement is broken into three-address assignments whose temporaries `t0`, `t1`, ... start
again at `t0` in the next statement, so nests share both. Arrays are flattened row-major.

    f = Frontend("mvt", arrays=["A", "x1", "y1"], sizes=["n"])
    with f.loop("i", "0", "n"):
        with f.loop("j", "0", "n"):
            f.let("x1[i]", "x1[i] + A[i*n + j] * y1[j]")
    function = f.move()

Expressions: + - * /, unary -, numbers, scalars, array elements, and the C math calls
sqrt, fmax and fmin. Indices and loop bounds are integer expressions over loop variables and
sizes, written as the builder reads them.
"""

import ast
import contextlib

import _velk

DOUBLE = _velk.Scalar(_velk.Double)
INT64 = _velk.Scalar(_velk.Int64)
OPERATORS = {ast.Add: "+", ast.Sub: "-", ast.Mult: "*", ast.Div: "/"}
CALLS = {"sqrt": _velk.sqrt, "fmax": _velk.fmax, "fmin": _velk.fmin}


class Frontend:
    def __init__(self, name, arrays, sizes, scalars=(), locals_=()):
        self.builder = _velk.StructuredVELKBuilder(name)
        self.arguments = []
        for array in arrays:
            self.builder.add_container(array, _velk.Pointer(DOUBLE), True)
            self.arguments.append(array)
        for size in sizes:
            self.builder.add_container(size, INT64, True)
            self.arguments.append(size)
        for scalar in scalars:
            self.builder.add_container(scalar, DOUBLE, True)
            self.arguments.append(scalar)
        self.declared = set(self.arguments)
        for local in locals_:
            self._declare(local, DOUBLE)
        self.temporaries = 0

    def _declare(self, name, velk_type):
        if name not in self.declared:
            self.builder.add_container(name, velk_type)
            self.declared.add(name)

    @contextlib.contextmanager
    def loop(self, var, start, end, step="1"):
        self._declare(var, INT64)
        self.builder.begin_for(var, start, end, step)
        yield
        self.builder.end_for()

    @contextlib.contextmanager
    def when(self, condition):
        self.builder.begin_if(condition)
        yield
        self.builder.end_if()

    def let(self, target, value):
        """target = value, as a front end lowers it: one assignment per operation."""
        self.temporaries = 0
        self._store(self._access(ast.parse(target, mode="eval").body),
                    ast.parse(value, mode="eval").body)

    def move(self):
        return self.builder.move()

    # -- lowering ---------------------------------------------------------------------------

    def _temporary(self):
        name = f"t{self.temporaries}"
        self.temporaries += 1
        self._declare(name, DOUBLE)
        return name

    def _access(self, node):
        """The builder's text of a leaf: a scalar, an element A(index) or a number."""
        if isinstance(node, ast.Name):
            return node.id
        if isinstance(node, ast.Subscript):
            return f"{node.value.id}({ast.unparse(node.slice)})"
        if isinstance(node, ast.Constant):
            return repr(float(node.value))
        return None

    def _operand(self, node):
        """A leaf's text, or a temporary holding the value of a compound expression."""
        text = self._access(node)
        if text is not None:
            return text
        temporary = self._temporary()
        self._store(temporary, node)
        return temporary

    def _store(self, target, node):
        if isinstance(node, ast.BinOp):
            left, right = self._operand(node.left), self._operand(node.right)
            if left == right:
                # x * x would be read back as a power, which no single assignment computes
                right = self._temporary()
                self.builder.add_assignment(right, left)
            self.builder.add_assignment(target, f"{left} {OPERATORS[type(node.op)]} {right}")
        elif isinstance(node, ast.UnaryOp) and isinstance(node.op, ast.USub):
            self.builder.add_assignment(target, f"-{self._operand(node.operand)}")
        elif isinstance(node, ast.Call):
            self._call(target, node.func.id, [self._operand(a) for a in node.args])
        else:
            self.builder.add_assignment(target, self._access(node))

    def _call(self, target, name, operands):
        b = self.builder
        block = b.add_block()
        call = b.add_cmath(block, CALLS[name])
        reads = {}  # one access node per container read
        for k, operand in enumerate(operands):
            container, subset = self._split(operand)
            if container is None:
                source = b.add_constant(block, operand, DOUBLE)
            else:
                if container not in reads:
                    reads[container] = b.add_access(block, container)
                source = reads[container]
            b.add_memlet(block, source, "void", call, f"_in{k + 1}", subset)
        container, subset = self._split(target)
        b.add_memlet(block, call, "_out", b.add_access(block, container), "void", subset)

    @staticmethod
    def _split(text):
        """(container, subset) of an operand's text; (None, "") for a number."""
        if "(" in text:
            name, index = text.split("(", 1)
            return name, index[:-1]
        if text[0].isdigit() or text[0] == "-":
            return None, ""
        return text, ""
