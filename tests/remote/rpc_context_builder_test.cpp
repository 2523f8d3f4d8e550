/*
 * Tests how a SimpleRpcContextBuilder collects a server, an endpoint and headers from defaults,
 * JSON files, environment variables and an access token, and what build then makes of them.
 * Sources are applied in call order on one builder: a later one replaces what it names and keeps
 * the rest. The tests read the outcome through the built context, as its address and header map,
 * or through the text of the error thrown. Where build is asked to print, stderr is captured and
 * compared, since that line must not reveal header values or the user info in an address.
 */
#include <gtest/gtest.h>

#include <string>
#include <unordered_map>

#include "remote/masked_address.h"
#include "remote/simple_rpc_context_builder.h"
#include "support/expect_error.h"
#include "remote/scoped_environment.h"
#include "remote/temporary_folder.h"

namespace velk::passes::rpc {
namespace {

using Headers = std::unordered_map<std::string, std::string>;
using test_support::error_of;
using test_support::RemoteTestEnvironment;
using test_support::TemporaryFolder;

class SimpleRpcContextBuilderTest : public testing::Test {
protected:
    // googletest makes a new fixture object for each test, so these two are not shared between
    // tests. The folder has to be declared before the environment, because members are initialised
    // in declaration order and the environment takes home.path().
    TemporaryFolder home;
    RemoteTestEnvironment environment{home.path()};

    // build throws when no server is set, so callers need a source that supplies one first.
    // Passing false keeps stderr quiet.
    static std::string address(const SimpleRpcContextBuilder& builder) {
        return builder.build(false)->get_remote_address();
    }
    static Headers headers(const SimpleRpcContextBuilder& builder) {
        return builder.build(false)->get_auth_headers();
    }
    // The file name is fixed, so every call within a test yields the same path; a builder has to
    // read the file before the next text is written.
    std::string config(const std::string& text) const { return home.write("config.json", text); }
};

TEST_F(SimpleRpcContextBuilderTest, LocalDefault) {
    SimpleRpcContextBuilder builder;
    EXPECT_EQ(error_of([&] { builder.build(false); }), "No server configured");
    builder.initialize_local_default();
    EXPECT_EQ(address(builder), "http://127.0.0.1:8080/quon/transfertune");
    EXPECT_TRUE(headers(builder).empty());

    // The variable replaces scheme, host and port only: "/quon" and the endpoint are still
    // appended. It is read by initialize_local_default, hence the new builder.
    environment.set("VELK_RPC_LOCAL_ADDRESS", "http://127.0.0.1:9");
    EXPECT_EQ(address(SimpleRpcContextBuilder().initialize_local_default()),
              "http://127.0.0.1:9/quon/transfertune");
}

TEST_F(SimpleRpcContextBuilderTest, ConfigurationFile) {
    struct Case {
        const char* text;
        const char* address;  // after initialize_local_default() and from_file
        Headers headers;
    };
    const Case cases[] = {
        {R"({"SERVER": "http://s", "ENDPOINT": "e", "HEADERS": {"A": "1"}, "X": 1})", "http://s/e",
         {{"A", "1"}}},
        {R"({"ENDPOINT": "only"})", "http://127.0.0.1:8080/quon/only", {}},
        {R"({"SERVER": 7, "ENDPOINT": null, "HEADERS": {"A": "1", "B": 2, "C": {"D": "x"}}})",
         "http://127.0.0.1:8080/quon/transfertune", {{"A", "1"}}},
        {R"({"HEADERS": ["A", "1"]})", "http://127.0.0.1:8080/quon/transfertune", {}},
        {R"(["SERVER", "http://s"])", "http://127.0.0.1:8080/quon/transfertune", {}},
        {R"({"SERVER": "http://s"} trailing text that is never read)", "http://s/transfertune", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        SimpleRpcContextBuilder builder;
        builder.initialize_local_default().from_file(config(c.text));
        EXPECT_EQ(address(builder), c.address);
        EXPECT_EQ(headers(builder), c.headers);
    }
}

TEST_F(SimpleRpcContextBuilderTest, FailedFilesLeaveTheBuilderUnchanged) {
    SimpleRpcContextBuilder builder;
    builder.initialize_local_default().add_header("A", "1");
    const auto missing = home.path() / "missing.json";
    EXPECT_EQ(error_of([&] { builder.from_file(missing); }),
              "Config file not readable: " + missing.string());

    // The parser's own message keeps line and column but not the text it quotes, which may be
    // a header value holding a token.
    const std::string malformed = "{\"SERVER\": \"http://s\",\n \"HEADERS\": {\"Authorization\": "
                                  "\"Token s3cret-token}}";
    std::string error = error_of([&] { builder.from_file(config(malformed)); });
    EXPECT_EQ(error.rfind("[json.exception.parse_error.101] parse error at line 2, column ", 0), 0u)
        << error;
    EXPECT_EQ(error.find("s3cret"), std::string::npos) << error;
    // An empty file is a parse error, not an empty configuration.
    EXPECT_NE(error_of([&] { builder.from_file(config("")); }).find("parse error"),
              std::string::npos);

    // In the raw literal \r\n are JSON escapes, so the control characters appear only after
    // parsing. SERVER and A are valid, yet the bad B must stop them too: the checks below still
    // see the default server and A as "1", not "2". Values therefore have to be checked before the
    // first one is stored.
    error = error_of([&] {
        builder.from_file(config(R"({"SERVER": "http://s", "HEADERS": {"A": "2", "B": "x\r\nC: y"}})"));
    });
    EXPECT_EQ(error, "Request header \"B\" contains a control character");
    EXPECT_EQ(address(builder), "http://127.0.0.1:8080/quon/transfertune");
    EXPECT_EQ(headers(builder), (Headers{{"A", "1"}}));
}

TEST_F(SimpleRpcContextBuilderTest, HeaderFromEnvironment) {
    struct Case {
        const char* value;
        Headers headers;
    };
    // The first colon splits name from value and nothing is trimmed: "Name:a:b" gives "a:b" and
    // "Name: word" keeps its leading space. Text without a colon becomes the value of RPC-Hint,
    // and an empty variable adds no header.
    const Case cases[] = {
        {"Name: word", {{"Name", " word"}}},
        {"Name:a:b", {{"Name", "a:b"}}},
        {":value", {{"", "value"}}},
        {"just a hint", {{"RPC-Hint", "just a hint"}}},
        {"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        environment.set("RPC_HEADER", c.value);
        SimpleRpcContextBuilder builder;
        builder.initialize_local_default().from_header_env("RPC_HEADER");
        EXPECT_EQ(headers(builder), c.headers);
    }
    // Split at the first colon, the value would be " v\nX-Injected: 1", which could add a second
    // header line to a request. The call itself throws, before any build.
    environment.set("RPC_HEADER", "X-A: v\nX-Injected: 1");
    SimpleRpcContextBuilder builder;
    EXPECT_EQ(error_of([&] { builder.from_header_env("RPC_HEADER"); }),
              "Request header \"X-A\" contains a control character");
    EXPECT_EQ(error_of([&] { builder.add_header("X-B", "v\r"); }),
              "Request header \"X-B\" contains a control character");
}

// The sources of build_auto in order: the local default, the file named by VELK_RPC_CONFIG,
// then RPC_HEADER, which wins over a file header of the same name.
TEST_F(SimpleRpcContextBuilderTest, SourcesApplyInOrder) {
    // Each call reads the environment afresh, so the variables can change between calls. The
    // deduced return type is a value, so the result outlives the temporary the chain runs on.
    const auto auto_build = [] {
        return SimpleRpcContextBuilder()
            .initialize_local_default()
            .from_env("VELK_RPC_CONFIG")
            .from_header_env("RPC_HEADER");
    };
    EXPECT_EQ(address(auto_build()), "http://127.0.0.1:8080/quon/transfertune");

    environment.set("VELK_RPC_CONFIG", config(R"({"SERVER": "http://s", "HEADERS": {"H": "file", "F": "1"}})"));
    EXPECT_EQ(address(auto_build()), "http://s/transfertune");
    environment.set("RPC_HEADER", "H:env");
    // H occurs in both sources and takes the later value, while F, found only in the file, is
    // kept.
    EXPECT_EQ(headers(auto_build()), (Headers{{"H", "env"}, {"F", "1"}}));

    // An empty variable counts as unset. Leaving out the local default makes this visible: the
    // error comes from build, not from an attempt to open a file with an empty name.
    environment.set("VELK_RPC_CONFIG", "");
    EXPECT_EQ(error_of([] { SimpleRpcContextBuilder().from_env("VELK_RPC_CONFIG").build(false); }),
              "No server configured");
    // A path that is set but cannot be read fails in from_env already, without a build.
    environment.set("VELK_RPC_CONFIG", home.path() / "missing.json");
    EXPECT_EQ(error_of([] { SimpleRpcContextBuilder().from_env("VELK_RPC_CONFIG"); }),
              "Config file not readable: " + (home.path() / "missing.json").string());
}

TEST_F(SimpleRpcContextBuilderTest, HostedServiceFromToken) {
    SimpleRpcContextBuilder builder;
    builder.initialize_local_default();
    builder.from_quon_config();  // no token: nothing changes
    EXPECT_EQ(address(builder), "http://127.0.0.1:8080/quon/transfertune");
    EXPECT_TRUE(headers(builder).empty());

    environment.set("QUON_ACCESS_TOKEN", "s3cret");
    environment.set("VELK_RPC_HOSTED_ADDRESS", "https://tuning.example");
    // Capture starts before from_quon_config, so the exact comparison also shows that this call
    // prints nothing itself.
    testing::internal::CaptureStderr();
    builder.from_quon_config();
    const auto context = builder.build(true);
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(context->get_remote_address(), "https://tuning.example/quon/transfertune");
    EXPECT_EQ(context->get_auth_headers(), (Headers{{"Authorization", "Token s3cret"}}));
    // Only header names are printed, each followed by ", ", which is why the list ends in ", ]".
    EXPECT_EQ(printed,
              "[INFO] Using RPC target https://tuning.example/quon/transfertune, headers: "
              "[Authorization, ]\n");

    // Without a hosted address there is no server to build for.
    environment.unset("VELK_RPC_HOSTED_ADDRESS");
    EXPECT_EQ(error_of([] { SimpleRpcContextBuilder().from_quon_config().build(false); }),
              "No server configured");
}

TEST_F(SimpleRpcContextBuilderTest, PrintedLine) {
    SimpleRpcContextBuilder builder;
    builder.initialize_local_default();
    // One capture spans both builds; finding a single line proves that build(false) is silent.
    testing::internal::CaptureStderr();
    builder.build(false);
    builder.build(true);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[INFO] Using RPC target http://127.0.0.1:8080/quon/transfertune, headers: []\n");

    // The password contains an "@", so the mask has to reach to the last one before the path.
    // Stopping at the first would print "ss@host:1".
    builder.from_file(config(R"({"SERVER": "https://user:pa@ss@host:1/quon"})"));
    builder.add_header("H", "s3cret");
    testing::internal::CaptureStderr();
    builder.build(true);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[INFO] Using RPC target https://***@host:1/quon/transfertune, headers: [H, ]\n");
}

TEST(MaskedAddress, UserInfoIsHidden) {
    // User info is sought only before the first "/" after the scheme, so an "@" in a path or query
    // stays. The scheme is optional, and a port colon without an "@" masks nothing.
    const std::pair<const char*, const char*> cases[] = {
        {"https://u:p@host/quon", "https://***@host/quon"},
        {"http://u@host:8080", "http://***@host:8080"},
        {"u:p@host/quon", "***@host/quon"},
        {"http://host/quon?mail=a@b", "http://host/quon?mail=a@b"},
        {"http://host/a@b", "http://host/a@b"},
        {"http://127.0.0.1:8080/quon", "http://127.0.0.1:8080/quon"},
        {"", ""},
    };
    for (const auto& [address, masked] : cases) EXPECT_EQ(masked_address(address), masked) << address;
}

}  // namespace
}  // namespace velk::passes::rpc
