/*
 * Lifts a simple integer or boolean computation out of a dataflow block and into a symbolic
 * assignment that runs just before the block. The pass visits the sequences of the program, and
 * for each block in them the check decides whether its single tasklet has an exact symbolic
 * equivalent. If it has, the rewrite builds that expression from the tasklet's inputs, inserts a
 * new block carrying the assignment, and clears the tasklet from the old block. The rewrite
 * repeats none of the check's tests, so it must run only on a block that has just passed them.
 * Both steps translate operands through the same function, so the value tested is the value
 * assigned.
 */
#include "passes/symbol_promotion.h"

#include <cctype>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "analysis/analysis_manager.h"
#include "analysis/assumptions_analysis.h"
#include "builder/structured_velk_builder.h"
#include "ir/exceptions.h"
#include "ir/helpers.h"
#include "passes/control_flow_walk.h"
#include "symbolic/extreme_values.h"
#include "symbolic/special_functions.h"

namespace velk {
namespace passes {

namespace scf = structured_control_flow;
namespace df = data_flow;
using types::PrimitiveType;

namespace {

// Gives nullptr for a tasklet without inputs. With several inputs it is merely the first edge the
// graph lists, so it suits single-input codes such as assign; code that cares about operand order
// goes by connector name instead.
const df::Memlet* first_in(const df::DataFlowGraph& graph, const df::Tasklet& tasklet) {
    auto edges = graph.in_edges(tasklet);
    return edges.empty() ? nullptr : &*edges.begin();
}

const df::Memlet* first_out(const df::DataFlowGraph& graph, const df::Tasklet& tasklet) {
    auto edges = graph.out_edges(tasklet);
    return edges.empty() ? nullptr : &*edges.begin();
}

bool is_scalar_of(const types::IType& type, PrimitiveType kind) {
    return type.type_id() == types::TypeID::Scalar && type.primitive_type() == kind;
}

bool is_signed_or_bool(const types::IType& type) {
    const PrimitiveType kind = type.primitive_type();
    return type.type_id() == types::TypeID::Scalar &&
           (kind == PrimitiveType::Bool || types::is_signed_kind(kind));
}

// A constant node is also an access node, but its data is a literal and not a container name, so
// it has to be recognised before the function is asked for a declared type.
const types::IType& type_of(const StructuredVELK& function, const df::AccessNode& node) {
    if (const auto* constant = dynamic_cast<const df::ConstantNode*>(&node)) {
        return constant->type();
    }
    return function.type(node.data());
}

// A literal the symbolic value means exactly as the generated code does: "true", "false" or
// a decimal integer. Anything else ("0x10", "1e3") would be read by its leading digits only.
bool is_plain_integer(const std::string& literal) {
    // The sign is skipped first, so "-12" passes, while "" and "-" both fail because no digit is
    // left after the start position. The cast below is needed because isdigit is undefined for
    // negative char values.
    if (literal == "true" || literal == "false") return true;
    std::size_t start = !literal.empty() && literal[0] == '-' ? 1 : 0;
    if (start == literal.size()) return false;
    for (std::size_t k = start; k < literal.size(); ++k) {
        if (!std::isdigit(static_cast<unsigned char>(literal[k]))) return false;
    }
    return true;
}

// A literal the parser rejects counts as not being -1, so an odd constant makes the xor check fail
// and does not end the pass with an exception.
bool reads_minus_one(const df::ConstantNode& constant) {
    try {
        return helpers::parse_number_signed(constant.data()) == -1;
    } catch (const std::exception&) {
        return false;
    }
}

bool all_inputs_bool(const StructuredVELK& function, const df::DataFlowGraph& graph,
                     const df::Tasklet& tasklet) {
    for (const df::Memlet& memlet : graph.in_edges(tasklet)) {
        if (!is_scalar_of(memlet.result_type(function), PrimitiveType::Bool)) return false;
    }
    return true;
}

// Bitwise and logical operators agree only on single truth values: 6 & 3 is 2, which a logical And
// cannot express. So the output and every input must be Bool before and, or and xor may become
// conditions.
bool is_boolean_form(const StructuredVELK& function, const df::DataFlowGraph& graph,
                     const df::Tasklet& tasklet) {
    const df::Memlet* out = first_out(graph, tasklet);
    return out != nullptr && is_scalar_of(out->base_type(), PrimitiveType::Bool) &&
           all_inputs_bool(function, graph, tasklet);
}

// These codes read their operands as unsigned, while the symbolic operators used here are signed.
// For the 32-bit value -1, unsigned division by 2 gives 2147483647 and signed division gives 0.
// Floating-point codes are refused along with them.
bool is_unpromotable_code(df::TaskletCode code) {
    switch (code) {
        case df::int_udiv:
        case df::int_urem:
        case df::int_lshr:
        case df::int_umin:
        case df::int_umax:
        case df::int_ucmp:
        case df::int_uge:
        case df::int_ugt:
        case df::int_ule:
        case df::int_ult:
            return true;
        default:
            return df::is_floating_point_code(code);
    }
}

// Looks for a lower bound of the value under the assumptions and accepts it only if it is a
// literal integer of at least 0. No bound, or one that still contains symbols, counts as not
// proven, so the answer errs towards refusing.
bool is_non_negative_under(const symbolic::AssumptionMap& assumptions,
                           const symbolic::Expression& value) {
    const symbolic::Expression lower = symbolic::minimum_new(value, {}, assumptions, false);
    if (lower.is_null() || !symcore::is_a<symcore::Integer>(*lower)) return false;
    return symcore::down_cast<symcore::Integer>(*lower).as_integer_class().sign() >= 0;
}

// Under the function's declared assumptions (the value ranges of the container types and what
// the front end added), or else under what holds in the block: a loop variable counting up
// from 0, say.
bool proven_non_negative(const StructuredVELK& function, analysis::AnalysisManager& manager,
                         const df::DataFlowGraph& graph, const symbolic::Expression& value) {
    // as_symbol returns an empty expression when no edge feeds the connector; nothing can be
    // proven about that.
    if (value.is_null()) return false;
    if (is_non_negative_under(function.assumptions(), value)) return true;
    const auto* block = dynamic_cast<const scf::Block*>(graph.get_parent());
    if (block == nullptr) return false;
    try {
        return is_non_negative_under(manager.get<analysis::AssumptionsAnalysis>().get(*block, true),
                                     value);
    } catch (const std::out_of_range&) {
        return false;  // a block the analysis has not seen
    }
}

}  // namespace

bool SymbolPromotion::run_pass(builder::StructuredVELKBuilder& builder,
                               analysis::AnalysisManager& analysis_manager) {
    bool applied = false;
    walk_breadth_first(builder.subject().root(), [&](scf::ControlFlowNode& node) {
        auto* sequence = dynamic_cast<scf::Sequence*>(&node);
        if (sequence == nullptr) return;
        // The size is read again on every turn because apply makes the sequence one child longer.
        // Blocks are handled through their sequence, since that is where the new block has to be
        // inserted.
        for (std::size_t i = 0; i < sequence->size(); ++i) {
            auto* block = dynamic_cast<scf::Block*>(&sequence->at(i).first);
            if (block == nullptr || !can_be_applied(builder, analysis_manager, block->dataflow())) {
                continue;
            }
            apply(builder, analysis_manager, *sequence, *block);
            applied = true;
            ++i;  // the new block stands at i, the promoted one at i + 1
        }
    });
    return applied;
}

// Decides without changing the graph. General conditions on the block come first, then the few
// accepted unsigned assignments, then the type and shape of the operands, and last the conditions
// of each code.
bool SymbolPromotion::can_be_applied(builder::StructuredVELKBuilder& builder,
                                     analysis::AnalysisManager& analysis_manager,
                                     df::DataFlowGraph& graph) {
    StructuredVELK& function = builder.subject();
    for (const df::Memlet& memlet : graph.edges()) {
        if (memlet.type() != df::MemletType::Computational) return false;
    }
    auto tasklets = graph.tasklets();
    // apply takes the first tasklet it finds and translates only that one, so a second one would
    // be left out of the assignment.
    if (tasklets.size() != 1) return false;
    // Another code node may touch the same containers; the promoted value would then move
    // ahead of it.
    if (!graph.library_nodes().empty()) return false;
    df::Tasklet& tasklet = **tasklets.begin();
    const df::TaskletCode code = tasklet.code();
    if (is_unpromotable_code(code)) return false;

    const df::Memlet* in = first_in(graph, tasklet);
    const df::Memlet* out = first_out(graph, tasklet);
    if (in == nullptr || out == nullptr) return false;
    // This stands ahead of the early returns below because as_symbol converts the literal of any
    // accepted tasklet with stoll, which stops silently at the first character that is not a
    // digit.
    for (const df::Memlet& memlet : graph.in_edges(tasklet)) {
        const auto* constant = dynamic_cast<const df::ConstantNode*>(&memlet.src());
        if (constant != nullptr && !is_plain_integer(constant->data())) return false;
    }

    if (code == df::assign) {
        // The unsigned cases have to be settled here, since the operand checks further down refuse
        // every unsigned type. apply writes the two width changes as trunc_i32 and zext_i64, so
        // the conversion stays visible in the expression.
        if (is_safe_constant_assign(function, graph, tasklet)) return true;
        if (in->subset().empty() && out->subset().empty()) {
            if (tasklet.is_trunc(function) &&
                is_scalar_of(in->base_type(), PrimitiveType::UInt64) &&
                is_scalar_of(out->base_type(), PrimitiveType::UInt32)) {
                return true;
            }
            if (tasklet.is_zext(function) && is_scalar_of(in->base_type(), PrimitiveType::UInt32) &&
                is_scalar_of(out->base_type(), PrimitiveType::UInt64)) {
                return true;
            }
        }
    }

    // A symbol stands for a whole container read under its declared type, so an edge with a
    // subset, or one that reads the container as another type, has no equivalent. The source must
    // also have no incoming edge: the assignment runs before the block and can only see values
    // that exist on entry.
    for (const df::Memlet& memlet : graph.in_edges(tasklet)) {
        if (!memlet.subset().empty() || !is_signed_or_bool(memlet.base_type())) return false;
        const auto* source = dynamic_cast<const df::AccessNode*>(&memlet.src());
        if (source == nullptr || !(type_of(function, *source) == memlet.base_type()) ||
            graph.in_degree(*source) != 0) {
            return false;
        }
    }
    // The same holds for the result: it must fill a whole scalar of its declared type, and no edge
    // may lead on from it inside the block.
    if (!out->subset().empty() || !is_signed_or_bool(out->base_type())) return false;
    const auto* destination = dynamic_cast<const df::AccessNode*>(&out->dst());
    if (destination == nullptr || !(type_of(function, *destination) == out->base_type()) ||
        graph.out_degree(*destination) != 0) {
        return false;
    }

    // The codes accepted here must match the cases in apply, which throws for a code it does not
    // know. A new code needs an entry in both switches.
    switch (code) {
        case df::assign:
        case df::int_add:
        case df::int_sub:
        case df::int_mul:
        case df::int_sdiv:
        case df::int_srem:
        case df::int_smin:
        case df::int_smax:
        case df::int_abs:
            return true;
        case df::int_and:
        case df::int_or:
            return is_boolean_form(function, graph, tasklet);
        case df::int_xor: {
            if (is_boolean_form(function, graph, tasklet)) return true;
            // The integer form needs -1 on one side and a value on the other.
            bool minus_one = false, value = false;
            for (const df::Memlet& memlet : graph.in_edges(tasklet)) {
                const auto* constant = dynamic_cast<const df::ConstantNode*>(&memlet.src());
                if (constant == nullptr) {
                    value = true;
                } else if (reads_minus_one(*constant)) {
                    minus_one = true;
                }
            }
            // Both flags are required: x ^ 3 and x ^ y have no -1, and a -1 beside another
            // constant leaves no value for apply to pick up.
            return minus_one && value;
        }
        case df::int_shl:
            return tasklet.has_constant_input(1);
        case df::int_ashr:
            // Division truncates toward zero, the shift rounds down: they agree only on
            // values that are not negative.
            return tasklet.has_constant_input(1) &&
                   proven_non_negative(function, analysis_manager, graph,
                                       as_symbol(graph, tasklet, tasklet.input(0)));
        default:
            return false;
    }
}

// Requires that can_be_applied returned true for this block: the tasklet, its output edge and the
// destination node are used here without a test.
void SymbolPromotion::apply(builder::StructuredVELKBuilder& builder, analysis::AnalysisManager&,
                            scf::Sequence& sequence, scf::Block& block) {
    StructuredVELK& function = builder.subject();
    df::DataFlowGraph& graph = block.dataflow();
    df::Tasklet& tasklet = **graph.tasklets().begin();
    const df::Memlet* out = first_out(graph, tasklet);
    const auto& destination = dynamic_cast<const df::AccessNode&>(out->dst());
    const symbolic::Symbol d = symbolic::symbol(destination.data());

    const symbolic::Expression a = as_symbol(graph, tasklet, tasklet.input(0));
    // Stays empty for one-input codes; the assign and abs cases below never touch it.
    const symbolic::Expression b = tasklet.inputs().size() > 1
                                       ? as_symbol(graph, tasklet, tasklet.input(1))
                                       : symbolic::Expression();
    // Operands arrive as symbols or as the integers 0 and 1, while And, Or and Not work on
    // conditions, so each operand is first compared with true.
    auto is_true = [](const symbolic::Expression& x) {
        return symbolic::Eq(x, symbolic::__true__());
    };

    symbolic::Expression e;
    switch (tasklet.code()) {
        case df::assign:
            e = tasklet.is_zext(function)    ? symbolic::zext_i64(a)
                : tasklet.is_trunc(function) ? symbolic::trunc_i32(a)
                                             : a;
            break;
        case df::int_add: e = symbolic::add(a, b); break;
        case df::int_sub: e = symbolic::sub(a, b); break;
        case df::int_mul: e = symbolic::mul(a, b); break;
        case df::int_sdiv: e = symbolic::div(a, b); break;
        case df::int_srem: e = symbolic::mod(a, b); break;
        case df::int_and: e = symbolic::And(is_true(a), is_true(b)); break;
        case df::int_or: e = symbolic::Or(is_true(a), is_true(b)); break;
        case df::int_xor:
            if (is_boolean_form(function, graph, tasklet)) {
                const symbolic::Condition left = is_true(a), right = is_true(b);
                // Exclusive or spelled out: at least one side is true, but not both.
                e = symbolic::And(symbolic::Or(left, right),
                                  symbolic::Not(symbolic::And(left, right)));
            } else {
                symbolic::Expression x;
                for (const df::Memlet& memlet : graph.in_edges(tasklet)) {
                    if (dynamic_cast<const df::ConstantNode*>(&memlet.src()) == nullptr) {
                        x = as_symbol(graph, tasklet, memlet.dst_conn());
                        break;
                    }
                }
                // Flipping all bits equals -x - 1 in two's complement: for x = 5, 5 ^ -1 is -6,
                // and 5 * -1 + -1 is -6 too. The constant may be on either side, hence the search
                // for the input that is not one.
                e = symbolic::add(symbolic::mul(x, symbolic::integer(-1)), symbolic::integer(-1));
            }
            break;
        // A shift by b is a multiplication by 2 to the power b: 3 << 4 becomes 3 * 16 = 48.
        case df::int_shl: e = symbolic::mul(a, symbolic::pow(symbolic::integer(2), b)); break;
        case df::int_ashr: e = symbolic::div(a, symbolic::pow(symbolic::integer(2), b)); break;
        case df::int_smin: e = symbolic::min(a, b); break;
        case df::int_smax: e = symbolic::max(a, b); break;
        case df::int_abs: e = symbolic::abs(a); break;
        default: throw InvalidVELKException("SymbolPromotion: Invalid tasklet code");
    }

    // The expression is complete by now, which matters because it was built from the tasklet's
    // edges; the tasklet may be cleared only after that. The old block itself stays in the
    // sequence, behind the new one.
    builder.add_block_before(sequence, block, {{d, e}}, block.debug_info());
    builder.clear_node(block, tasklet);
}

// Finds the operand by connector name, so the order of the edges does not matter, which keeps a -
// b from turning into b - a. Constants are tested first because they are access nodes too, and a
// literal would otherwise become a symbol named after its digits.
symbolic::Expression SymbolPromotion::as_symbol(const df::DataFlowGraph& graph,
                                                const df::Tasklet& tasklet,
                                                const std::string& connector) {
    for (const df::Memlet& memlet : graph.in_edges(tasklet)) {
        if (memlet.dst_conn() != connector) continue;
        const auto& source = dynamic_cast<const df::AccessNode&>(memlet.src());
        if (const auto* constant = dynamic_cast<const df::ConstantNode*>(&source)) {
            if (constant->data() == "false") return symbolic::zero();
            if (constant->data() == "true") return symbolic::one();
            return symbolic::integer(std::stoll(constant->data()));
        }
        return symbolic::symbol(source.data());
    }
    return {};
}

// Accepts an unsigned constant stored into a container declared signed, provided the value reads
// the same both ways. All other combinations return false and are left to the caller's general
// checks.
bool SymbolPromotion::is_safe_constant_assign(StructuredVELK& function, df::DataFlowGraph& graph,
                                              df::Tasklet& tasklet) {
    if (tasklet.code() != df::assign) return false;
    const df::Memlet* in = first_in(graph, tasklet);
    const df::Memlet* out = first_out(graph, tasklet);
    if (in == nullptr || out == nullptr) return false;
    auto is_unsigned_scalar = [](const types::IType& type) {
        return type.type_id() == types::TypeID::Scalar &&
               types::is_unsigned_kind(type.primitive_type());
    };
    const auto* constant = dynamic_cast<const df::ConstantNode*>(&in->src());
    if (!is_unsigned_scalar(in->base_type()) || constant == nullptr) return false;
    if (!is_unsigned_scalar(out->base_type())) return false;
    const auto* destination = dynamic_cast<const df::AccessNode*>(&out->dst());
    if (destination == nullptr) return false;
    const types::IType& declared = function.type(destination->data());
    if (declared.type_id() != types::TypeID::Scalar ||
        !types::is_signed_kind(declared.primitive_type())) {
        return false;
    }
    const std::uint64_t value = helpers::parse_number_unsigned(constant->data());
    const std::int64_t width = types::bit_width(out->base_type().primitive_type());
    // The limit is the largest signed value of the output type's width. For 8 bits it is (1 << 7)
    // - 1 = 127, so 127 is accepted, while 128 is refused because its bits would read as -128.
    // Widths from 64 up use a fixed limit, which keeps the shift count within the 64-bit operand.
    const std::uint64_t limit =
        width >= 64 ? 9223372036854775807ULL : (std::uint64_t{1} << (width - 1)) - 1;
    return value <= limit;
}

}  // namespace passes
}  // namespace velk
