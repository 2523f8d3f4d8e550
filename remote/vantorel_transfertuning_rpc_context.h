#pragma once

// The context of the hosted tuning service (hosted_server(), endpoint "transfertune"), which
// authenticates every request with an "Authorization" header carrying an access token. Also
// owns the lookup of that token on the local machine. The token is never printed nor put in a
// message; a token holding a control character is refused, naming where it came from
// (rpc_context_test: "TokenLookup").

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "remote/simple_rpc_context.h"

namespace velk::passes::rpc {

class VantorelTransfertuningRpcContext : public SimpleRpcContext {
public:
    VantorelTransfertuningRpcContext(std::string token, bool job);
    ~VantorelTransfertuningRpcContext() override = default;

    // "Job" when the flag is set, else "Token"; a blank; the token.
    static std::string build_auth_header_content(std::pair<std::string, bool> token);

    // QUON_ACCESS_TOKEN when set and not empty (as is), else the token file, else the session
    // file (each with trailing blanks and line ends removed); the job flag is always false.
    // Only a regular file of at most 16 KiB is read: anything else there (a folder, a pipe, a
    // device) counts as no file, with a warning naming it on standard error. Nothing is cached.
    static std::optional<std::pair<std::string, bool>> find_quon_auth();

    // A context for the token find_quon_auth finds; announces itself on standard error. Without
    // a token: "QUON access token not found in QUON_ACCESS_TOKEN or <file>", the file being
    // VELK_QUON_TOKEN_FILE when set, else $HOME/.config/quon/token.
    static std::unique_ptr<VantorelTransfertuningRpcContext> from_quon_config();
};

}  // namespace velk::passes::rpc
