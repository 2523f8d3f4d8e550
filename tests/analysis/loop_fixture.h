#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <set>
#include <string>
#include <vector>

#include "analysis/analysis_fixture.h"
#include "symbolic/symbolic.h"
#include "types/array.h"

// Loops, multi-dimensional accesses and bound-set comparisons for the loop and assumptions tests.
namespace velk::test_support {

// Expression texts, so that sets of bounds compare with readable failures; the expected side
// is parsed, so "N - 1" and "-1 + N" agree.
inline std::set<std::string> texts(const symbolic::ExpressionSet& expressions) {
    std::set<std::string> result;
    for (const auto& e : expressions) result.insert(symcore::str(*e));
    return result;
}
inline std::set<std::string> parsed(std::initializer_list<const char*> sources) {
    std::set<std::string> result;
    for (const char* source : sources) result.insert(symcore::str(*symbolic::parse(source)));
    return result;
}
inline std::string text(const symbolic::Expression& e) {
    return e.is_null() ? "<empty>" : symcore::str(*e);
}
inline std::string parsed(const char* source) { return symcore::str(*symbolic::parse(source)); }

inline symbolic::Condition lt(const std::string& a, const std::string& b) {
    return symbolic::Lt(symbolic::parse(a), symbolic::parse(b));
}
inline symbolic::Condition le(const std::string& a, const std::string& b) {
    return symbolic::Le(symbolic::parse(a), symbolic::parse(b));
}

struct LoopFixture : AnalysisFixture {
    // A for loop over indvar from init while condition, stepping by update ("i + 1").
    scf::For& loop(scf::Sequence& parent, const std::string& indvar, const symbolic::Condition& condition,
                   const std::string& init = "0", const std::string& update = "") {
        const std::string step = update.empty() ? indvar + " + 1" : update;
        return builder.add_for(parent, s(indvar), condition, symbolic::parse(init), symbolic::parse(step));
    }
    scf::For& loop(scf::Sequence& parent, const std::string& indvar, const std::string& bound) {
        return loop(parent, indvar, lt(indvar, bound));
    }
    scf::Map& map(scf::Sequence& parent, const std::string& indvar, const std::string& bound,
                  const std::string& update = "") {
        const std::string step = update.empty() ? indvar + " + 1" : update;
        return builder.add_map(parent, s(indvar), lt(indvar, bound), n(0), symbolic::parse(step),
                               scf::ScheduleType_Sequential::create());
    }

    // A block dst[dst_subset] = src[src_subset]; each index is expression text.
    scf::Block& copy_at(scf::Sequence& parent, const std::string& dst,
                        std::initializer_list<const char*> dst_subset, const std::string& src,
                        std::initializer_list<const char*> src_subset) {
        scf::Block& block = builder.add_block(parent);
        auto& in = builder.add_access(block, src);
        auto& out = builder.add_access(block, dst);
        auto& tasklet = builder.add_tasklet(block, data_flow::assign, "_out", {"_in"});
        builder.add_computational_memlet(block, in, tasklet, "_in", subset(src_subset));
        builder.add_computational_memlet(block, tasklet, "_out", out, subset(dst_subset));
        return block;
    }

    // An integer argument (a loop bound or size).
    void size(const std::string& name) { builder.add_container(name, i64(), true); }
    // An argument array of doubles with the given extents, outermost first.
    void array(const std::string& name, std::initializer_list<const char*> extents) {
        std::vector<const char*> dims(extents);
        std::unique_ptr<types::IType> type = std::make_unique<types::Scalar>(f64());
        for (auto it = dims.rbegin(); it != dims.rend(); ++it) {
            type = std::make_unique<types::Array>(*type, symbolic::parse(*it));
        }
        builder.add_container(name, *type, true);
    }

    static symbolic::Subset subset(std::initializer_list<const char*> indices) {
        symbolic::Subset result;
        for (const char* index : indices) result.push_back(symbolic::parse(index));
        return result;
    }
};

}  // namespace velk::test_support
