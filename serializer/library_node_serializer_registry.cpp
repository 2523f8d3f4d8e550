/*
 * Maps a node's code to the factory of its converter, in one registry that fills itself while it
 * is constructed. Both the constructor and the public default registration run the same row
 * function, which works because the map ignores a code it already holds.
 */
#include "serializer/library_node_serializer_registry.h"

#include <utility>

#include "library_nodes/data_flow/register_data_flow_nodes.h"
#include "library_nodes/math/register_math_nodes.h"
#include "library_nodes/stdlib/register_stdlib_nodes.h"
#include "targets/cuda/register_cuda_plugin.h"

namespace velk {
namespace serializer {

namespace {

// The rows of the built-in library-node kinds, in their fixed order: each family of kinds
// registers its converters' factories under their codes here.
void add_default_rows(LibraryNodeSerializerRegistry& registry) {
    // These functions must add to the registry passed in: calling instance() here would re-enter
    // the static's initialization while the constructor is still running.
    stdlib::register_stdlib_serializers(registry);
    data_flow::register_data_flow_serializers(registry);
    math::register_math_serializers(registry);
    cuda::register_cuda_serializers(registry);
}

} // namespace

LibraryNodeSerializerRegistry::LibraryNodeSerializerRegistry() { add_default_rows(*this); }

LibraryNodeSerializerRegistry& LibraryNodeSerializerRegistry::instance() {
    static LibraryNodeSerializerRegistry registry;
    return registry;
}

void LibraryNodeSerializerRegistry::register_library_node_serializer(
    std::string code, LibraryNodeSerializerFactory factory) {
    // Serializes writers against each other only; a look-up running at the same time is not
    // covered.
    std::lock_guard<std::mutex> guard(lock_);
    factories_.try_emplace(std::move(code), std::move(factory));
}

LibraryNodeSerializerFactory LibraryNodeSerializerRegistry::get_library_node_serializer(
    std::string code) const {
    auto it = factories_.find(code);
    // Calling the empty function throws std::bad_function_call, so callers test it first.
    if (it == factories_.end()) return {};
    return it->second;
}

std::size_t LibraryNodeSerializerRegistry::size() const { return factories_.size(); }

void register_default_serializers() { add_default_rows(LibraryNodeSerializerRegistry::instance()); }

} // namespace serializer
} // namespace velk
