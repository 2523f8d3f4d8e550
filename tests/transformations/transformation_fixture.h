#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "analysis/analysis_manager.h"
#include "analysis/loop_fixture.h"
#include "builder/structured_velk_builder.h"
#include "transformations/for_each_loop.h"
#include "support/differential_test.h"
#include "types/array.h"
#include "types/pointer.h"

// Loop nests for the transformation tests, and the rewrite that runs a transformation the way
// every caller does (construct on the elements of the copy, test, apply only when applicable).
namespace velk::test_support {

// The action must throw exactly E with exactly this message.
template <class E>
void expect_error(const std::function<void()>& action, const std::string& message) {
    try {
        action();
        ADD_FAILURE() << "expected: " << message;
    } catch (const E& e) {
        EXPECT_EQ(std::string(e.what()), message);
    } catch (const std::exception& e) {
        ADD_FAILURE() << "expected: " << message << ", but another exception said: " << e.what();
    }
}

// The loop of that id in the function a builder edits.
inline scf::StructuredLoop& loop_at(builder::StructuredVELKBuilder& b, std::uint64_t id) {
    return dynamic_cast<scf::StructuredLoop&>(*b.find_element_by_id(id));
}

// Every loop below node, each before the loops inside it, in branches and while loops too.
inline void collect_loops(scf::ControlFlowNode& node, std::vector<scf::StructuredLoop*>& loops) {
    transformations::for_each_loop(node, [&](scf::StructuredLoop& loop) { loops.push_back(&loop); });
}

// A rewrite that builds a transformation with make(builder) and applies it if it can.
template <class Make>
Rewrite applying(Make make) {
    return [make](builder::StructuredVELKBuilder& b, analysis::AnalysisManager& manager) {
        auto transformation = make(b);
        if (!transformation.can_be_applied(b, manager)) return false;
        transformation.apply(b, manager);
        return true;
    };
}

// Arguments A, B (double*) and N; transients x, y, z (double), i, j, k (int64), p (double*).
// G and H are arguments of rows of 16 doubles, for two-dimensional accesses G[r][c].
struct TransformationFixture : LoopFixture {
    analysis::AnalysisManager manager{function};

    TransformationFixture() {
        const types::Array row(f64(), n(16));
        builder.add_container("G", types::Pointer(row), true);
        builder.add_container("H", types::Pointer(row), true);
    }

    // dst[dst_subset] = src[src_subset] <code> literal, in a new block of parent.
    scf::Block& compute(scf::Sequence& parent, const std::string& dst,
                        std::initializer_list<const char*> dst_subset, const std::string& src,
                        std::initializer_list<const char*> src_subset,
                        data_flow::TaskletCode code = data_flow::fp_add,
                        const std::string& literal = "1.0") {
        scf::Block& block = builder.add_block(parent);
        compute_into(block, dst, subset(dst_subset), src, subset(src_subset), code, literal);
        return block;
    }
    void compute_into(scf::Block& block, const std::string& dst, const symbolic::Subset& dst_subset,
                      const std::string& src, const symbolic::Subset& src_subset,
                      data_flow::TaskletCode code = data_flow::fp_add,
                      const std::string& literal = "1.0") {
        auto& in = builder.add_access(block, src);
        auto& out = builder.add_access(block, dst);
        auto& tasklet = builder.add_tasklet(block, code, "_out", {"_in1", "_in2"});
        builder.add_computational_memlet(block, in, tasklet, "_in1", src_subset);
        auto& constant = builder.add_constant(block, literal, f64());
        builder.add_computational_memlet(block, constant, tasklet, "_in2", {}, f64());
        builder.add_computational_memlet(block, tasklet, "_out", out, dst_subset);
    }

    // An integer symbol assignment in a transition: a block carrying {symbol = value}.
    scf::Block& assign(scf::Sequence& parent, const std::string& symbol, const std::string& value) {
        return builder.add_block(parent, {{s(symbol), symbolic::parse(value)}});
    }

    // if (condition) { <then> } as the next child of parent; returns the case's sequence.
    scf::Sequence& when(scf::Sequence& parent, const std::string& condition) {
        auto& branch = builder.add_if_else(parent);
        return builder.add_case(branch, condition_of(condition));
    }

    static symbolic::Condition condition_of(const std::string& text) {
        return symcore::rcp_static_cast<const symcore::Boolean>(symbolic::parse(text));
    }

    scf::Map& parallel_map(scf::Sequence& parent, const std::string& indvar,
                           const std::string& bound) {
        scf::ScheduleType schedule("CPU_PARALLEL");
        schedule.properties()["num_threads"] = "4";
        return builder.add_map(parent, s(indvar), lt(indvar, bound), n(0),
                               symbolic::parse(indvar + " + 1"), schedule);
    }
};

}  // namespace velk::test_support
