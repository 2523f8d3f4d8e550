// Random small loop nests whose loop-carried dependence tables are checked against the
// iterations themselves: each program is run for small sizes, every access recorded with the
// iteration of every loop around it, and every dependence found between two iterations of one
// loop must be in that loop's table, in both modes. A container absent from a table says the
// iterations never share an element; WRITE_WRITE says no iteration reads an element another
// writes, unless it wrote it first itself.
//
// The programs: one to three For loops (nested or side by side), bounds that are numbers, the
// argument N or an outer loop's variable, steps of 1 and 2; bodies of several blocks copying
// between the pointers A and B (scaled and flattened 1-D indices), the 2-D pointer C and the
// scalar t; branches (complete or not) on a loop variable holding blocks, a break or a
// continue; and transitions that change the index symbol k, also against the direction of a
// loop variable (k = 8 - i). Indices never fall below 0 (variables stay below 8), so
// the bounds the analysis draws from accesses hold (and stay below the row length of C).

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "analysis/data_dependency_analysis.h"
#include "analysis/loop_fixture.h"

namespace velk {
namespace {

using analysis::DataDependencyAnalysis;
using analysis::LOOP_CARRIED_DEPENDENCY_READ_WRITE;
using namespace test_support;

// ---- The programs ----

struct Affine {
    std::vector<std::pair<std::string, int>> terms;
    int offset = 0;

    std::string text() const {
        std::string result = std::to_string(offset);
        for (const auto& [name, factor] : terms) result += " + " + std::to_string(factor) + "*" + name;
        return result;
    }
    long value(const std::map<std::string, long>& env) const {
        long result = offset;
        for (const auto& [name, factor] : terms) result += factor * env.at(name);
        return result;
    }
    bool reads_k() const {
        for (const auto& term : terms) {
            if (term.first == "k") return true;
        }
        return false;
    }
};

struct Access {
    std::string container;     // A, B, C or t
    std::vector<Affine> index;  // empty for t
};

struct Node;
using Body = std::vector<Node>;

struct Node {
    enum Kind { Copy, Branch, Loop, Assign, Jump } kind;
    Access dst, src;                 // Copy
    std::string var;                 // Branch: var < value; Loop: induction variable
    int value = 0;                   // Branch
    bool complete = false;           // Branch: an else case var >= value
    Body then_body, else_body;       // Branch
    int init = 0, step = 1;          // Loop
    std::string bound;               // Loop: a number, "N" or an outer variable
    Body body;                       // Loop
    int id = -1;                     // Loop
    Affine rhs;                      // Assign: k = rhs
    bool is_break = false;           // Jump
};

class Generator {
public:
    explicit Generator(std::uint32_t seed) : rng_(seed) {}

    Body program() {
        loops_left_ = pick(1, 3);
        Body root;
        Node start{Node::Assign};
        start.rhs.offset = pick(0, 2);
        root.push_back(start);
        while (loops_left_ > 0) root.push_back(loop({}));
        return root;
    }
    int loops() const { return next_id_; }

private:
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }
    bool chance(int percent) { return pick(1, 100) <= percent; }

    Node loop(const std::vector<std::string>& outer) {
        --loops_left_;
        Node node{Node::Loop};
        node.id = next_id_++;
        static const char* names[] = {"i", "j", "m"};
        node.var = names[outer.size()];
        node.init = chance(80) ? 0 : 1;
        node.step = chance(80) ? 1 : 2;
        const int kind = pick(0, 9);
        if (kind < 4) {
            node.bound = std::to_string(pick(2, 5));
        } else if (kind < 7 || outer.empty()) {
            node.bound = "N";
        } else {
            node.bound = outer[pick(0, static_cast<int>(outer.size()) - 1)];
        }
        std::vector<std::string> vars = outer;
        vars.push_back(node.var);
        node.body = body(vars, true);
        return node;
    }

    Body body(const std::vector<std::string>& vars, bool in_loop) {
        Body result;
        const int items = pick(1, 4);
        for (int n = 0; n < items; ++n) {
            const int kind = pick(0, 99);
            if (kind < 15 && loops_left_ > 0 && vars.size() < 3) {
                // Often k changes in this body and the nested loop only reads it.
                if (chance(50)) result.push_back(assignment(vars));
                result.push_back(loop(vars));
            } else if (kind < 35) {
                Node branch{Node::Branch};
                branch.var = vars[pick(0, static_cast<int>(vars.size()) - 1)];
                branch.value = pick(1, 3);
                branch.complete = chance(50);
                branch.then_body = leaves(vars, in_loop);
                if (branch.complete) branch.else_body = leaves(vars, in_loop);
                result.push_back(branch);
            } else if (kind < 50) {
                result.push_back(assignment(vars));
            } else {
                result.push_back(copy(vars));
            }
        }
        return result;
    }

    Node assignment(const std::vector<std::string>& vars) {
        Node assign{Node::Assign};
        if (chance(60)) {
            // Falls as a loop variable grows (and stays above 0, all variables being below 8):
            // accesses through k may meet again in later iterations.
            assign.rhs.terms.emplace_back(vars[pick(0, static_cast<int>(vars.size()) - 1)], -1);
            assign.rhs.offset = 8;
        } else {
            assign.rhs = affine(vars, false);
            if (chance(30)) assign.rhs.terms.emplace_back("k", 1);
        }
        return assign;
    }

    // A branch case: copies, and at times a jump out of the iteration.
    Body leaves(const std::vector<std::string>& vars, bool in_loop) {
        Body result;
        const int items = pick(1, 2);
        for (int n = 0; n < items; ++n) result.push_back(copy(vars));
        if (in_loop && chance(15)) {
            Node jump{Node::Jump};
            jump.is_break = chance(50);
            result.insert(result.begin() + pick(0, static_cast<int>(result.size())), jump);
        }
        return result;
    }

    Node copy(const std::vector<std::string>& vars) {
        Node node{Node::Copy};
        node.dst = access(vars);
        node.src = access(vars);
        return node;
    }

    Access access(const std::vector<std::string>& vars) {
        const int kind = pick(0, 9);
        if (kind < 2) {
            // A loop variable plus k: a shape whose distinctness across iterations rests on k.
            Affine index;
            index.terms = {{vars[pick(0, static_cast<int>(vars.size()) - 1)], 1}, {"k", 1}};
            return {"A", {index}};
        }
        if (kind < 4) return {"A", {affine(vars, true)}};
        if (kind < 7) return {"B", {affine(vars, true)}};
        if (kind < 9) return {"C", {affine(vars, true), column(vars)}};
        return {"t", {}};
    }

    // One variable, factor at most 2, offset at most 4: below the row length of C.
    Affine column(const std::vector<std::string>& vars) {
        Affine result;
        const int factor = pick(0, 2);
        if (factor != 0) result.terms.emplace_back(vars[pick(0, static_cast<int>(vars.size()) - 1)], factor);
        result.offset = pick(0, 4);
        return result;
    }

    // Non-negative coefficients and offset, so that no index falls below 0.
    Affine affine(const std::vector<std::string>& vars, bool may_read_k) {
        static const int factors[] = {0, 0, 1, 1, 1, 2, 3, 4};
        Affine result;
        for (const std::string& var : vars) {
            const int factor = factors[pick(0, 7)];
            if (factor != 0) result.terms.emplace_back(var, factor);
        }
        if (may_read_k && chance(30)) result.terms.emplace_back("k", 1);
        result.offset = pick(0, 4);
        return result;
    }

    std::mt19937 rng_;
    int loops_left_ = 0;
    int next_id_ = 0;
};

// ---- Building the function ----

struct Builder : LoopFixture {
    std::map<int, scf::For*> loops;

    Builder() {
        // Rows of 64 elements; the generated column indices stay below 19.
        builder.add_container("C", types::Pointer(types::Array(f64(), n(64))), true);
        builder.add_container("t", f64());
        builder.add_container("m", i64());
    }

    void build(scf::Sequence& parent, const Body& body) {
        for (const Node& node : body) {
            switch (node.kind) {
                case Node::Copy: {
                    scf::Block& block = builder.add_block(parent);
                    auto& in = builder.add_access(block, node.src.container);
                    auto& out = builder.add_access(block, node.dst.container);
                    auto& tasklet = builder.add_tasklet(block, data_flow::assign, "_out", {"_in"});
                    builder.add_computational_memlet(block, in, tasklet, "_in", subset(node.src));
                    builder.add_computational_memlet(block, tasklet, "_out", out, subset(node.dst));
                    break;
                }
                case Node::Branch: {
                    auto& if_else = builder.add_if_else(parent);
                    const auto var = s(node.var);
                    build(builder.add_case(if_else, symbolic::Lt(var, n(node.value))), node.then_body);
                    if (node.complete) build(builder.add_case(if_else, symbolic::Le(n(node.value), var)), node.else_body);
                    break;
                }
                case Node::Loop: {
                    const auto var = s(node.var);
                    auto& loop = builder.add_for(parent, var, symbolic::Lt(var, symbolic::parse(node.bound)),
                                                 n(node.init), symbolic::add(var, n(node.step)));
                    loops[node.id] = &loop;
                    build(loop.root(), node.body);
                    break;
                }
                case Node::Assign:
                    builder.add_block(parent, {{s("k"), symbolic::parse(node.rhs.text())}});
                    break;
                case Node::Jump:
                    if (node.is_break) {
                        builder.add_break(parent);
                    } else {
                        builder.add_continue(parent);
                    }
                    break;
            }
        }
    }

    static symbolic::Subset subset(const Access& access) {
        symbolic::Subset result;
        for (const Affine& index : access.index) result.push_back(symbolic::parse(index.text()));
        return result;
    }
};

// ---- Running the program ----

using Element = std::pair<std::string, std::vector<long>>;
// (loop id, run of that loop, value of its variable) for every loop around an access.
using Context = std::vector<std::tuple<int, int, long>>;

struct Event {
    Element element;
    bool write;
    Context context;
};

class Interpreter {
public:
    std::vector<Event> events;

    void run(const Body& root, long size) {
        env_ = {{"N", size}, {"k", 0}, {"i", 0}, {"j", 0}, {"m", 0}};
        Context context;
        execute(root, context);
    }

private:
    enum class Signal { Next, Break, Continue };

    void record(const Access& access, bool write, const Context& context) {
        std::vector<long> index;
        for (const Affine& a : access.index) {
            if (a.reads_k()) events.push_back({{"k", {}}, false, context});
            index.push_back(a.value(env_));
        }
        events.push_back({{access.container, index}, write, context});
    }

    Signal execute(const Body& body, Context& context) {
        for (const Node& node : body) {
            switch (node.kind) {
                case Node::Copy:
                    record(node.src, false, context);
                    record(node.dst, true, context);
                    break;
                case Node::Branch: {
                    const Body& taken = env_.at(node.var) < node.value ? node.then_body : node.else_body;
                    const Signal signal = execute(taken, context);
                    if (signal != Signal::Next) return signal;
                    break;
                }
                case Node::Loop: {
                    const int run = ++runs_[node.id];
                    for (long v = node.init;; v += node.step) {
                        const long bound = std::isdigit(node.bound[0]) ? std::stol(node.bound) : env_.at(node.bound);
                        if (!(v < bound)) break;
                        env_[node.var] = v;
                        context.emplace_back(node.id, run, v);
                        const Signal signal = execute(node.body, context);
                        context.pop_back();
                        if (signal == Signal::Break) break;
                        v = env_[node.var];
                    }
                    break;
                }
                case Node::Assign:
                    if (node.rhs.reads_k()) events.push_back({{"k", {}}, false, context});
                    env_["k"] = node.rhs.value(env_);
                    events.push_back({{"k", {}}, true, context});
                    break;
                case Node::Jump:
                    return node.is_break ? Signal::Break : Signal::Continue;
            }
        }
        return Signal::Next;
    }

    std::map<std::string, long> env_;
    std::map<int, int> runs_;
};

// The containers each loop must list: with any dependence, and with a read-write one; and
// the containers some iteration writes, for which "independent" is a claim worth testing.
struct Required {
    std::set<std::string> any, read_write, written;
};

std::map<int, Required> required(const std::vector<Event>& events) {
    // Per loop and run of it: per iteration, the first access to each element (read or
    // write) and the elements it writes.
    struct Iteration {
        std::map<Element, bool> first_is_read;
        std::set<Element> written;
    };
    std::map<std::pair<int, int>, std::map<long, Iteration>> runs;
    for (const Event& event : events) {
        for (const auto& [loop, run, value] : event.context) {
            Iteration& iteration = runs[{loop, run}][value];
            iteration.first_is_read.try_emplace(event.element, !event.write);
            if (event.write) iteration.written.insert(event.element);
        }
    }
    std::map<int, Required> result;
    for (const auto& [key, iterations] : runs) {
        Required& required = result[key.first];
        for (const auto& [p, first] : iterations) {
            for (const Element& element : first.written) required.written.insert(element.first);
            for (const auto& [q, second] : iterations) {
                if (p == q) continue;
                for (const Element& element : second.written) {
                    const auto read = first.first_is_read.find(element);
                    if (read == first.first_is_read.end()) continue;
                    if (read->second) required.read_write.insert(element.first);
                    if (first.written.contains(element)) required.any.insert(element.first);
                }
            }
        }
    }
    return result;
}

std::string describe(const Body& body, int depth = 0) {
    std::string out;
    const std::string pad(2 * depth, ' ');
    const auto access = [](const Access& a) {
        std::string text = a.container;
        for (const Affine& index : a.index) text += "[" + index.text() + "]";
        return text;
    };
    for (const Node& node : body) {
        switch (node.kind) {
            case Node::Copy: out += pad + access(node.dst) + " = " + access(node.src) + "\n"; break;
            case Node::Branch:
                out += pad + "if " + node.var + " < " + std::to_string(node.value) + "\n" + describe(node.then_body, depth + 1);
                if (node.complete) out += pad + "else\n" + describe(node.else_body, depth + 1);
                break;
            case Node::Loop:
                out += pad + "for " + node.var + " = " + std::to_string(node.init) + "; " + node.var + " < " + node.bound +
                       "; += " + std::to_string(node.step) + "  (loop " + std::to_string(node.id) + ")\n" +
                       describe(node.body, depth + 1);
                break;
            case Node::Assign: out += pad + "k = " + node.rhs.text() + "\n"; break;
            case Node::Jump: out += pad + (node.is_break ? "break\n" : "continue\n"); break;
        }
    }
    return out;
}

TEST(DependenceRandomTest, NoIndependenceVerdictIsContradicted) {
    constexpr int programs = 200;
    std::map<std::string, int> verdicts;  // how often each verdict was put to the test
    for (int seed = 1; seed <= programs; ++seed) {
        Generator generator(static_cast<std::uint32_t>(seed));
        const Body program = generator.program();
        Builder f;
        try {
            f.build(f.root, program);
        } catch (const std::exception& e) {
            FAIL() << e.what() << "\n" << describe(program);
        }

        std::map<int, Required> needed;
        for (long size = 0; size <= 7; ++size) {
            Interpreter interpreter;
            interpreter.run(program, size);
            for (const auto& [loop, required] : required(interpreter.events)) {
                needed[loop].any.insert(required.any.begin(), required.any.end());
                needed[loop].read_write.insert(required.read_write.begin(), required.read_write.end());
                needed[loop].written.insert(required.written.begin(), required.written.end());
            }
        }

        analysis::AnalysisManager manager(f.function);
        DataDependencyAnalysis precise(f.function, true);
        precise.run(manager);
        for (DataDependencyAnalysis* analysis : {&manager.get<DataDependencyAnalysis>(), &precise}) {
            const std::string mode = analysis == &precise ? "precise" : "approximate";
            for (const auto& [id, loop] : f.loops) {
                const auto& table = analysis->dependencies(*loop);
                const Required& need = needed[id];
                for (const char* container : {"A", "B", "C", "t", "k"}) {
                    const auto it = table.find(container);
                    const bool listed = it != table.end();
                    const bool read_write = listed && it->second == LOOP_CARRIED_DEPENDENCY_READ_WRITE;
                    // Verdicts on containers the loop writes; the others are trivially independent.
                    if (need.written.contains(container)) {
                        ++verdicts[mode + (read_write ? " read-write" : listed ? " write-write" : " independent")];
                    }
                    EXPECT_TRUE(listed || !need.any.contains(container) && !need.read_write.contains(container))
                        << mode << ": loop " << id << " misses " << container << "\n" << describe(program);
                    EXPECT_TRUE(read_write || !need.read_write.contains(container))
                        << mode << ": loop " << id << " misses read-write on " << container << "\n"
                        << describe(program);
                }
            }
        }
    }
    // The test means something only if the precise mode gives verdicts that could be wrong.
    EXPECT_GT(verdicts["precise independent"], 50);
    EXPECT_GT(verdicts["precise write-write"], 50);
    for (const auto& [verdict, count] : verdicts) std::printf("%s: %d\n", verdict.c_str(), count);
}

// The approximate run walks the arrays only when asked about one, and run_loops builds the
// loop tables alone: on the same programs, both give what one walk of everything gives.
class EagerWalk : public DataDependencyAnalysis {
public:
    EagerWalk(StructuredVELK& function, analysis::AnalysisManager& manager) : DataDependencyAnalysis(function) {
        walk(manager, Track::All);
    }
};

TEST(DependenceRandomTest, DeferredArraysAndLoopTablesAloneGiveTheSameAnswers) {
    const char* const containers[] = {"t", "k", "i", "j", "m", "N", "A", "B", "C", "t", "k"};
    for (int seed = 1; seed <= 40; ++seed) {
        Generator generator(static_cast<std::uint32_t>(seed));
        const Body program = generator.program();
        Builder f;
        f.build(f.root, program);
        analysis::AnalysisManager manager(f.function);
        DataDependencyAnalysis& deferred = manager.get<DataDependencyAnalysis>();
        EagerWalk eager(f.function, manager);
        DataDependencyAnalysis precise(f.function, true);
        precise.run(manager);
        DataDependencyAnalysis loops_alone(f.function, true);
        loops_alone.run_loops(manager);

        // Placeholders differ between runs; each stands for its container.
        const auto key = [](const DataDependencyAnalysis& a, const analysis::User* user) {
            return a.is_undefined_user(*user) ? "placeholder " + user->container()
                                              : std::to_string(reinterpret_cast<std::uintptr_t>(user));
        };
        const auto listing = [&](const DataDependencyAnalysis& a, const std::string& container) {
            std::vector<std::pair<std::string, std::vector<std::string>>> result;
            for (const auto& [definition, uses] : a.definitions(container)) {
                std::vector<std::string> reached;
                for (const analysis::User* use : uses) reached.push_back(key(a, use));
                result.emplace_back(key(a, definition), std::move(reached));
            }
            return result;
        };
        // Scalars first (answered before the arrays are walked), then arrays, then scalars again.
        for (const char* container : containers) {
            EXPECT_EQ(listing(deferred, container), listing(eager, container))
                << container << " in program " << seed << "\n" << describe(program);
        }
        // run_loops walks each nest on the first question about one of its loops: asked in
        // order and innermost and last first, every table is the one of the whole walk.
        const auto same_tables = [&](DataDependencyAnalysis& alone, scf::For& loop, int id, const char* order) {
            ASSERT_EQ(alone.available(loop), precise.available(loop));
            if (!precise.available(loop)) return;
            const auto& table = alone.dependencies(loop);
            const auto& whole = precise.dependencies(loop);
            EXPECT_EQ(std::vector(table.begin(), table.end()), std::vector(whole.begin(), whole.end()))
                << "loop " << id << " in program " << seed << ", asked " << order << "\n" << describe(program);
        };
        for (const auto& [id, loop] : f.loops) {
            const auto& table = deferred.dependencies(*loop);
            const auto& expected = eager.dependencies(*loop);
            EXPECT_EQ(std::map(table.begin(), table.end()), std::map(expected.begin(), expected.end()))
                << "loop " << id << " in program " << seed << "\n" << describe(program);
            same_tables(loops_alone, *loop, id, "in order");
        }
        DataDependencyAnalysis backwards(f.function, true);
        backwards.run_loops(manager);
        for (auto it = f.loops.rbegin(); it != f.loops.rend(); ++it) {
            same_tables(backwards, *it->second, it->first, "backwards");
        }
    }
}

}  // namespace
}  // namespace velk
