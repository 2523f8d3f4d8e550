#include "remote/masked_address.h"

namespace velk::passes::rpc {

std::string masked_address(const std::string& address) {
    const auto scheme_end = address.find("://");
    const std::size_t authority = scheme_end == std::string::npos ? 0 : scheme_end + 3;
    const auto authority_end = address.find_first_of("/?#", authority);
    // The last "@" of the authority ends the user-info: a password may itself hold an "@".
    const auto at = address.rfind('@', authority_end == std::string::npos ? std::string::npos
                                                                          : authority_end);
    if (at == std::string::npos || at < authority) return address;
    return address.substr(0, authority) + "***" + address.substr(at);
}

}  // namespace velk::passes::rpc
