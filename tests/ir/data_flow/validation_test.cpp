/*
 * Checks that data flow validation refuses faulty graphs with one exact message and accepts
 * correct ones. A table pairs a builder with the expected text; the parameterized test runs the
 * builder on a fresh fixture, validates the element it returns, or the whole graph for nullptr,
 * and compares the exception text in full. Since the first failing check decides the text, a
 * builder has to keep the rest of its graph good enough to reach the intended check. Nodes and
 * memlets draw ids from one counter in creation order, and some messages contain such an id, so
 * reordering a builder can change its result.
 */
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "ir/data_flow/data_flow_fixture.h"
#include "ir/exceptions.h"
#include "types/array.h"
#include "types/function_type.h"
#include "types/structure.h"

namespace velk {
namespace {

using namespace data_flow;
using test_support::DataFlowFixture;
using test_support::sym;
using types::PrimitiveType;

using F = DataFlowFixture;

// Builds a graph with one fault. Returns the element to validate, or nullptr for the whole
// graph (memlet faults whose end nodes would fail their own checks first are validated alone).
using Build = std::function<const Element*(F&)>;

// One row of the table: how to build the fault and what validation has to say about it.
struct BrokenCase {
    // Becomes part of the test name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char* name;
    // Runs inside the test, not when the table is set up, and receives a fixture whose graph is
    // still empty.
    Build build;
    // The whole text of the exception, including any id, type name and subset it prints; a
    // matching part is not enough.
    std::string message;
};

// The case name, not the bytes of the struct, in test listings and failures.
void PrintTo(const BrokenCase& c, std::ostream* os) { *os << c.name; }

// x -> assign -> y, correct in itself; cases add one fault around it.
Tasklet& copy(F& f, const std::string& from = "x", const std::string& to = "y") {
    // The nodes come before the memlets that refer to them. On an empty graph they take ids 1 to 3
    // and the two memlets 4 and 5.
    auto& in = f.access(from);
    auto& t = f.tasklet(assign, {"_in"});
    auto& out = f.access(to);
    f.read(in, t, "_in");
    f.write(t, out);
    return t;
}

// Rows are grouped by the element at fault. Neighbouring rows often differ in one detail, which
// shows where the border between accepted and refused lies.
const BrokenCase broken_cases[] = {
    // ---- access nodes ----
    {"AccessNodeOfMissingContainer",
     [](F& f) -> const Element* {
         // The wiring is that of a correct copy. Only the destination name has no container behind
         // it.
         copy(f, "x", "zz");
         return nullptr;
     },
     "Access node zz uses non-existent variable"},
    {"AccessNodeReadByValueAndByAddress",
     [](F& f) -> const Element* {
         // The same node x is the source of a plain read and of a reference that takes its
         // address. One access node may serve only one of these kinds; separate nodes of x would
         // be needed for both.
         auto& x = f.access("x");
         auto& t = f.tasklet(assign, {"_in"});
         auto& y = f.access("y");
         auto& p = f.access("p");
         f.read(x, t, "_in");
         f.write(t, y);
         f.memlet(x, "void", p, "ref", {}, F::f64());
         return nullptr;
     },
     "Access node x used with multiple memlet types"},
    {"AccessNodeWrittenByValueAndThroughPointer",
     [](F& f) -> const Element* {
         // The same rule on the incoming side: the tasklet stores a value in y, and the
         // dereference of p loads into the same node.
         auto& y = f.access("y");
         auto& x = f.access("x");
         auto& t = f.tasklet(assign, {"_in"});
         auto& p = f.access("p");
         f.read(x, t, "_in");
         f.write(t, y);
         f.memlet(p, "void", y, "deref", {symbolic::zero()}, F::ptr(F::f64()));
         return nullptr;
     },
     "Access node y used with multiple memlet types"},

    // ---- constant nodes ----
    {"ConstantNamedLikeAContainer",
     [](F& f) -> const Element* {
         // The text is the bare name of a container, so the node would read a variable while
         // posing as a literal.
         f.constant("x", F::f64());
         return nullptr;
     },
     "ConstantNode x uses variable"},
    {"ConstantWithIncomingEdge",
     [](F& f) -> const Element* {
         // Literal and type are fine here. The fault is the tasklet writing into the constant,
         // which can only be a source.
         auto& c = f.constant("1.0", F::f64());
         auto& t = f.tasklet(assign, {"_in"});
         f.read(f.access("x"), t, "_in");
         f.write(t, c);
         return nullptr;
     },
     "ConstantNode 1.0 has incoming edges"},
    {"IntegerConstantThatIsNoNumber",
     [](F& f) -> const Element* {
         // Integer types have two messages. This one means that the text cannot be read as an
         // integer at all; the out of range message means that it was read but its value does not
         // fit.
         f.constant("abc", F::i32());
         return nullptr;
     },
     "ConstantNode abc has non-integer scalar type"},
    {"EmptyIntegerConstant",
     [](F& f) -> const Element* {
         f.constant("", F::i32());
         return nullptr;
     },
     "ConstantNode  has non-integer scalar type"},
    {"IntegerConstantBeyondUnsigned64Bits",
     [](F& f) -> const Element* {
         // This is 2^64, one more than the largest UInt64, 18446744073709551615, which the
         // accepted literals further down include.
         f.constant("18446744073709551616", F::scalar(PrimitiveType::UInt64));
         return nullptr;
     },
     "ConstantNode 18446744073709551616 is out of range of its type"},
    {"NegativeLiteralOfTheSmallestSignedValue",  // C reads the literal as unsigned: +2^63
     [](F& f) -> const Element* {
         // The accepted spelling of this value is (-9223372036854775807 - 1), where both operands
         // fit a signed 64-bit integer.
         f.constant("-9223372036854775808", F::i64());
         return nullptr;
     },
     "ConstantNode -9223372036854775808 is out of range of its type"},
    {"HexadecimalConstantReadByItsValue",
     [](F& f) -> const Element* {
         // 0x100 is 256 and UInt8 ends at 255, so the check has to evaluate the hexadecimal
         // digits. 0xFFu, which is 255, passes below.
         f.constant("0x100", F::scalar(PrimitiveType::UInt8));
         return nullptr;
     },
     "ConstantNode 0x100 is out of range of its type"},
    {"CharacterConstantReadByItsValue",
     [](F& f) -> const Element* {
         // The character a has the value 97, while a Bool takes 0 or 1. The same literal passes as
         // a UInt8.
         f.constant("'a'", F::scalar(PrimitiveType::Bool));
         return nullptr;
     },
     "ConstantNode 'a' is out of range of its type"},
    {"OctalLookingConstant",  // C would read 010 as 8
     [](F& f) -> const Element* {
         f.constant("010", F::i32());
         return nullptr;
     },
     "ConstantNode 010 has non-integer scalar type"},
    {"InfinityOfAnIntegerType",
     [](F& f) -> const Element* {
         // The word is a good literal for Float and Double, so it is the integer type that makes
         // this one fail.
         f.constant("INFINITY", F::i64());
         return nullptr;
     },
     "ConstantNode INFINITY has non-integer scalar type"},
    {"NullPointerOfAFloatingType",
     [](F& f) -> const Element* {
         // The null pointer text is accepted for pointer types only when the type is a pointer;
         // with Double it falls under the general literal message.
         f.constant("__tovan_nullptr", F::f64());
         return nullptr;
     },
     "ConstantNode __tovan_nullptr is not a valid literal"},
    {"FloatingConstantOfAPointerType",
     [](F& f) -> const Element* {
         // Pointers accept 0 and the null pointer text. A fractional number is no address,
         // although the same text passes as an Int32, where it is read as 1.
         f.constant("1.5", F::ptr(F::f64()));
         return nullptr;
     },
     "ConstantNode 1.5 is not a valid literal"},
    {"TwoValuesForOneScalar",
     [](F& f) -> const Element* {
         // Braces alone are not the fault: {} passes for a Double and {7} for an Int32. A scalar
         // has no place for the second value.
         f.constant("{1, 2}", F::f64());
         return nullptr;
     },
     "ConstantNode {1, 2} is not a valid literal"},
    {"ConstantThatReadsAContainer",  // the read would be in no memlet
     [](F& f) -> const Element* {
         // The container is found inside a longer expression, and its use is reported in
         // preference to the text not being a literal.
         f.constant("-0.5*x", F::f64());
         return nullptr;
     },
     "ConstantNode -0.5*x uses variable"},
    {"ConstantThatCallsWithAContainer",
     [](F& f) -> const Element* {
         // A call is no literal either, as the abort case below shows, but the argument y is a
         // container and that message wins.
         f.constant("sqrt(y)", F::f64());
         return nullptr;
     },
     "ConstantNode sqrt(y) uses variable"},
    {"IdentifierConstant",
     [](F& f) -> const Element* {
         // M must stay undeclared in the fixture. If it were a container, the message would be the
         // one about using a variable.
         f.constant("M", F::f64());
         return nullptr;
     },
     "ConstantNode M is not a valid literal"},
    {"IntegerConstantAboveItsType",
     [](F& f) -> const Element* {
         // 300 reads well as an integer but lies above 255, the end of UInt8.
         f.constant("300", F::scalar(PrimitiveType::UInt8));
         return nullptr;
     },
     "ConstantNode 300 is out of range of its type"},
    {"NegativeUnsignedConstant",
     [](F& f) -> const Element* {
         // The same text passes for Int8. A plain negative number is not wrapped round to fit,
         // whereas -1u is unsigned arithmetic in C and passes for UInt32.
         f.constant("-7", F::scalar(PrimitiveType::UInt8));
         return nullptr;
     },
     "ConstantNode -7 is out of range of its type"},
    {"IntegerConstantWrittenWithAnExponent",
     [](F& f) -> const Element* {
         // The exponent form is read as a number, 10000000000, and then compared with the Int32
         // limit 2147483647. Hence the range message and not the one about non-integer text.
         f.constant("1e10", F::i32());
         return nullptr;
     },
     "ConstantNode 1e10 is out of range of its type"},
    {"BoolConstantTwo",
     [](F& f) -> const Element* {
         // Bool is held to 0 and 1 here, although C would convert any nonzero value to true.
         f.constant("2", F::scalar(PrimitiveType::Bool));
         return nullptr;
     },
     "ConstantNode 2 is out of range of its type"},
    {"IntegerConstantWithTrailingText",
     [](F& f) -> const Element* {
         // The leading 12 would parse by itself. The whole text has to be consumed, so the rest
         // makes it no integer.
         f.constant("12abc", F::i32());
         return nullptr;
     },
     "ConstantNode 12abc has non-integer scalar type"},
    {"ConstantThatEndsTheStatement",
     [](F& f) -> const Element* {
         // The text starts with a valid literal, so a check that stopped after the first number
         // would let the second statement through.
         f.constant("1; exit(1)", F::f64());
         return nullptr;
     },
     "ConstantNode 1; exit(1) is not a valid literal"},
    {"ConstantThatCallsAFunction",
     [](F& f) -> const Element* {
         // The blank before the parentheses matters: a search for a name directly followed by a
         // parenthesis would miss this call.
         f.constant("abort ()", F::f64());
         return nullptr;
     },
     "ConstantNode abort () is not a valid literal"},
    {"ConstantWithAMemberAccess",
     [](F& f) -> const Element* {
         // Neither part names a container, so this is refused as a literal and not as the use of a
         // variable.
         f.constant("s.m", F::f64());
         return nullptr;
     },
     "ConstantNode s.m is not a valid literal"},
    {"ConstantWithAComment",
     [](F& f) -> const Element* {
         // A comment after the number could swallow whatever follows the literal on its line of
         // generated code.
         f.constant("1 // c", F::f64());
         return nullptr;
     },
     "ConstantNode 1 // c is not a valid literal"},
    {"ConstantOverTwoLines",
     [](F& f) -> const Element* {
         // The message repeats the text unchanged, so the expected string contains the line break
         // too.
         f.constant("1\n+ 2", F::f64());
         return nullptr;
     },
     "ConstantNode 1\n+ 2 is not a valid literal"},
    {"EmptyFloatingConstant",
     [](F& f) -> const Element* {
         f.constant("", F::f64());
         return nullptr;
     },
     "ConstantNode  is not a valid literal"},

    // ---- tasklets ----
    {"TaskletCodePastTheLast",
     [](F& f) -> const Element* {
         // Building with a code past the end succeeds; validation is what throws. The text is the
         // one arity gives and lacks the usual Tasklet prefix. No edges are needed, since the code
         // is refused before they count.
         f.tasklet(static_cast<TaskletCode>(52), {"_in"});
         return nullptr;
     },
     "Invalid tasklet code"},
    {"TaskletWithTooFewInputNames",
     [](F& f) -> const Element* {
         // The single declared input is properly connected, so names and edges agree and only the
         // arity of fp_add, which is 2, is violated.
         auto& t = f.tasklet(fp_add, {"_in1"});
         f.read(f.access("x"), t, "_in1");
         f.write(t, f.access("y"));
         return nullptr;
     },
     "Tasklet (Code: 2): Invalid number of inputs. Expected 2, got 1"},
    // Connectors become locals of generated code, written as they stand.
    {"TaskletConnectorThatIsCode",
     [](F& f) -> const Element* {
         // The same text names the connector and the end of its memlet, so the edge matches and
         // only the identifier check can object. Placed after a type name it would read as a
         // declaration of two variables, which a compiler would accept.
         const std::string code = "a = (system(\"touch PWNED\"), 1), _in1";
         auto& t = f.tasklet(assign, {code});
         f.read(f.access("x"), t, code);
         f.write(t, f.access("y"));
         return nullptr;
     },
     "Connector a = (system(\"touch PWNED\"), 1), _in1 is not a plain identifier"},
    {"TaskletOutputThatIsAKeyword",
     [](F& f) -> const Element* {
         // The word has the shape of an identifier, so the plain identifier check lets it pass and
         // a separate keyword check has to catch it.
         auto& t = f.tasklet(assign, {"_in"}, "return");
         f.read(f.access("x"), t, "_in");
         f.write(t, f.access("y"), "return");
         return nullptr;
     },
     "Connector return is a C or C++ keyword"},
    {"TaskletInputNamedLikeAContainer",  // double y = y: the local hides the container
     [](F& f) -> const Element* {
         // Only the second input clashes. The first is ordinary, so the check has to look at each
         // input name.
         auto& t = f.tasklet(fp_add, {"_in1", "y"});
         f.read(f.access("x"), t, "_in1");
         f.read(f.access("y"), t, "y");
         f.write(t, f.access("x"));
         return nullptr;
     },
     "Connector y has the name of a container"},
    {"TaskletOutputNamedLikeAContainer",
     [](F& f) -> const Element* {
         // Output names follow the same rule. N is not otherwise used in this graph: being
         // declared in the function is enough for the clash.
         auto& t = f.tasklet(assign, {"_in"}, "N");
         f.read(f.access("x"), t, "_in");
         f.write(t, f.access("y"), "N");
         return nullptr;
     },
     "Connector N has the name of a container"},
    {"LibraryNodeConnectorThatIsAKeyword",
     [](F& f) -> const Element* {
         // In C++ this word is another spelling of the && operator, so it cannot name a local even
         // though it looks like an ordinary name. The node needs no edges to be refused.
         f.library("Test", {"__out"}, {"and"});
         return nullptr;
     },
     "Connector and is a C or C++ keyword"},
    {"IntegerTaskletReadingFloat",
     [](F& f) -> const Element* {
         // The first input is a valid Int32, so the check must go on to the second. Code 22 in the
         // message is int_add.
         auto& t = f.tasklet(int_add, {"_in1", "_in2"});
         f.read(f.access("n"), t, "_in1", F::i32());
         f.read(f.access("x"), t, "_in2", F::scalar(PrimitiveType::Float));
         f.write(t, f.access("y"), "_out", F::i32());
         return nullptr;
     },
     "Tasklet (Code: 22): Integer operation with non-integer input type"},
    {"FloatingTaskletReadingInteger",
     [](F& f) -> const Element* {
         // The mirror image: a floating operation takes no Int32, and nothing is converted
         // implicitly. A conversion needs an assign of its own.
         auto& t = f.tasklet(fp_mul, {"_in1", "_in2"});
         f.read(f.access("x"), t, "_in1");
         f.read(f.access("n"), t, "_in2", F::i32());
         f.write(t, f.access("y"));
         return nullptr;
     },
     "Tasklet (Code: 4): Floating point operation with integer input type"},
    {"FloatingTaskletReadingVoid",
     [](F& f) -> const Element* {
         // Void is neither integer nor floating. It gets the same message because the requirement
         // is a floating input, not merely the absence of an integer one.
         auto& t = f.tasklet(fp_neg, {"_in"});
         f.read(f.access("x"), t, "_in", F::scalar(PrimitiveType::Void));
         f.write(t, f.access("y"));
         return nullptr;
     },
     "Tasklet (Code: 1): Floating point operation with integer input type"},
    {"TaskletWithUnconnectedInput",
     [](F& f) -> const Element* {
         // Two names satisfy the arity of fp_add, but only one has an edge. This count is a
         // separate check from the one on the names.
         auto& t = f.tasklet(fp_add, {"_in1", "_in2"});
         f.read(f.access("x"), t, "_in1");
         f.write(t, f.access("y"));
         return nullptr;
     },
     "Tasklet (Code: 2): Number of input edges does not match number of inputs."},
    {"TaskletWithoutOutput",
     [](F& f) -> const Element* {
         // The input side is complete, so the missing output edge is what gets reported.
         auto& t = f.tasklet(assign, {"_in"});
         f.read(f.access("x"), t, "_in");
         return nullptr;
     },
     "Tasklet (Code: 0): Number of output edges does not match number of outputs."},

    // A connector holds one scalar: code generation has nothing to declare it with otherwise.
    {"TaskletReadingAWholeArgument",  // the empty subset of a document: a pointer
     [](F& f) -> const Element* {
         // The tasklet takes id 1 and A id 2, so the memlet is number 3, as the message says. The
         // write to y has to stay below it.
         auto& t = f.tasklet(assign, {"_in"});
         auto& a = f.access("A");
         f.memlet(a, "void", t, "_in", {}, F::ptr(F::f64()));
         f.write(t, f.access("y"));
         return nullptr;
     },
     "Memlet 3: tasklet connector _in needs a scalar, but subset [] of A selects "
     "Pointer(Scalar(Double))"},
    {"TaskletWritingAWholeArgument",
     [](F& f) -> const Element* {
         // Here the read of x comes first: tasklet 1, x 2, its memlet 3, A 4, and the faulty
         // memlet 5.
         auto& t = f.tasklet(assign, {"_in"});
         f.read(f.access("x"), t, "_in");
         auto& a = f.access("A");
         f.memlet(t, "_out", a, "void", {}, F::ptr(F::f64()));
         return nullptr;
     },
     "Memlet 5: tasklet connector _out needs a scalar, but subset [] of A selects "
     "Pointer(Scalar(Double))"},
    {"TaskletReadingARow",
     [](F& f) -> const Element* {
         // The base type points to arrays of four doubles, so the one index i selects a whole row.
         // A second index would be needed to reach a scalar.
         auto& t = f.tasklet(fp_neg, {"_in"});
         auto& a = f.access("A");
         f.memlet(a, "void", t, "_in", {sym("i")},
                  F::ptr(types::Array(F::f64(), symbolic::integer(4))));
         f.write(t, f.access("y"));
         return nullptr;
     },
     "Memlet 3: tasklet connector _in needs a scalar, but subset [i] of A selects "
     "Array(Scalar(Double))"},
    {"TaskletReadingBeyondTheElement",
     [](F& f) -> const Element* {
         // The opposite of a missing index: i already selects a double, and the 0 after it has
         // nothing left to index. This is reported as a subset that does not fit, not as a
         // connector without a scalar.
         auto& t = f.tasklet(assign, {"_in"});
         auto& a = f.access("A");
         f.memlet(a, "void", t, "_in", {sym("i"), symbolic::zero()}, F::ptr(F::f64()));
         f.write(t, f.access("y"));
         return nullptr;
     },
     "Memlet 3: subset [i, 0] does not fit Pointer(Scalar(Double)): Scalar type must have no "
     "subset"},

    // ---- library nodes ----
    {"LibraryNodeReadingBeyondTheElement",  // its own checks look at no subset
     [](F& f) -> const Element* {
         // Two indices on a pointer to doubles are one too many. The tasklet rule about scalars
         // does not apply to this node, so the fit of the subset is what has to catch it.
         auto& l = f.library("Test", {}, {"_in"});
         auto& a = f.access("A");
         f.memlet(a, "void", l, "_in", {sym("i"), sym("j")}, F::ptr(F::f64()));
         return nullptr;
     },
     "Memlet 3: subset [i, j] does not fit Pointer(Scalar(Double)): Scalar type must have no "
     "subset"},
    {"LibraryNodeReadingTwoAccessNodesOfOneContainer",
     [](F& f) -> const Element* {
         // Each call of access makes a new node, so x appears twice. One node of x joined to both
         // connectors is accepted, as the well-formed graph below does with n.
         auto& l = f.library("Test", {"_out"}, {"_in1", "_in2"});
         f.read(f.access("x"), l, "_in1");
         f.read(f.access("x"), l, "_in2");
         f.write(l, f.access("y"));
         return nullptr;
     },
     "Two access nodes with the same data as iedge: x"},
    {"LibraryNodeWritingTwoAccessNodesOfOneContainer",
     [](F& f) -> const Element* {
         // The same rule for outputs: two nodes of y would leave open which of the two writes is
         // the final one.
         auto& l = f.library("Test", {"_out1", "_out2"}, {});
         f.write(l, f.access("y"), "_out1");
         f.write(l, f.access("y"), "_out2");
         return nullptr;
     },
     "Two access nodes with the same data as oedge: y"},
    {"LibraryNodeFedByATasklet",
     [](F& f) -> const Element* {
         // Both ends are named connectors of code nodes. With no void end there is no access node
         // between them to carry the value.
         auto& t = f.tasklet(assign, {"_in"});
         f.read(f.access("x"), t, "_in");
         auto& l = f.library("Test", {}, {"_in"});
         f.memlet(t, "_out", l, "_in", {}, F::f64());
         return nullptr;
     },
     "Memlet: Computation memlets must have void connector at source or destination"},
    {"LibraryNodeFeedingALibraryNodeThroughVoid",
     [](F& f) -> const Element* {
         // The void names at the source get this memlet past the connector check, so that the
         // check on node kinds is reached. The memlet is validated alone because the library node
         // would fail first.
         auto& a = f.library("Test", {"void"}, {});  // a connector the node itself refuses
         auto& b = f.library("Test", {}, {"_in"});
         return &f.memlet(a, "void", b, "_in", {}, F::f64());
     },
     "Memlet: Computation memlets must connect a code node and an access node"},

    // ---- computational memlets ----
    {"NullSubsetEntry",
     [](F& f) -> const Element* {
         // A default-constructed expression is null, which is different from an index of zero.
         auto& t = f.tasklet(assign, {"_in"});
         f.memlet(f.access("A"), "void", t, "_in", {symbolic::Expression()}, F::ptr(F::f64()));
         f.write(t, f.access("y"));
         return nullptr;
     },
     "Memlet: Subset dimensions cannot be null"},
    {"SubsetConstantBeyond64Bits",  // C reads it as unsigned
     [](F& f) -> const Element* {
         // The constant is 2^64 and sits inside a call of max, so looking only at the outermost
         // expression would miss it.
         auto& t = f.tasklet(assign, {"_in"});
         f.memlet(f.access("A"), "void", t, "_in",
                  {symbolic::parse("max(N, 18446744073709551616)")}, F::ptr(F::f64()));
         f.write(t, f.access("y"));
         return nullptr;
     },
     "Memlet: Integer constant 18446744073709551616 does not fit in 64 bits"},
    // No emitter can index a scalar: its value would be taken for an address.
    {"ScalarReadThroughAPointerBaseType",
     [](F& f) -> const Element* {
         // The memlet claims to index a pointer, and its subset fits that claim. The container N
         // is a scalar, and that is what counts.
         auto& t = f.tasklet(assign, {"_in"});
         f.memlet(f.access("N"), "void", t, "_in", {sym("N")}, F::ptr(F::f64()));
         f.write(t, f.access("y"));
         return nullptr;
     },
     "Memlet: Index into the scalar N: [N]"},
    {"ScalarWrittenThroughAPointerBaseType",
     [](F& f) -> const Element* {
         // The write side has the same rule, and an index of 0 gets no exemption even though it
         // adds no offset.
         auto& t = f.tasklet(assign, {"_in"});
         f.read(f.access("x"), t, "_in");
         f.memlet(t, "_out", f.access("y"), "void", {symbolic::zero()}, F::ptr(F::f64()));
         return nullptr;
     },
     "Memlet: Index into the scalar y: [0]"},
    {"ComputationalMemletBetweenAccessNodes",
     [](F& f) -> const Element* {
         // Void at both ends satisfies the connector names, but a computational memlet needs a
         // code node at one end. Copying x to y takes an assign between them.
         f.memlet(f.access("x"), "void", f.access("y"), "void", {}, F::f64());
         return nullptr;
     },
     "Memlet: Computation memlets must connect a code node and an access node"},
    {"ComputationalMemletIntoUnknownInput",
     [](F& f) -> const Element* {
         // One edge enters for one declared input, so the count agrees. Only the name of the
         // connector gives the fault away.
         auto& t = f.tasklet(assign, {"_in"});
         f.read(f.access("x"), t, "_other");
         f.write(t, f.access("y"));
         return nullptr;
     },
     "Memlet: Computation memlets must have an input in the code node"},
    {"ComputationalMemletFromUnknownOutput",
     [](F& f) -> const Element* {
         // Likewise on the output side: the number of edges is right and the name is not.
         auto& t = f.tasklet(assign, {"_in"});
         f.read(f.access("x"), t, "_in");
         f.write(t, f.access("y"), "_other");
         return nullptr;
     },
     "Memlet: Computation memlets must have an output in the code node"},
    {"ComputationalMemletWithoutVoidEnd",
     [](F& f) -> const Element* {
         // The access node end must be called void. Here it has a name of its own, while the
         // tasklet end is correct.
         auto& t = f.tasklet(assign, {"_in"});
         f.memlet(f.access("x"), "_x", t, "_in", {}, F::f64());
         f.write(t, f.access("y"));
         return nullptr;
     },
     "Memlet: Computation memlets must have void connector at source or destination"},

    // ---- reference memlets ----
    {"ReferenceIntoCodeNode",
     [](F& f) -> const Element* {
         // The connector called ref makes this a reference memlet. The library node declares an
         // input of that name, so the connector exists and the kind of node is the remaining
         // fault.
         auto& l = f.library("Test", {}, {"ref"});
         f.memlet(f.access("x"), "void", l, "ref", {}, F::f64());
         return nullptr;
     },
     "Memlet: Reference memlets must have an access node destination"},
    {"ReferenceIntoRawAddress",
     [](F& f) -> const Element* {
         // The name 0 stands for a raw address and not for a container, so there is no variable
         // whose pointer could be set.
         return &f.memlet(f.access("x"), "void", f.access("0"), "ref", {}, F::f64());
     },
     "Memlet: Reference memlets must have a non-constant destination"},
    {"ReferenceIntoNonPointer",
     [](F& f) -> const Element* {
         // The address of x can only be stored in a pointer, and y is a scalar.
         f.memlet(f.access("x"), "void", f.access("y"), "ref", {}, F::f64());
         return nullptr;
     },
     "Memlet: Reference memlets must have a pointer destination"},
    {"ReferenceFromDerefConnector",
     [](F& f) -> const Element* {
         // With ref at the destination the memlet is judged as a reference even though its source
         // says deref; the source is then refused.
         f.memlet(f.access("x"), "deref", f.access("p"), "ref", {}, F::f64());
         return nullptr;
     },
     "Memlet: Reference memlets must have a void source"},
    {"ReferenceFromCodeNode",
     [](F& f) -> const Element* {
         // The output is named void so that the source connector passes and the check on the
         // source node is reached.
         auto& l = f.library("Test", {"void"}, {});
         return &f.memlet(l, "void", f.access("p"), "ref", {}, F::f64());
     },
     "Memlet: Reference memlets must have an access node source"},
    {"ReferenceToRawAddressWithSubset",
     [](F& f) -> const Element* {
         // A raw address is taken as it stands, so even a subset of 0 is refused. The null pointer
         // in the well-formed graph uses an empty subset.
         return &f.memlet(f.access("0"), "void", f.access("p"), "ref", {symbolic::zero()},
                          F::ptr(F::f64()));
     },
     "Memlet: Reference memlets for raw addresses must not have a subset"},
    {"ReferenceBeyondTheElement",
     [](F& f) -> const Element* {
         // The two access calls are arguments of one call, so either may run first. They take ids
         // 1 and 2 in some order and the memlet is number 3 regardless.
         f.memlet(f.access("A"), "void", f.access("p"), "ref", {sym("i"), sym("j")},
                  F::ptr(F::f64()));
         return nullptr;
     },
     "Memlet 3: subset [i, j] does not fit Pointer(Scalar(Double)): Scalar type must have no "
     "subset"},

    // ---- dereference memlets, source side ----
    {"DereferenceSrcFromDerefConnector",
     [](F& f) -> const Element* {
         // With deref at both ends the memlet is judged as a load, which requires void at the
         // source.
         f.memlet(f.access("p"), "deref", f.access("x"), "deref", {symbolic::zero()},
                  F::ptr(F::f64()));
         return nullptr;
     },
     "Memlet: Dereference memlets must have a void source"},
    {"DereferenceSrcFromCodeNode",
     [](F& f) -> const Element* {
         // As with the references, an output named void satisfies the connector check and leaves
         // the source node as the fault.
         auto& l = f.library("Test", {"void"}, {});
         return &f.memlet(l, "void", f.access("x"), "deref", {symbolic::zero()},
                          F::ptr(F::f64()));
     },
     "Memlet: Dereference memlets must have an access node source"},
    {"DereferenceSrcIntoCodeNode",
     [](F& f) -> const Element* {
         // The loaded value has to land in an access node first. A code node can read it from
         // there with a computational memlet.
         auto& l = f.library("Test", {}, {"deref"});
         f.memlet(f.access("p"), "void", l, "deref", {symbolic::zero()}, F::ptr(F::f64()));
         return nullptr;
     },
     "Memlet: Dereference memlets must have an access node destination"},
    {"DereferenceSrcAtIndexOne",
     [](F& f) -> const Element* {
         // A dereference reads at the pointer itself. To reach another element, a reference memlet
         // first stores the shifted address in a pointer.
         f.memlet(f.access("p"), "void", f.access("x"), "deref", {symbolic::one()},
                  F::ptr(F::f64()));
         return nullptr;
     },
     "Memlet: Dereference memlets must have '0' as the only dimension"},
    {"DereferenceSrcWithTwoDimensions",
     [](F& f) -> const Element* {
         // Two zeros would still mean the same place for nested arrays, but the subset has to be
         // the single entry 0.
         f.memlet(f.access("p"), "void", f.access("x"), "deref",
                  {symbolic::zero(), symbolic::zero()}, F::ptr(F::f64()));
         return nullptr;
     },
     "Memlet: Dereference memlets must have '0' as the only dimension"},
    {"DereferenceSrcWithoutSubset",
     [](F& f) -> const Element* {
         // Leaving the index out is not shorthand for 0: the empty subset is refused with the same
         // message.
         f.memlet(f.access("p"), "void", f.access("x"), "deref", {}, F::ptr(F::f64()));
         return nullptr;
     },
     "Memlet: Dereference memlets must have '0' as the only dimension"},
    {"DereferenceSrcOfNonPointer",
     [](F& f) -> const Element* {
         // The base type says pointer, but y itself is a scalar double and holds no address. An
         // integer constant as source is accepted below.
         f.memlet(f.access("y"), "void", f.access("x"), "deref", {symbolic::zero()},
                  F::ptr(F::f64()));
         return nullptr;
     },
     "Memlet: Dereference memlets must have a pointer source"},
    {"DereferenceSrcWithScalarBaseType",
     [](F& f) -> const Element* {
         // The base type describes the pointer being followed and not the value loaded, so Double
         // is wrong here although x receives a double.
         f.memlet(f.access("p"), "void", f.access("x"), "deref", {symbolic::zero()}, F::f64());
         return nullptr;
     },
     "Memlet: Dereference memlets must have a typed pointer base type"},
    {"DereferenceSrcWithOpaqueBaseType",
     [](F& f) -> const Element* {
         // The container may be an opaque pointer, but the memlet has to name the pointee, since
         // nothing else tells how much to load.
         f.memlet(f.access("p"), "void", f.access("x"), "deref", {symbolic::zero()},
                  types::Pointer());
         return nullptr;
     },
     "Memlet: Dereference memlets must have a pointee type"},

    // ---- dereference memlets, destination side ----
    {"DereferenceDstIntoConnector",
     [](F& f) -> const Element* {
         // With deref at the source this is a store, whose destination end must be void. A code
         // node connector cannot take that role.
         auto& l = f.library("Test", {}, {"_in"});
         f.memlet(f.access("x"), "deref", l, "_in", {symbolic::zero()}, F::ptr(F::f64()));
         return nullptr;
     },
     "Memlet: Dereference memlets must have a void destination"},
    {"DereferenceDstFromFunction",
     [](F& f) -> const Element* {
         // The function container is added by the case itself. Pointer and index are correct, so
         // only the type of the source is left to object to.
         f.function.add_transient("fn", types::Function(F::f64(), false));
         f.memlet(f.access("fn"), "deref", f.access("p"), "void", {symbolic::zero()},
                  F::ptr(F::f64()));
         return nullptr;
     },
     "Memlet: Dereference memlets cannot have source of type Function"},
    {"DereferenceDstIntoConstant",
     [](F& f) -> const Element* {
         // The constant has a pointer type and the literal is valid, yet a constant cannot be a
         // destination. Validated alone, since the node would complain about its incoming edge
         // first.
         return &f.memlet(f.access("x"), "deref", f.constant("0", F::ptr(F::f64())), "void",
                          {symbolic::zero()}, F::ptr(F::f64()));
     },
     "Memlet: Dereference memlets must have a non-constant destination"},
    {"DereferenceDstIntoNonPointer",
     [](F& f) -> const Element* {
         // A store through y needs an address in y, and y holds a double.
         f.memlet(f.access("x"), "deref", f.access("y"), "void", {symbolic::zero()},
                  F::ptr(F::f64()));
         return nullptr;
     },
     "Memlet: Dereference memlets must have a pointer destination"},
    {"DereferenceDstWithScalarBaseType",
     [](F& f) -> const Element* {
         // As for loads, the base type has to be the pointer type and not the type of the stored
         // value.
         f.memlet(f.access("x"), "deref", f.access("p"), "void", {symbolic::zero()}, F::f64());
         return nullptr;
     },
     "Memlet: Dereference memlets must have a typed pointer base type"},
};

// Turns each row of the table into a test of its own, so one wrong message does not hide the
// others.
class BrokenGraph : public testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenGraph, ReportsItsFaultExactly) {
    F f;
    // Outside the try block on purpose of the check: an exception thrown while building fails the
    // test and is not mistaken for a validation result. The returned element belongs to the graph
    // in the fixture, which outlives its use here.
    const Element* target = GetParam().build(f);
    try {
        if (target != nullptr) {
            target->validate(f.function);
        } else {
            f.graph.validate(f.function);
        }
        // Reached only when validation throws nothing. An exception of another type passes the
        // handler below, and the test framework reports it as a failure.
        ADD_FAILURE() << "validation passed";
    } catch (const InvalidVELKException& e) {
        EXPECT_EQ(std::string(e.what()), GetParam().message);
    }
}

INSTANTIATE_TEST_SUITE_P(DataFlow, BrokenGraph, testing::ValuesIn(broken_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The smallest correct graphs around each kind of node and memlet pass.
TEST(DataFlowValidation, WellFormedGraphsPass) {
    // All the pieces share one graph and one validation call. They use separate access nodes for
    // the same container, which keeps the kinds of memlet on each node apart.
    F f;
    // B[i] = A[i] * 2.0
    auto& a = f.access("A");
    auto& two = f.constant("2.0", F::f64());
    auto& mul = f.tasklet(fp_mul, {"_in1", "_in2"});
    auto& b = f.access("B");
    // One index on a pointer to doubles selects a double, which is what a tasklet connector needs.
    f.memlet(a, "void", mul, "_in1", {sym("i")}, F::ptr(F::f64()));
    f.memlet(two, "void", mul, "_in2", {}, F::f64());
    f.memlet(mul, "_out", b, "void", {sym("i")}, F::ptr(F::f64()));
    // p = &A[i]; y = *p; *p = x
    f.memlet(f.access("A"), "void", f.access("p"), "ref", {sym("i")}, F::ptr(F::f64()));
    // Deref at the destination is a load through p; in the next statement deref at the source is a
    // store through p.
    f.memlet(f.access("p"), "void", f.access("y"), "deref", {symbolic::zero()}, F::ptr(F::f64()));
    f.memlet(f.access("x"), "deref", f.access("p"), "void", {symbolic::zero()}, F::ptr(F::f64()));
    // p = nullptr; a constant scalar dereferenced as an address
    f.memlet(f.constant("__tovan_nullptr", types::Pointer()), "void", f.access("p"), "ref", {},
             F::ptr(F::f64()));
    f.memlet(f.constant("4096", F::i64()), "void", f.access("x"), "deref", {symbolic::zero()},
             F::ptr(F::f64()));
    // one access node feeding two connectors of a library node, which writes what it reads
    auto& l = f.library("Test", {"_out"}, {"_in1", "_in2"});
    // A single node of n serves both inputs. Two nodes of n would be the duplicate that the table
    // refuses.
    auto& n = f.access("n");
    f.read(n, l, "_in1", F::i32());
    f.read(n, l, "_in2", F::i32());
    f.write(l, f.access("n"), "_out", F::i32());
    // an assign converting Int32 into Float
    auto& cast = f.tasklet(assign, {"_in"});
    f.read(f.access("n"), cast, "_in", F::i32());
    f.write(cast, f.access("x"));
    EXPECT_NO_THROW(f.graph.validate(f.function));
}

// A library node may be expanded before code is generated, so a connector named like a
// container ("A" of a tensor node reading container A) is checked only where its dispatch
// declares the connectors as locals.
TEST(DataFlowValidation, LibraryNodeConnectorsMayNameContainers) {
    // The connector B is also the name of a container, a clash that is an error for a tasklet.
    F f;
    auto& node = f.library("Test", {"B"}, {"A"});
    f.read(f.access("A"), node, "A", F::ptr(F::f64()));
    f.write(node, f.access("B"), "B", F::ptr(F::f64()));
    EXPECT_NO_THROW(f.graph.validate(f.function));
}

TEST(DataFlowValidation, AcceptedConstantLiterals) {
    // The table below holds references to these types, so they must live as long as it does.
    const types::Scalar i8 = F::scalar(PrimitiveType::Int8), i32 = F::i32(), i64 = F::i64();
    const types::Scalar u8 = F::scalar(PrimitiveType::UInt8);
    const types::Scalar u32 = F::scalar(PrimitiveType::UInt32);
    const types::Scalar u64 = F::scalar(PrimitiveType::UInt64);
    const types::Scalar boolean = F::scalar(PrimitiveType::Bool);
    const types::Scalar f32 = F::scalar(PrimitiveType::Float), f64 = F::f64();
    const types::Structure structure("S");
    const types::Pointer address = F::ptr(f64);
    // Three elements, matching the three values in the row that ends with a comma.
    const types::Array row(i32, symbolic::integer(3));
    struct Literal {
        const char* text;
        const types::IType& type;
    };
    // The counterpart to the constant cases above, with values at the edges: 0xFFu is 255, the end
    // of UInt8, and '\x7f' is 127, the end of Int8. 9223372036854775808 passes as UInt64, although
    // negating it is refused for Int64.
    const Literal literals[] = {
        {"12", i32},
        {"+12", i32},
        {"1.5", i32},  // read as 1
        {"-7", i8},
        {"true", boolean},
        {"false", i32},
        {"-2147483648", i32},  // 2147483648 is a long in C: the negation fits
        {"(-9223372036854775807 - 1)", i64},  // the smallest Int64 as C must write it
        {"0x10", i64},
        {"-0x10", i32},
        {"0xFFu", u8},
        {"-1u", u32},  // unsigned int arithmetic: 4294967295
        {"18446744073709551615ULL", u64},
        {"9223372036854775808", u64},
        {"'a'", u8},
        {"'\\n'", i8},
        {"'\\x7f'", i8},
        {"3.14", f32},
        {"1.0f", f32},
        {"-.5e+3", f64},
        {"1e-05", f64},
        {"INFINITY", f64},
        {"-INFINITY", f32},
        {"0", address},
        {"__tovan_nullptr", address},
        {"{}", f64},
        {"{7}", i32},
        {"{1, -2, 0x3,}", row},
        {"{'a', {1.5, INFINITY}}", structure},
    };
    for (const auto& literal : literals) {
        F f;
        // The structure type refers to its definition by name, so the function has to know S. Only
        // the last literal uses it.
        f.function.add_structure("S");
        f.constant(literal.text, literal.type);
        // A constant with no reader is still checked, so no edges are needed. The literal is
        // printed because all of them share one test.
        EXPECT_NO_THROW(f.graph.validate(f.function)) << literal.text;
    }
}

} // namespace
} // namespace velk
