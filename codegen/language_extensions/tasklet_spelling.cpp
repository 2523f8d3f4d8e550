#include "codegen/language_extensions/tasklet_spelling.h"

#include <stdexcept>

#include "ir/name_rules.h"

namespace velk::codegen {

namespace {

// The connector names are written as they stand, so they pass the connector rule.
const std::string& operand(const data_flow::Tasklet& tasklet, std::size_t index) {
    const std::string& name = tasklet.input(index);
    check_connector_name(name);
    return name;
}

} // namespace

std::string spell_tasklet(const data_flow::Tasklet& tasklet, const std::string& isnan) {
    using namespace data_flow;
    const TaskletCode code = tasklet.code();
    if (code >= num_tasklet_codes) throw std::invalid_argument("Invalid tasklet code");

    auto a = [&]() -> const std::string& { return operand(tasklet, 0); };
    auto b = [&]() -> const std::string& { return operand(tasklet, 1); };
    auto binary = [&](const char* op) { return a() + op + b(); };
    auto either_nan = [&] { return isnan + "(" + a() + ") || " + isnan + "(" + b() + ")"; };
    auto neither_nan = [&] { return "!" + isnan + "(" + a() + ") && !" + isnan + "(" + b() + ")"; };
    auto unordered_or = [&](const char* op) { return either_nan() + " || " + binary(op); };
    auto select = [&](const char* op) { return binary(op) + " ? " + a() + " : " + b(); };
    auto three_way = [&] {
        return binary(" < ") + " ? -1 : (" + binary(" > ") + " ? 1 : 0)";
    };

    switch (code) {
    case assign: return a();
    case fp_neg: return "-" + a();
    case fp_add: return binary(" + ");
    case fp_sub: return binary(" - ");
    case fp_mul: return binary(" * ");
    case fp_div: return binary(" / ");
    case fp_rem: return "fmod(" + a() + ", " + b() + ")";
    case fp_fma: {
        const std::string product = binary(" * ");
        return product + " + " + operand(tasklet, 2);
    }
    // Ordered comparisons are false when either operand is NaN. The plain operators already
    // are, except "!=", which is true for NaN and so needs the explicit tests.
    case fp_oeq: return binary(" == ");
    case fp_one: return neither_nan() + " && " + binary(" != ");
    case fp_oge: return binary(" >= ");
    case fp_ogt: return binary(" > ");
    case fp_ole: return binary(" <= ");
    case fp_olt: return binary(" < ");
    case fp_ord: return neither_nan();
    // Unordered comparisons are true when either operand is NaN.
    case fp_ueq: return unordered_or(" == ");
    case fp_une: return unordered_or(" != ");
    case fp_ugt: return unordered_or(" > ");
    case fp_uge: return unordered_or(" >= ");
    case fp_ult: return unordered_or(" < ");
    case fp_ule: return unordered_or(" <= ");
    case fp_uno: return either_nan();
    // Signedness comes from the declared types of the operand variables, so the signed and
    // unsigned codes read alike.
    case int_add: return binary(" + ");
    case int_sub: return binary(" - ");
    case int_mul: return binary(" * ");
    case int_sdiv:
    case int_udiv: return binary(" / ");
    case int_srem:
    case int_urem: return binary(" % ");
    case int_and: return binary(" & ");
    case int_or: return binary(" | ");
    case int_xor: return binary(" ^ ");
    case int_shl: return binary(" << ");
    case int_ashr:
    case int_lshr: return binary(" >> ");
    case int_smin:
    case int_umin: return select(" < ");
    case int_smax:
    case int_umax: return select(" > ");
    case int_scmp:
    case int_ucmp: return three_way();
    case int_eq: return binary(" == ");
    case int_ne: return binary(" != ");
    case int_sge:
    case int_uge: return binary(" >= ");
    case int_sgt:
    case int_ugt: return binary(" > ");
    case int_sle:
    case int_ule: return binary(" <= ");
    case int_slt:
    case int_ult: return binary(" < ");
    case int_abs: return "(" + a() + " < 0 ? -" + a() + " : " + a() + ")";
    }
    throw std::invalid_argument("Invalid tasklet code");
}

} // namespace velk::codegen
