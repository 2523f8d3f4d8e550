#include <algorithm>
#include <cstddef>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "serializer/json_reading.h"
#include "serializer/json_serializer.h"
#include "serializer/json_symbolic_printer.h"
#include "symbolic/special_functions.h"

namespace velk {
namespace serializer {

namespace {

// A size node borrows the type it measures, and expressions read from a document may outlive
// the document and the function. The structure types they refer to therefore live for the
// whole process, one per name; the map is never freed, so no expression can outlive it.
const types::Structure& structure_type_named(const std::string& name) {
    static std::mutex lock;
    static auto* pool = new std::unordered_map<std::string, std::unique_ptr<types::Structure>>();
    std::lock_guard<std::mutex> guard(lock);
    auto& slot = (*pool)[name];
    if (!slot) slot = std::make_unique<types::Structure>(name);
    return *slot;
}

bool is_symbol(const symbolic::Expression& e) { return symcore::is_a<symcore::Symbol>(*e); }

symbolic::Symbol as_symbol(const symbolic::Expression& e) {
    return symcore::rcp_static_cast<const symcore::Symbol>(e);
}

// The special function symbol of that name and arguments, or an empty handle when the text
// named an ordinary function.
symbolic::Expression special_function(const std::string& name, const symcore::vec_basic& args) {
    if (args.size() != 1) return {};
    if (name == "zext_i64") return symbolic::zext_i64(args[0]);
    if (name == "trunc_i32") return symbolic::trunc_i32(args[0]);
    if (!is_symbol(args[0])) return {};
    if (name == "dynamic_sizeof") return symbolic::dynamic_sizeof(as_symbol(args[0]));
    if (name == "malloc_usable_size") return symbolic::malloc_usable_size(as_symbol(args[0]));
    if (name == "sizeof") {
        return symbolic::size_of_type(structure_type_named(as_symbol(args[0])->get_name()));
    }
    return {};
}

std::size_t node_count(const symcore::Basic& e) {
    std::size_t count = 1;
    for (const auto& arg : e.get_args()) count += node_count(*arg);
    return count;
}

// The parser knows these functions only by name; analyses and printers tell them apart by
// class, and the size of a structure needs its type back.
symbolic::Expression restore_special_functions(const symbolic::Expression& e) {
    symcore::set_basic functions = symcore::function_symbols(e);
    if (functions.empty()) return e;

    // Inner calls first: each call is rebuilt from arguments whose calls are already restored.
    // Calls of equal size cannot contain each other, so their order does not matter.
    std::vector<std::pair<std::size_t, symbolic::Expression>> ordered;
    ordered.reserve(functions.size());
    for (const auto& f : functions) ordered.emplace_back(node_count(*f), f);
    std::sort(ordered.begin(), ordered.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });

    symcore::map_basic_basic restored;
    for (const auto& [size, f] : ordered) {
        const auto& call = symcore::down_cast<symcore::FunctionSymbol>(*f);
        symcore::vec_basic args;
        for (const auto& arg : call.get_vec()) {
            args.push_back(restored.empty() ? arg : symcore::xreplace(arg, restored));
        }
        symbolic::Expression rebuilt = special_function(call.get_name(), args);
        if (rebuilt.is_null()) rebuilt = call.create(args);
        restored[f] = rebuilt;
    }
    return symcore::xreplace(e, restored);
}

} // namespace

std::string JSONSerializer::expression(const symbolic::Expression& expression) {
    if (expression.is_null()) {
        throw std::invalid_argument("JSON expression text: the expression is empty");
    }
    JSONSymbolicPrinter printer;
    return printer.apply(expression);
}

symbolic::Expression JSONSerializer::parse_expression(const std::string& text) {
    return restore_special_functions(symbolic::parse(text));
}

symbolic::Expression JSONSerializer::json_to_expression(const json& value) {
    return parse_expression(reading::string_of(value));
}

symbolic::Condition JSONSerializer::json_to_condition(const json& value) {
    return symcore::rcp_dynamic_cast<const symcore::Boolean>(json_to_expression(value));
}

} // namespace serializer
} // namespace velk
