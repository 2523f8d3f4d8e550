#pragma once

// Environment variables set or cleared for the length of one test and restored afterwards.

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velk::test_support {

class ScopedEnvironment {
public:
    ScopedEnvironment() = default;
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
    ~ScopedEnvironment() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second) {
                setenv(it->first.c_str(), it->second->c_str(), 1);
            } else {
                unsetenv(it->first.c_str());
            }
        }
    }

    void set(const std::string& name, const std::string& value) {
        save(name);
        setenv(name.c_str(), value.c_str(), 1);
    }
    void unset(const std::string& name) {
        save(name);
        unsetenv(name.c_str());
    }

private:
    void save(const std::string& name) {
        const char* value = std::getenv(name.c_str());
        saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }

    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// HOME in a fresh temporary folder, the token sources and client settings cleared, and no proxy
// between the tests and 127.0.0.1.
class RemoteTestEnvironment : public ScopedEnvironment {
public:
    explicit RemoteTestEnvironment(const std::string& home) {
        set("HOME", home);
        for (const char* name :
             {"QUON_ACCESS_TOKEN", "VELK_QUON_TOKEN_FILE", "VELK_RPC_CONFIG", "RPC_HEADER",
              "VELK_RPC_LOCAL_ADDRESS", "VELK_RPC_HOSTED_ADDRESS", "VELK_RPC_CONNECT_TIMEOUT",
              "VELK_RPC_TIMEOUT", "VELK_RPC_MAX_REPLY_BYTES", "http_proxy", "https_proxy",
              "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) {
            unset(name);
        }
        // No machine-wide session file either, unless a test names one.
        set("VELK_QUON_SESSION_FILE", home + "/no-session");
        set("NO_PROXY", "127.0.0.1");
        set("no_proxy", "127.0.0.1");
    }
};

}  // namespace velk::test_support
