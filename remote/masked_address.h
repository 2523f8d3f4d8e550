#pragma once

// Addresses are printed with their user-info part ("user:password@") shown as "***@", so a
// password written into a server address never reaches a log.

#include <string>

namespace velk::passes::rpc {

// "https://u:p@host/quon" -> "https://***@host/quon"; an address without user-info unchanged.
std::string masked_address(const std::string& address);

}  // namespace velk::passes::rpc
