#pragma once

// The remote tuning client's settings, read from the environment at every use (the system has
// no configuration file of its own). README.md lists them with their defaults.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace velk::passes::rpc {

inline constexpr char default_local_address[] = "http://127.0.0.1:8080";

// VELK_RPC_LOCAL_ADDRESS (default_local_address when unset or empty) + "/quon": the tuning
// service on the local machine.
std::string local_default_server();

// VELK_RPC_HOSTED_ADDRESS + "/quon": the hosted tuning service, or "" when the variable is unset
// or empty, so that requests to it fail as transfers. Anything but an https address is refused
// (std::runtime_error naming the variable): the hosted service is sent an access token.
std::string hosted_server();

// VELK_QUON_TOKEN_FILE, else "$HOME/.config/quon/token"; none when HOME is unset or empty too.
std::optional<std::filesystem::path> token_file_path();
// The same file as messages name it: VELK_QUON_TOKEN_FILE, else "$HOME/.config/quon/token".
std::string token_file_name();

// VELK_QUON_SESSION_FILE, else "/var/lib/vantorel/session".
std::filesystem::path session_file_path();

// Limits of one transfer: VELK_RPC_CONNECT_TIMEOUT and VELK_RPC_TIMEOUT in seconds, and
// VELK_RPC_MAX_REPLY_BYTES. A value that is not a positive whole number is refused with
// std::runtime_error naming the variable.
std::int64_t connect_timeout_seconds();
std::int64_t transfer_timeout_seconds();
std::int64_t reply_limit_bytes();

// VELK_RPC_MAX_SEQUENCE_ENTRIES (default 64): the longest transformation sequence a reply may
// ask to replay; a longer one is refused before any entry runs.
std::int64_t max_sequence_entries();

}  // namespace velk::passes::rpc
