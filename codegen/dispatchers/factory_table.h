#pragma once

#include <mutex>
#include <unordered_map>
#include <utility>

namespace velk::codegen {

// The storage behind the dispatcher registries: factories by key, where the first
// registration of a key stays for the life of the process. Registration locks; look-ups do
// not, so every registration must be over before the first generation run.
template <class Key, class Factory, class Hash = std::hash<Key>>
class FactoryTable {
public:
    void insert(const Key& key, Factory factory) {
        std::lock_guard<std::mutex> lock(mutex_);
        factories_.try_emplace(key, std::move(factory));
    }

    // A copy of the registered factory, or an empty one when the key is unknown.
    Factory find(const Key& key) const {
        auto it = factories_.find(key);
        return it == factories_.end() ? Factory() : it->second;
    }

private:
    std::mutex mutex_;
    std::unordered_map<Key, Factory, Hash> factories_;
};

} // namespace velk::codegen
