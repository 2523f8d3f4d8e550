#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "analysis/analysis_manager.h"
#include "analysis/user.h"
#include "analysis/users.h"
#include "builder/structured_velk_builder.h"
#include "ir/data_flow/data_flow_fixture.h"
#include "symbolic/symbolic.h"
#include "types/pointer.h"
#include "types/scalar.h"

// Functions built with the builder for the analysis tests.
namespace velk::test_support {

namespace scf = structured_control_flow;

inline symbolic::Symbol s(const std::string& name) { return symbolic::symbol(name); }
inline symbolic::Expression n(std::int64_t value) { return symbolic::integer(value); }

// A library node that reads the symbols it is given (sizes, counts).
class SizedLibraryNode : public TestLibraryNode {
public:
    SizedLibraryNode(std::uint64_t element_id, const DebugInfo& debug_info, graph::Vertex vertex,
                     data_flow::DataFlowGraph& parent, const symbolic::SymbolSet& symbols)
        : TestLibraryNode(element_id, debug_info, vertex, parent, "TestSized", {}, {}),
          symbols_(symbols) {}
    symbolic::SymbolSet symbols() const override { return symbols_; }

private:
    symbolic::SymbolSet symbols_;
};

// Containers: arguments A and B (pointers to double) and N (integer); transients x, y, z
// (double), i, j, k (integer) and p (pointer to double).
struct AnalysisFixture {
    builder::StructuredVELKBuilder builder{"f", FunctionType_CPU};
    StructuredVELK& function = builder.subject();
    scf::Sequence& root = function.root();

    static types::Scalar f64() { return types::Scalar(types::PrimitiveType::Double); }
    static types::Scalar i64() { return types::Scalar(types::PrimitiveType::Int64); }

    AnalysisFixture() {
        builder.add_container("A", types::Pointer(f64()), true);
        builder.add_container("B", types::Pointer(f64()), true);
        builder.add_container("N", i64(), true);
        for (const char* name : {"x", "y", "z"}) builder.add_container(name, f64());
        for (const char* name : {"i", "j", "k"}) builder.add_container(name, i64());
        builder.add_container("p", types::Pointer(f64()));
    }

    // A block computing dst = src through an assign tasklet; a name "A[i]" is the element of
    // pointer A at the index that follows (one symbol or number).
    scf::Block& copy(scf::Sequence& parent, const std::string& dst, const std::string& src,
                     const scf::Assignments& assignments = {}) {
        scf::Block& block = builder.add_block(parent, assignments);
        copy_into(block, dst, src);
        return block;
    }
    void copy_into(scf::Block& block, const std::string& dst, const std::string& src) {
        auto [src_name, src_subset] = split(src);
        auto [dst_name, dst_subset] = split(dst);
        auto& in = builder.add_access(block, src_name);
        auto& out = builder.add_access(block, dst_name);
        auto& tasklet = builder.add_tasklet(block, data_flow::assign, "_out", {"_in"});
        builder.add_computational_memlet(block, in, tasklet, "_in", src_subset);
        builder.add_computational_memlet(block, tasklet, "_out", out, dst_subset);
    }

private:
    static std::pair<std::string, symbolic::Subset> split(const std::string& text) {
        auto bracket = text.find('[');
        if (bracket == std::string::npos) return {text, {}};
        std::string index = text.substr(bracket + 1, text.size() - bracket - 2);
        return {text.substr(0, bracket), {symbolic::parse(index)}};
    }
};

// The user of container on an access node of block (the first in program order), or null.
inline analysis::User* access_user(const analysis::Users& users, const scf::Block& block,
                                   const std::string& container, analysis::Use use) {
    for (analysis::User* user : users.uses(container)) {
        auto* access = dynamic_cast<const data_flow::AccessNode*>(user->element());
        if (user->use() == use && access && &access->get_parent() == &block.dataflow()) {
            return user;
        }
    }
    return nullptr;
}

// Containers of users, in the order given.
inline std::vector<std::string> containers(const std::vector<analysis::User*>& users) {
    std::vector<std::string> result;
    for (const analysis::User* user : users) result.push_back(user->container());
    return result;
}
template <class Set>
std::vector<std::string> containers_of(const Set& users) {
    std::vector<std::string> result;
    for (const analysis::User* user : users) result.push_back(user->container());
    return result;
}

}  // namespace velk::test_support
