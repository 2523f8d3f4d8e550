/*
 * Pins down which passes each named pipeline holds and in what order. Each factory is called
 * twice, and both pipelines are run on an empty function while an observer records the pass names,
 * which are then compared with a table. Adding, removing or reordering a pass in a factory means
 * changing its row here.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "analysis/analysis_manager.h"
#include "builder/structured_velk_builder.h"
#include "passes/pipeline.h"
#include "types/function_type.h"

namespace velk::passes {
namespace {

// The members are listed in running order, and the comparison is exact, so order and repetitions
// both count.
struct Factory {
    std::function<Pipeline()> make;
    std::string name;
    std::vector<std::string> members;
};

const std::vector<Factory>& factories() {
    static const std::vector<Factory> table = {
        {Pipeline::dataflow_simplification, "DataflowSimplification",
         {"BlockFusion", "TaskletFusion", "SequenceFusion"}},
        {Pipeline::symbolic_simplification, "SymbolicSimplification", {"SymbolPropagation"}},
        {Pipeline::dead_code_elimination, "DeadCodeElimination",
         {"DeadCFGElimination", "SequenceFusion"}},
        {Pipeline::expression_combine, "ExpressionCombine",
         {"SymbolPropagation", "ConstantPropagation", "DeadDataElimination", "SymbolEvolution",
          "TaskletFusion"}},
        {Pipeline::memlet_combine, "MemletCombine",
         {"ReferencePropagation", "DeadReferenceElimination", "ByteReferenceElimination",
          "TrivialReferenceConversion"}},
        {Pipeline::controlflow_simplification, "ControlFlowSimplification",
         {"DeadCFGElimination", "BlockFusion", "SequenceFusion", "ConditionElimination"}},
        {Pipeline::data_parallelism, "DataParallelism",
         {"For2Map", "SymbolPropagation", "DeadDataElimination"}},
        {Pipeline::memory, "Memory", {"AllocationManagement"}},
        {Pipeline::expansion, "Expansion", {"Expansion"}},
        {code_motion, "CodeMotion", {"BlockHoisting", "BlockSorting"}},
    };
    return table;
}

// The members as they run: on an empty function each runs once and changes nothing.
std::vector<std::string> members_of(Pipeline& pipeline) {
    // The analysis manager is bound to the builder's own function, so the builder has to be
    // created first.
    builder::StructuredVELKBuilder builder("f", FunctionType_CPU);
    analysis::AnalysisManager analysis_manager(builder.subject());
    std::vector<std::string> names;
    // A pass that reports a change fails this expectation without ending the function, so the
    // names are still returned and compared.
    EXPECT_FALSE(pipeline.run_observed(builder, analysis_manager,
                                       [&](const Pass& pass, bool) { names.push_back(pass.name()); }));
    return names;
}

TEST(NamedPipelinesTest, FactoriesBuildTheirMembersInOrder) {
    for (const Factory& factory : factories()) {
        SCOPED_TRACE(factory.name);
        Pipeline first = factory.make();
        // Built before the first pipeline runs, so state shared between the two would show up in
        // the checks on this one.
        Pipeline second = factory.make();
        EXPECT_EQ(first.name(), factory.name);
        // Counts the registered passes, whereas the next check sees the ones that actually run.
        EXPECT_EQ(first.size(), factory.members.size());
        EXPECT_EQ(members_of(first), factory.members);
        // Independent pipelines: running one leaves the other as it was.
        EXPECT_EQ(second.name(), factory.name);
        EXPECT_EQ(members_of(second), factory.members);
    }
}

}  // namespace
}  // namespace velk::passes
