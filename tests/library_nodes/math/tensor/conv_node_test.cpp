/*
 * Checks a convolution node of a tensor library at each stage of its life: parameter validation,
 * output size arithmetic, text and symbol handling, JSON round trips and lowering into loops. The
 * tests start from a default set of convolution parameters, change the fields they care about and
 * let a shared helper wire the node to the arrays a, b, c and optionally d. Refusals are compared
 * through the text of the error that is raised. The lowering tests then walk the resulting control
 * flow from the root inwards, and the last one compares two whole functions by what they compute.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ir/structured_control_flow/for.h"
#include "library_nodes/math/tensor/add_node.h"
#include "library_nodes/math/tensor/conv_node.h"
#include "library_nodes/math/tensor/conv_node_serializer.h"
#include "support/expect_error.h"
#include "tests/library_nodes/math/tensor/tensor_fixture.h"

namespace velk::math::tensor::test {
namespace {

using json = nlohmann::json;
using test_support::error_of;

symbolic::Expression num(std::int64_t value) { return symbolic::integer(value); }

// The defaults describe a valid two-dimensional convolution, a 3 x 3 kernel over a symbolic K x K
// input, so a test that changes one field gets an error about that field and nothing else.
struct ConvParameters {
    Shape shape{sym("N"), sym("M"), sym("K"), sym("K")};
    Shape kernel{num(3), num(3)};
    // Left empty, these three lists are accepted by validation, as the "plain" case shows. When
    // filled, strides and dilations need one entry for each kernel axis and pads need two.
    Shape strides, pads, dilations;
    symbolic::Expression channels = num(4);
    symbolic::Expression group = num(1);
};

// A convolution of a with the weights b into c, and the bias d when `bias` is set, wired as
// the Python builder wires it (plus the bias a loaded document may hold).
ConvNode& add_conv(TensorFunction& t, scf::Block& block, const ConvParameters& p,
                   bool bias = false, const std::vector<std::string>& inputs = {"X", "W"}) {
    // The builder's result is narrowed with a static cast, which is sound because the node was
    // created as a ConvNode in the same expression.
    auto& node = static_cast<ConvNode&>(t.b.add_library_node<ConvNode>(
        block, DebugInfo(), p.shape, p.kernel, p.strides, p.pads, p.dilations, p.channels,
        p.group));
    const char* names[] = {"a", "b"};
    // Arrays are paired with connectors by position, not by meaning: inputs {"W", "B"} feed a into
    // W and b into B and leave X open. A shorter list leaves b out, and more than two entries
    // would run past names.
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        t.b.add_computational_memlet(block, t.b.add_access(block, names[i]), node, inputs[i], {},
                                     t.f.type(names[i]));
    }
    if (bias) {
        t.b.add_computational_memlet(block, t.b.add_access(block, "d"), node, "B", {},
                                     t.f.type("d"));
    }
    t.b.add_computational_memlet(block, node, "Y", t.b.add_access(block, "c"), {}, t.f.type("c"));
    return node;
}

// Gives the node a fresh block at the end of the root, for tests that don't care about what
// surrounds it.
ConvNode& add_conv(TensorFunction& t, const ConvParameters& p, bool bias = false) {
    return add_conv(t, t.b.add_block(t.f.root()), p, bias);
}

TEST(ConvNode, ValidationRefusesWhatWouldReadOutsideTheTensors) {
    struct Case {
        std::string what;
        // Edits a default parameter set in place before the node is built from it.
        std::function<void(ConvParameters&)> change;
        std::string message;
    };
    // An empty message marks parameters that must be accepted. The order of the checks matters
    // where a case could break two rules: two pads of 1 must be reported for their number, not as
    // unsupported padding.
    const std::vector<Case> cases{
        {"plain", [](ConvParameters&) {}, ""},
        {"zero pads", [](ConvParameters& p) { p.pads = {num(0), num(0), num(0), num(0)}; }, ""},
        {"symbolic strides",
         [](ConvParameters& p) { p.strides = {sym("M"), num(2)}; }, ""},
        {"two pads", [](ConvParameters& p) { p.pads = {num(1), num(1)}; },
         "ConvNode pads must have 2 * spatial dimensions (start and end for each axis)"},
        {"one stride", [](ConvParameters& p) { p.strides = {num(1)}; },
         "ConvNode strides must match kernel spatial dimensions"},
        {"three dilations", [](ConvParameters& p) { p.dilations = {num(1), num(1), num(1)}; },
         "ConvNode dilations must match kernel spatial dimensions"},
        {"empty kernel", [](ConvParameters& p) { p.kernel = {}; },
         "ConvNode kernel_shape cannot be empty"},
        {"long shape", [](ConvParameters& p) { p.shape.push_back(num(5)); },
         "ConvNode shape must have 2 + 2 extents (N, C_in and one per kernel dimension), found 5"},
        {"spatial shape only", [](ConvParameters& p) { p.shape = {sym("K"), sym("K")}; },
         "ConvNode shape must have 2 + 2 extents (N, C_in and one per kernel dimension), found 2"},
        {"padding", [](ConvParameters& p) { p.pads = {num(0), num(1), num(0), num(0)}; },
         "ConvNode: padding is not supported, pads must be 0 (found 1)"},
        {"symbolic padding", [](ConvParameters& p) { p.pads = {sym("M"), num(0), num(0), num(0)}; },
         "ConvNode: padding is not supported, pads must be 0 (found M)"},
        {"groups", [](ConvParameters& p) { p.group = num(2); },
         "ConvNode: group 2 is not supported, only group 1"},
        {"zero stride", [](ConvParameters& p) { p.strides = {num(1), num(0)}; },
         "ConvNode: stride of axis 1 must be at least 1"},
        {"negative dilation", [](ConvParameters& p) { p.dilations = {num(-1), num(1)}; },
         "ConvNode: dilation of axis 0 must be at least 1"},
        {"zero kernel", [](ConvParameters& p) { p.kernel = {num(3), num(0)}; },
         "ConvNode: kernel extent of axis 1 must be at least 1"},
        {"input smaller than kernel",
         [](ConvParameters& p) { p.shape = {sym("N"), sym("M"), num(2), num(8)}; },
         "ConvNode: input extent 2 of axis 0 is smaller than the dilated kernel"},
        {"input smaller than dilated kernel",
         [](ConvParameters& p) {
             // The dilated kernel covers 2 * (3 - 1) + 1 = 5 elements. Axis 0 with 9 fits and axis
             // 1 with 4 doesn't, although 4 would hold the undilated kernel of 3, so the message
             // must name axis 1.
             p.shape = {sym("N"), sym("M"), num(9), num(4)};
             p.dilations = {num(2), num(2)};
         },
         "ConvNode: input extent 4 of axis 1 is smaller than the dilated kernel"},
    };
    // Each case gets its own function, so a refused node can't influence the next one.
    for (const Case& c : cases) {
        TensorFunction t;
        ConvParameters p;
        c.change(p);
        ConvNode& node = add_conv(t, p);
        EXPECT_EQ(error_of([&] { node.validate(t.f); }), c.message) << c.what;
    }

    // Connectors come first, even before the empty kernel.
    ConvParameters empty_kernel;
    // The kernel stays invalid in both runs below, so a message about a connector proves that the
    // connectors were looked at before the parameters.
    empty_kernel.kernel = {};
    for (const auto& [inputs, message] :
         std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"W", "B"}, "ConvNode: Required input 'X' is not connected"},
             {{"X", "B"}, "ConvNode: Required input 'W' is not connected"}}) {
        TensorFunction t;
        ConvNode& node = add_conv(t, t.b.add_block(t.f.root()), empty_kernel, false, inputs);
        EXPECT_EQ(error_of([&] { node.validate(t.f); }), message);
    }
}

// The extent is max(0, input - dilation * (kernel - 1) - 1 + stride) divided by the stride and
// rounded down. Adding the stride before dividing counts the first kernel position, and the clamp
// keeps an input smaller than the kernel at 0.
TEST(ConvNode, OutputExtentsNeverGoBelowZero) {
    struct Case {
        std::int64_t input, kernel, stride, dilation, expected;
    };
    // Input 7, kernel 3, stride 2 gives (7 - 2 - 1 + 2) / 2 = 3, and input 8 gives 7 / 2, also 3.
    // With dilation 2, input 9 gives 9 - 4 - 1 + 1 = 5. Input 0 with stride 2 reaches -1 before
    // the clamp, which makes it 0.
    for (const Case& c : std::vector<Case>{{7, 3, 2, 1, 3},
                                           {32, 3, 1, 1, 30},
                                           {9, 3, 1, 2, 5},
                                           {8, 3, 2, 1, 3},
                                           {3, 3, 1, 1, 1},
                                           {3, 3, 5, 1, 1},
                                           {2, 3, 1, 1, 0},
                                           {2, 3, 2, 1, 0},
                                           {1, 3, 2, 1, 0},
                                           {0, 3, 2, 1, 0},
                                           {4, 3, 1, 2, 0}}) {
        TensorFunction t;
        ConvParameters p;
        // One kernel axis means three extents in the shape, and the spatial one is axis 0 for
        // output_extent.
        p.shape = {num(1), num(1), num(c.input)};
        p.kernel = {num(c.kernel)};
        p.strides = {num(c.stride)};
        p.dilations = {num(c.dilation)};
        // With constant parameters the expression must fold to a plain number, so its text can be
        // compared directly.
        const std::string text = add_conv(t, p).output_extent(0)->__str__();
        EXPECT_EQ(text, std::to_string(c.expected))
            << c.input << ", " << c.kernel << ", stride " << c.stride << ", dilation "
            << c.dilation;
    }
    // A symbolic extent is clamped and floored in the same way: with K = 1 and stride 2,
    // truncating division would have given 1.
    TensorFunction t;
    ConvParameters p;
    p.shape = {num(1), num(1), sym("K")};
    p.kernel = {num(3)};
    p.strides = {num(2)};
    // Here the sum is K - 2 - 1 + 2 = K - 1, which the clamp and the division by 2 then wrap. For
    // K = 7 this gives 6 / 2 = 3, the same as the first row of the table.
    EXPECT_EQ(add_conv(t, p).output_extent(0)->__str__(), "idiv(max(0, -1 + K), 2)");
}

// The text form shows neither pads nor dilations, so the later steps check those through their
// accessors.
TEST(ConvNode, TextSymbolsReplaceAndClone) {
    TensorFunction t;
    ConvParameters p;
    p.shape = {num(1), num(3), num(32), num(32)};
    p.channels = num(16);
    ConvNode& plain = add_conv(t, p);
    EXPECT_EQ(plain.toStr(),
              "Conv(shape=[1, 3, 32, 32], kernel_shape=[3, 3], strides=[], output_channels=16, "
              "group=1)");

    // Symbols appear here in the strides, pads, dilations, channels and group as well as in the
    // default shape, several of them more than once.
    ConvParameters q;
    q.strides = {sym("N"), num(1)};
    q.pads = {sym("K"), num(0), num(0), num(0)};
    q.dilations = {num(1), sym("M")};
    q.channels = sym("N");
    q.group = sym("K");
    ConvNode& node = add_conv(t, q);
    std::vector<std::string> names;
    // A name used in several fields is reported once, and the expected list is in name order.
    for (const auto& s : node.symbols()) names.push_back(s->get_name());
    EXPECT_EQ(names, (std::vector<std::string>{"K", "M", "N"}));

    // The replacement must reach the shape, the pads and the group, which held K in this node.
    node.replace(sym("K"), sym("M"));
    EXPECT_EQ(node.shape()[2]->__str__(), "M");
    EXPECT_EQ(node.pads()[0]->__str__(), "M");
    EXPECT_EQ(node.group()->__str__(), "M");

    // Passing the node's dataflow graph to add_block fills the new block with a copy of it. The
    // copy is taken after the replacement, so it must show M where K was.
    scf::Block& copy = t.b.add_block(t.f.root(), node.get_parent(), {}, DebugInfo());
    const ConvNode* conv = nullptr;
    for (const auto* library_node : copy.dataflow().library_nodes()) {
        if (const auto* found = dynamic_cast<const ConvNode*>(library_node)) conv = found;
    }
    ASSERT_NE(conv, nullptr);
    // A clone is an element of its own: same parameters, different id.
    EXPECT_NE(conv->element_id(), node.element_id());
    EXPECT_EQ(conv->toStr(), node.toStr());
    EXPECT_EQ(conv->dilations()[1]->__str__(), "M");
    EXPECT_EQ(conv->pads()[0]->__str__(), "M");
}

// Extents travel as text, so a number and a symbolic expression are stored in the same way and an
// unset list becomes an empty array.
TEST(ConvNode, JsonKeepsTheParametersAndDefaultsWhatIsMissing) {
    TensorFunction t;
    ConvParameters p;
    p.strides = {num(2), sym("M")};
    p.pads = {num(0), num(0), sym("K"), num(0)};
    ConvNode& node = add_conv(t, p);
    ConvNodeSerializer serializer;
    json object = serializer.serialize(node);
    EXPECT_EQ(object["code"], "ml::Conv");
    EXPECT_EQ(object["dilations"], json::array());
    EXPECT_EQ(object["group"], "1");
    // The object read back needs a debug_info entry, which is written here by the general
    // serializer and reused for the sparse object below.
    serializer::JSONSerializer().debug_info_to_json(object["debug_info"], DebugInfo());

    scf::Block& block = t.b.add_block(t.f.root());
    auto& read = dynamic_cast<ConvNode&>(serializer.deserialize(object, t.b, block));
    EXPECT_EQ(read.toStr(), node.toStr());
    // Comparing the dumps also covers pads and dilations, which the text form leaves out.
    EXPECT_EQ(serializer.serialize(read).dump(), serializer.serialize(node).dump());

    // With only the kernel given, the lists come back empty, and the output channels and the group
    // fall back to 1.
    json sparse{{"kernel_shape", {"3"}}, {"debug_info", object["debug_info"]}};
    auto& defaults = dynamic_cast<ConvNode&>(serializer.deserialize(sparse, t.b, block));
    EXPECT_TRUE(defaults.shape().empty() && defaults.strides().empty() &&
                defaults.pads().empty() && defaults.dilations().empty());
    EXPECT_EQ(defaults.output_channels()->__str__(), "1");
    EXPECT_EQ(defaults.group()->__str__(), "1");

    // Malformed objects add nothing.
    const std::size_t before = node_count(block);
    // Both malformed objects start as copies of the complete one, so the single field that is
    // spoilt must cause the error.
    json number = object;
    number["kernel_shape"] = {3, 3};
    EXPECT_NE(error_of([&] { serializer.deserialize(number, t.b, block); })
                  .find("type must be string, but is number"),
              std::string::npos);
    json missing = object;
    missing.erase("kernel_shape");
    EXPECT_NE(error_of([&] { serializer.deserialize(missing, t.b, block); }).find("kernel_shape"),
              std::string::npos);
    // The count is taken after both failures: parameters have to be parsed before a node is put
    // into the block.
    EXPECT_EQ(node_count(block), before);
}

TEST(ConvNode, ExpandsIntoAnAccumulatingNest) {
    TensorFunction t;
    ConvParameters p;
    scf::Assignments assignments;
    // An assignment on the block's transition has to survive the lowering, and is counted again
    // below.
    assignments.emplace(symbolic::symbol("M"), num(7));
    scf::Block& block = t.b.add_block(t.f.root(), assignments);
    add_conv(t, block, p);
    ASSERT_TRUE(t.expand());
    t.f.validate();
    ASSERT_EQ(t.f.root().size(), 1u);
    EXPECT_EQ(t.f.root().at(0).second.assignments().size(), 1u);
    auto& lowered = dynamic_cast<scf::Sequence&>(t.f.root().at(0).first);
    // The input extents K are known at run time only: the nest runs where they hold the kernel.
    ASSERT_EQ(lowered.size(), 1u);
    auto& test = dynamic_cast<scf::IfElse&>(lowered.at(0).first);
    ASSERT_EQ(test.size(), 1u);
    // Both spatial axes have extent K and an undilated kernel of 3, so their two conditions come
    // down to this single one.
    EXPECT_EQ(test.at(0).second->__str__(), "3 <= K");
    std::vector<std::string> maps;
    scf::Sequence* current = &test.at(0).first;
    // Descends through the first child as long as it is a map. The walk ends in the body of the
    // innermost map, whose first child is the block that resets the accumulator.
    while (auto* map = dynamic_cast<scf::Map*>(&current->at(0).first)) {
        maps.push_back(map->indvar()->get_name());
        current = &map->root();
    }
    // Four maps, one for each dimension of the result: batch, output channel and two spatial axes.
    EXPECT_EQ(maps, (std::vector<std::string>{"n0", "oc0", "od00", "od10"}));
    ASSERT_EQ(current->size(), 3u); // reset, loops, store
    std::vector<std::string> loops;
    // The summing loops are the middle child of that body. They are For loops nested by their
    // first child, over the input channels and the two kernel axes, and they build up one value in
    // _conv_accum0.
    auto* loop = dynamic_cast<scf::For*>(&current->at(1).first);
    while (loop != nullptr) {
        loops.push_back(loop->indvar()->get_name());
        loop = dynamic_cast<scf::For*>(&loop->root().at(0).first);
    }
    EXPECT_EQ(loops, (std::vector<std::string>{"ic0", "k00", "k10"}));
    EXPECT_TRUE(t.f.exists("_conv_accum0"));
    const auto& store = dynamic_cast<scf::Block&>(current->at(2).first);
    // Stays empty if the block has no tasklet, which fails the check below as well. A plain
    // assignment means the finished sum overwrites the element of c instead of being added to it.
    std::string stored;
    for (const auto& node : store.dataflow().nodes()) {
        if (const auto* tasklet = dynamic_cast<const df::Tasklet*>(&node)) {
            stored = tasklet->code() == df::assign ? "assign" : "other";
        }
    }
    EXPECT_EQ(stored, "assign");
}

// Calling expand directly, without validate, must still refuse bad nodes, and the root must keep
// its single block afterwards.
TEST(ConvNode, ExpansionChecksItsConnectorsFirst) {
    for (const auto& [inputs, message] :
         std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"X", "Z"}, "ConvNode has unexpected input: Z"},
             {{"W"}, "ConvNode requires X and W inputs"}}) {
        TensorFunction t;
        ConvNode& node = add_conv(t, t.b.add_block(t.f.root()), ConvParameters{}, false, inputs);
        analysis::AnalysisManager manager(t.f);
        EXPECT_EQ(error_of([&] { node.expand(t.b, manager); }), message);
        EXPECT_EQ(t.f.root().size(), 1u);
    }
    // Padding is refused before anything changes.
    TensorFunction t;
    ConvParameters p;
    // Four entries are the right number for two axes, so the error must come from their values.
    p.pads = {num(1), num(1), num(1), num(1)};
    ConvNode& node = add_conv(t, p);
    analysis::AnalysisManager manager(t.f);
    EXPECT_NE(error_of([&] { node.expand(t.b, manager); }).find("padding"), std::string::npos);
    EXPECT_EQ(t.f.root().size(), 1u);
}

// The bias, strides, dilations and a consumer of the result in the node's own block: the
// block is split, and both forms compute the same.
TEST(ConvNode, BesideOtherNodesInOneBlockExpands) {
    // The callback builds the same work twice: with a block given, both nodes go into it, and with
    // null each gets a block of its own.
    expect_one_block_computes_like_separate_ones(
        [](TensorFunction& t, scf::Block* block) {
            ConvParameters p;
            // The array sizes below follow from these parameters: a needs 2 * 2 * size * size
            // elements, b needs 3 * 2 * 2 * 3 = 36, and d one for each of the 3 output channels.
            // For c, 2 * 3 * size * size is enough, since without padding no output extent exceeds
            // its input extent.
            p.shape = {num(2), num(2), sym("N"), sym("M")};
            p.kernel = {num(2), num(3)};
            p.strides = {num(2), num(1)};
            p.dilations = {num(1), num(2)};
            p.channels = num(3);
            scf::Block& first = block ? *block : t.b.add_block(t.f.root());
            add_conv(t, first, p, true);
            scf::Block& second = block ? *block : t.b.add_block(t.f.root());
            // The addition reads N elements of b, which holds 36, so N must not be larger than
            // that.
            t.binary_in<AddNode>(second, "a", "b", "e", {sym("N")});
        },
        {test_support::Argument::array("a", "4 * size * size"),
         test_support::Argument::array("b", "36"),
         test_support::Argument::array("c", "6 * size * size"),
         test_support::Argument::array("d", "3"), test_support::Argument::array("e", "size")});
}

} // namespace
} // namespace velk::math::tensor::test
