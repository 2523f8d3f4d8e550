#include "remote/returned_function_check.h"

#include <exception>
#include <vector>

#include "builder/structured_velk_builder.h"
#include "ir/structured_control_flow/sequence.h"
#include "ir/structured_control_flow/transition.h"
#include "ir/structured_velk.h"
#include "serializer/json_serializer.h"
#include "transformations/out_local_storage.h"
#include "types/array.h"
#include "types/reference.h"
#include "types/scalar.h"
#include "types/utils.h"

namespace velk::passes::rpc {

namespace {

// A scalar region argument travels as a reference to its declared type.
const types::IType& declared(const types::IType& type) {
    if (type.type_id() == types::TypeID::Reference) {
        return static_cast<const codegen::Reference&>(type).reference_type();
    }
    return type;
}

// A local the nest may bring: a scalar, or an array of scalars on the stack within the bound
// of out-local storage.
bool is_bounded_local(const types::IType& type) {
    const types::IType* level = &type;
    while (level->type_id() == types::TypeID::Array) {
        if (level->storage_type().value() != "CPU_Stack") return false;
        level = &static_cast<const types::Array*>(level)->element_type();
    }
    if (level->type_id() != types::TypeID::Scalar) return false;
    if (level->storage_type().value() != "CPU_Stack") return false;
    if (level == &type) return true;
    const symbolic::Expression bytes = types::get_type_size(type, false);
    if (bytes.is_null() || !symcore::is_a<symcore::Integer>(*bytes)) return false;
    return symbolic::is_true(symbolic::Le(
        bytes, symbolic::integer(static_cast<std::int64_t>(
                   transformations::OutLocalStorage::max_local_array_bytes))));
}

void collect_callees(const nlohmann::json& value, std::set<std::string>& callees) {
    if (value.is_object()) {
        if (auto callee = value.find("callee_name"); callee != value.end() && callee->is_string()) {
            callees.insert(callee->get<std::string>());
        }
        for (const auto& member : value) collect_callees(member, callees);
    } else if (value.is_array()) {
        for (const auto& member : value) collect_callees(member, callees);
    }
}

std::set<std::string> callees_of(const StructuredVELK& function) {
    serializer::JSONSerializer serializer;
    std::set<std::string> callees;
    collect_callees(serializer.serialize(function, nullptr, nullptr)["root"], callees);
    return callees;
}

bool same_assignments(const Assignments& a, const Assignments& b) {
    if (a.size() != b.size()) return false;
    for (const auto& [symbol, value] : a) {
        auto other = b.find(symbol);
        if (other == b.end() || !symbolic::eq(value, other->second)) return false;
    }
    return true;
}

}  // namespace

CutoutSummary summarize_cutout(const StructuredVELK& cutout) {
    CutoutSummary summary;
    for (const auto& [name, type] : cutout.containers()) {
        summary.types.emplace(name, declared(*type).clone());
    }
    return summary;
}

std::string check_returned_function(const StructuredVELK& user, const CutoutSummary& cutout,
                                    StructuredVELK& reply, const Assignments& nest_assignments) {
    try {
        reply.validate();
    } catch (const std::exception& error) {
        return std::string("the function does not validate: ") + error.what();
    }
    for (const std::string& name : reply.arguments()) {
        if (!cutout.types.contains(name)) return "argument " + name + " is no container of the nest";
    }
    for (const std::string& name : reply.externals()) {
        if (!cutout.types.contains(name)) return "external " + name + " is no container of the nest";
    }

    std::vector<std::string> colliding;
    for (const auto& [name, type] : reply.containers()) {
        if (auto held = cutout.types.find(name); held != cutout.types.end()) {
            if (!declared(*type).equals(*held->second)) {
                return "container " + name + " changes its type";
            }
            continue;
        }
        if (!is_bounded_local(*type)) {
            return "new container " + name + " is no scalar or bounded stack array";
        }
        if (user.exists(name)) colliding.push_back(name);
    }
    // A new local must not share storage with a container of the user's function.
    builder::StructuredVELKBuilder reply_builder(reply);
    for (const std::string& name : colliding) {
        std::string fresh;
        for (std::size_t i = 0; fresh.empty() || user.exists(fresh) || reply.exists(fresh); ++i) {
            fresh = name + "_" + std::to_string(i);
        }
        reply_builder.rename_container(name, fresh);
    }

    const std::set<std::string> known = callees_of(user);
    for (const std::string& callee : callees_of(reply)) {
        if (!known.contains(callee)) return "the function calls " + callee;
    }

    const structured_control_flow::Sequence& root = reply.root();
    if (root.size() == 0) return "the function is empty";
    for (std::size_t i = 0; i + 1 < root.size(); ++i) {
        if (!root.at(i).second.empty()) return "an inner transition assigns symbols";
    }
    if (!same_assignments(root.at(root.size() - 1).second.assignments(), nest_assignments)) {
        return "the transition after the nest changes";
    }
    return "";
}

}  // namespace velk::passes::rpc
