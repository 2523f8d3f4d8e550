#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "serializer/library_node_serializer.h"

namespace velk {
namespace serializer {

// Creates one converter, owned by the caller.
using LibraryNodeSerializerFactory = std::function<std::unique_ptr<LibraryNodeSerializer>()>;

// The process-wide map from library-node code to converter factory. Created on first use with
// the default rows already in it, so a reader or writer never meets an empty registry whatever
// ran first. Registration happens while the module starts, before any look-up; look-ups
// therefore take no lock. The first factory registered under a code stays for good.
class LibraryNodeSerializerRegistry {
public:
    static LibraryNodeSerializerRegistry& instance();

    LibraryNodeSerializerRegistry(const LibraryNodeSerializerRegistry&) = delete;
    LibraryNodeSerializerRegistry& operator=(const LibraryNodeSerializerRegistry&) = delete;

    // Does nothing when `code` already has a factory.
    void register_library_node_serializer(std::string code, LibraryNodeSerializerFactory factory);

    // The factory under `code`, or an empty one (testing false) when there is none.
    LibraryNodeSerializerFactory get_library_node_serializer(std::string code) const;

    std::size_t size() const;

private:
    LibraryNodeSerializerRegistry();

    std::mutex lock_;
    std::unordered_map<std::string, LibraryNodeSerializerFactory> factories_;
};

// Registers the converters of the built-in library-node kinds; running it again changes
// nothing.
void register_default_serializers();

} // namespace serializer
} // namespace velk
