#pragma once

// Memlets as text, to tell a reply's memlet that is one of the nest's: its container, the headers
// of the loops and the conditions of the branches around it, outermost first, and its indices,
// with the symbols it reads other than the variables of those loops. An integer a transition of
// the same sequence set before (k = 2*i) is read as its value until something assigns it or
// what it reads; a value that would print past 1000 nodes is read as the integer itself. Such a memlet, over symbols neither function writes, touches the elements the
// nest's touches however its indices are formed (n/2, i % 4), where ranges cannot be bounded
// (returned_function_check.h).

#include <map>
#include <set>
#include <string>
#include <vector>

namespace velk {
class StructuredVELK;
namespace data_flow {
class Memlet;
}
namespace structured_control_flow {
class StructuredLoop;
}

namespace passes::rpc {

struct AccessForm {
    std::string text;
    std::set<std::string> symbols;
    const data_flow::Memlet* memlet;
};

// The forms of the memlets of each non-scalar container of function. When loops is given, the
// headers (header_text) of the loops that read no symbol of written besides loop variables go
// into it.
std::map<std::string, std::vector<AccessForm>> access_forms(
    const StructuredVELK& function, std::set<std::string>* loops = nullptr,
    const std::set<std::string>* written = nullptr);

// A loop's variable, start, condition and update as text; a map's as a for loop's.
std::string header_text(const structured_control_flow::StructuredLoop& loop);

}  // namespace passes::rpc
}  // namespace velk
