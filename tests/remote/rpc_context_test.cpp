#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <unordered_map>

#include "remote/simple_rpc_context.h"
#include "remote/vantorel_transfertuning_rpc_context.h"
#include "support/expect_error.h"
#include "remote/scoped_environment.h"
#include "remote/temporary_folder.h"

namespace velk::passes::rpc {
namespace {

using test_support::error_of;
using test_support::RemoteTestEnvironment;
using test_support::TemporaryFolder;

const std::string not_found =
    "QUON access token not found in QUON_ACCESS_TOKEN or $HOME/.config/quon/token";

TEST(SimpleRpcContext, AddressAndHeaderCopies) {
    SimpleRpcContext context("http://h:1/quon", "transfertune", {{"A", "1"}});
    EXPECT_EQ(context.get_remote_address(), "http://h:1/quon/transfertune");
    EXPECT_EQ(SimpleRpcContext("s", "", {}).get_remote_address(), "s/");

    auto headers = context.get_auth_headers();
    headers["A"] = "changed";
    headers["B"] = "added";
    EXPECT_EQ(context.get_auth_headers(), (std::unordered_map<std::string, std::string>{{"A", "1"}}));
}

TEST(VantorelTransfertuningRpcContext, HostedAddressAndAuthorization) {
    TemporaryFolder home;
    RemoteTestEnvironment environment(home.path());
    // Without a hosted address the context has no server, so its requests fail as transfers.
    EXPECT_EQ(VantorelTransfertuningRpcContext("t0k", false).get_remote_address(), "/transfertune");

    environment.set("VELK_RPC_HOSTED_ADDRESS", "https://tuning.example:8443");
    VantorelTransfertuningRpcContext token("t0k", false);
    EXPECT_EQ(token.get_remote_address(), "https://tuning.example:8443/quon/transfertune");
    EXPECT_EQ(token.get_auth_headers(),
              (std::unordered_map<std::string, std::string>{{"Authorization", "Token t0k"}}));
    EXPECT_EQ(VantorelTransfertuningRpcContext("t0k", true).get_auth_headers().at("Authorization"),
              "Job t0k");

    // The token is only ever sent over https.
    environment.set("VELK_RPC_HOSTED_ADDRESS", "http://tuning.example");
    EXPECT_EQ(error_of([] { VantorelTransfertuningRpcContext("t0k", false); }),
              "VELK_RPC_HOSTED_ADDRESS must be an https address");
}

struct TokenCase {
    const char* name;
    const char* variable;      // QUON_ACCESS_TOKEN, or null for unset
    const char* token_file;    // content of $HOME/.config/quon/token, or null for none
    const char* session_file;  // content of the session file, or null for none
    const char* expected;      // the token found, or null for none
};

TEST(VantorelTransfertuningRpcContext, TokenLookup) {
    const TokenCase cases[] = {
        {"variable first", "env-token", "file-token\n", "session-token", "env-token"},
        {"variable kept as is", " env token ", nullptr, nullptr, " env token "},
        {"empty variable is unset", "", "file-token\n", nullptr, "file-token"},
        {"token file trimmed at the end only", nullptr, "  file-token \t\r\n", nullptr,
         "  file-token"},
        {"empty token file gives the empty token", nullptr, "", "session-token", ""},
        {"session file last", nullptr, nullptr, "session-token\n", "session-token"},
        {"nothing found", nullptr, nullptr, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder home;
        RemoteTestEnvironment environment(home.path());
        if (c.variable) environment.set("QUON_ACCESS_TOKEN", c.variable);
        if (c.token_file) home.write(".config/quon/token", c.token_file);
        if (c.session_file) {
            environment.set("VELK_QUON_SESSION_FILE", home.write("session", c.session_file));
        }

        const auto found = VantorelTransfertuningRpcContext::find_quon_auth();
        testing::internal::CaptureStderr();
        const std::string error = error_of([] { VantorelTransfertuningRpcContext::from_quon_config(); });
        const std::string printed = testing::internal::GetCapturedStderr();
        if (c.expected) {
            ASSERT_TRUE(found.has_value());
            EXPECT_EQ(found->first, c.expected);
            EXPECT_FALSE(found->second);
            EXPECT_EQ(error, "");
            EXPECT_EQ(printed, "[INFO] Using Vantorel QUON Backend\n");
        } else {
            EXPECT_FALSE(found.has_value());
            EXPECT_EQ(error, not_found);
            EXPECT_EQ(printed, "");
        }
    }
}

TEST(VantorelTransfertuningRpcContext, TokenFileLocations) {
    TemporaryFolder home;
    RemoteTestEnvironment environment(home.path());
    const auto session = home.write("session", "session-token");
    environment.set("VELK_QUON_SESSION_FILE", session);
    home.write(".config/quon/token", "home-token");

    // Without HOME the token file is skipped.
    environment.unset("HOME");
    EXPECT_EQ(VantorelTransfertuningRpcContext::find_quon_auth()->first, "session-token");
    environment.set("HOME", "");
    EXPECT_EQ(VantorelTransfertuningRpcContext::find_quon_auth()->first, "session-token");

    // A token file named by the setting replaces $HOME/.config/quon/token.
    environment.set("HOME", home.path());
    environment.set("VELK_QUON_TOKEN_FILE", home.write("elsewhere", "other-token\n"));
    EXPECT_EQ(VantorelTransfertuningRpcContext::find_quon_auth()->first, "other-token");

    // A token file that cannot be read is passed over.
    environment.set("VELK_QUON_TOKEN_FILE", home.path());
    EXPECT_EQ(VantorelTransfertuningRpcContext::find_quon_auth()->first, "session-token");
    environment.set("VELK_QUON_SESSION_FILE", home.path() / "missing");
    EXPECT_FALSE(VantorelTransfertuningRpcContext::find_quon_auth().has_value());
    // The error names the file the setting named, where the user looked.
    testing::internal::CaptureStderr();
    EXPECT_EQ(error_of([] { VantorelTransfertuningRpcContext::from_quon_config(); }),
              "QUON access token not found in QUON_ACCESS_TOKEN or " + home.path().string());
    testing::internal::GetCapturedStderr();
}

// Only a regular file of at most 16 KiB is read; anything else at a token path counts as no
// file, with a warning naming it. Before, a named pipe blocked the lookup for ever and
// /dev/zero was read until memory ran out (the alarm ends a lookup that blocks).
TEST(VantorelTransfertuningRpcContext, OnlySmallRegularTokenFilesAreRead) {
    TemporaryFolder home;
    RemoteTestEnvironment environment(home.path());
    const auto pipe = home.path() / "pipe";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    const std::string at_bound(16 * 1024, 't');
    const std::pair<std::filesystem::path, std::string> refused[] = {
        {home.path(), "is not a regular file"},
        {pipe, "is not a regular file"},
        {"/dev/zero", "is not a regular file"},
        {home.write("large", at_bound + "t"), "is larger than 16384 bytes"},
    };
    const auto session = home.write("session", "session-token\n");
    for (const auto& [path, why] : refused) {
        SCOPED_TRACE(path.string());
        const std::string warning =
            "[WARNING] Access token file " + path.string() + " " + why + "; passed over\n";
        environment.set("VELK_QUON_TOKEN_FILE", path);
        environment.set("VELK_QUON_SESSION_FILE", session);
        alarm(60);
        testing::internal::CaptureStderr();
        auto found = VantorelTransfertuningRpcContext::find_quon_auth();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), warning);
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->first, "session-token");

        // In the session file's place it leaves no token at all.
        environment.set("VELK_QUON_TOKEN_FILE", home.path() / "missing");
        environment.set("VELK_QUON_SESSION_FILE", path);
        testing::internal::CaptureStderr();
        found = VantorelTransfertuningRpcContext::find_quon_auth();
        alarm(0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), warning);
        EXPECT_FALSE(found.has_value());
    }
    // A file of exactly the bound is read.
    environment.set("VELK_QUON_TOKEN_FILE", home.write("bound", at_bound.substr(1) + "\n"));
    const auto found = VantorelTransfertuningRpcContext::find_quon_auth();
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->first, at_bound.substr(1));
}

// A token or header holding a line end would add header lines of its own to every request;
// the message says where it came from and never shows the value.
TEST(VantorelTransfertuningRpcContext, InjectedTokensAreRefused) {
    const std::string secret = "s3cret\r\nX-Injected: 1";
    TemporaryFolder home;
    RemoteTestEnvironment environment(home.path());

    std::string error = error_of([&] { VantorelTransfertuningRpcContext(secret, false); });
    EXPECT_EQ(error, "The access token contains a control character");

    environment.set("QUON_ACCESS_TOKEN", secret);
    error = error_of([] { VantorelTransfertuningRpcContext::find_quon_auth(); });
    EXPECT_EQ(error, "The access token from QUON_ACCESS_TOKEN contains a control character");

    environment.unset("QUON_ACCESS_TOKEN");
    const auto file = home.write(".config/quon/token", secret + "\n");
    testing::internal::CaptureStderr();
    error = error_of([] { VantorelTransfertuningRpcContext::from_quon_config(); });
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(error, "The access token from " + file.string() + " contains a control character");
    EXPECT_EQ(error.find("s3cret"), std::string::npos);
}

TEST(SimpleRpcContext, InjectedHeadersAreRefused) {
    const std::pair<std::string, std::string> headers[] = {
        {"X-A", "val\r\nX-Injected: 1"}, {"X-A", std::string("val\0w", 5)}, {"X-A", "val\x1b"},
        {"X-A", "val\x7f"}, {"X-A\nX-B", "val"}, {"X-A", "val\tw"}};
    for (const auto& [name, value] : headers) {
        const std::string error = error_of([&] { SimpleRpcContext("http://h", "e", {{name, value}}); });
        EXPECT_NE(error.find("contains a control character"), std::string::npos) << error;
        EXPECT_EQ(error.find("val"), std::string::npos);
    }
    EXPECT_EQ(error_of([] { SimpleRpcContext("http://h", "e", {{"X-A\nB", "v"}}); }),
              "Request header \"X-A\\x0aB\" contains a control character");
    EXPECT_EQ(error_of([] { SimpleRpcContext("http://h", "e", {{"X-A", "a b:c"}}); }), "");
}

}  // namespace
}  // namespace velk::passes::rpc
