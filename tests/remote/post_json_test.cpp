/*
 * Posts JSON through post_json to a scripted test server and checks what comes back and what went
 * out. Each transfer goes through the fixture's post(), which builds a new handle and header list,
 * so a test sets the limits it needs in the environment before calling it. The result's curl code,
 * status, body and error text are then compared, and some tests also read the raw request the
 * server recorded. Failed transfers are expected as results, while a malformed limit setting is
 * expected as an exception.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include <curl/curl.h>

#include "remote/curl_handle.h"
#include "remote/post_json.h"
#include "remote/scoped_environment.h"
#include "remote/temporary_folder.h"
#include "remote/test_http_server.h"

namespace velk::passes::rpc {
namespace {

using test_support::RefusingPort;
using test_support::RemoteTestEnvironment;
using test_support::TemporaryFolder;
using test_support::TestHttpServer;

// The scripted 401 reply does not contain this text, so finding it in the output or the error
// could only mean that the request header leaked there.
const std::string token = "s3cret-token-value";

class PostJsonTest : public testing::Test {
protected:
    // Must stay declared before environment, whose initializer takes this folder's path; members
    // are built in declaration order and destroyed in reverse.
    TemporaryFolder home;
    RemoteTestEnvironment environment{home.path()};

    // One post through a handle of its own, as the tuning request makes them.
    static HttpResult post(const std::string& url, const std::string& payload = "{}",
                           const std::vector<std::string>& lines = {}) {
        // The handle and the header list are locals that outlive the post_json call, which gets
        // bare pointers to both; libcurl does not copy a header list.
        CurlHandle handle = make_curl_handle();
        CurlHeaderList headers;
        for (const auto& line : lines) append_header_line(headers, line);
        return post_json(handle.get(), url, payload, headers.get());
    }
};

std::string lowered(std::string text) {
    // The cast to unsigned char is needed because std::tolower is undefined for a negative char.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Tests both edges of the success range: 200 and 299 give an empty string, 199 and 300 an error.
// 401 has a message of its own, and an empty body still leaves the "body: " label.
TEST(HttpStatusError, Classification) {
    EXPECT_EQ(http_status_error(199, "b"), "HTTP error: 199, body: b");
    EXPECT_EQ(http_status_error(200, "b"), "");
    EXPECT_EQ(http_status_error(299, "b"), "");
    EXPECT_EQ(http_status_error(300, ""), "HTTP error: 300, body: ");
    EXPECT_EQ(http_status_error(401, "{\"detail\": 1}"),
              "[ERROR] RPC optimization query authentication issue: 401, body: {\"detail\": 1}");
}

TEST_F(PostJsonTest, Statuses) {
    struct Case {
        int status;
        std::string body;
        std::string error;
    };
    const Case cases[] = {
        {200, "{}", ""},
        {204, "", ""},
        {299, "ok", ""},
        {300, "many", "HTTP error: 300, body: many"},
        {401, "{\"detail\": \"no\"}",
         "[ERROR] RPC optimization query authentication issue: 401, body: {\"detail\": \"no\"}"},
        {500, "", "HTTP error: 500, body: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        TestHttpServer server(TestHttpServer::reply(c.status, c.body));
        const HttpResult result = post(server.url());
        // Zero even for 500: an error status is still a completed transfer, so it shows in
        // response_code and error alone.
        EXPECT_EQ(result.curl_code, 0);
        EXPECT_EQ(result.response_code, c.status);
        EXPECT_EQ(result.body, c.body);
        EXPECT_EQ(result.error, c.error);
    }
}

TEST_F(PostJsonTest, RequestCarriesBodyAndHeaders) {
    TestHttpServer server(TestHttpServer::reply(200, "{}"));
    // Above 1 MB, where libcurl would otherwise ask for "100 Continue" first.
    const std::string payload = "[" + std::string(1536 * 1024, ' ') + "1]";
    const HttpResult result =
        post(server.url(), payload, {"Content-Type: application/json", "X-Test: yes"});
    EXPECT_EQ(result.error, "");
    ASSERT_EQ(server.requests().size(), 1u);
    const std::string request = server.requests()[0];
    const std::string head = lowered(request.substr(0, request.find("\r\n\r\n")));
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(head.rfind("post /quon/transfertune http/1.1\r\n", 0), 0u) << head;
    EXPECT_NE(head.find("\r\nx-test: yes"), std::string::npos);
    EXPECT_NE(head.find("\r\ncontent-type: application/json"), std::string::npos);
    EXPECT_EQ(head.find("expect:"), std::string::npos);
    // The + 4 skips the blank line; the rest must equal all 1,572,867 bytes of the payload (1 +
    // 1536 * 1024 + 2).
    EXPECT_EQ(request.substr(request.find("\r\n\r\n") + 4), payload);
}

// A curl code of 0 together with status 302 and the body "moved" shows that the redirect itself
// was taken as the final reply.
TEST_F(PostJsonTest, RedirectsAreNotFollowed) {
    TestHttpServer server(
        TestHttpServer::reply(302, "moved", "Location: http://127.0.0.1:1/elsewhere\r\n"), 2);
    const HttpResult result = post(server.url());
    EXPECT_EQ(result.curl_code, 0);
    EXPECT_EQ(result.response_code, 302);
    EXPECT_EQ(result.error, "HTTP error: 302, body: moved");
    EXPECT_EQ(server.requests().size(), 1u);
}

// Every way a transfer can fail ends as a result with libcurl's code and text, never as an
// exception, and with no status unless one arrived.
TEST_F(PostJsonTest, FailedTransfers) {
    {
        SCOPED_TRACE("refused connection");
        RefusingPort port;
        const HttpResult result = post(port.url());
        EXPECT_EQ(result.curl_code, CURLE_COULDNT_CONNECT);
        EXPECT_EQ(result.error, curl_easy_strerror(CURLE_COULDNT_CONNECT));
        EXPECT_EQ(result.response_code, 0);
        EXPECT_EQ(result.body, "");
    }
    {
        SCOPED_TRACE("server that never answers");
        // Set before post() and removed after the checks, so the short limit applies to this case
        // alone.
        environment.set("VELK_RPC_TIMEOUT", "1");
        TestHttpServer server("");
        const HttpResult result = post(server.url());
        EXPECT_EQ(result.curl_code, CURLE_OPERATION_TIMEDOUT);
        EXPECT_EQ(result.error, curl_easy_strerror(CURLE_OPERATION_TIMEDOUT));
        EXPECT_EQ(result.response_code, 0);
        environment.unset("VELK_RPC_TIMEOUT");
    }
    // With a Content-Length the excess is known from the head; without one it shows only as the
    // 5000 bytes arrive. Both must end in the same error.
    for (const bool announced : {true, false}) {
        SCOPED_TRACE(announced ? "oversized reply with its length" : "oversized reply");
        environment.set("VELK_RPC_MAX_REPLY_BYTES", "1000");
        const std::string body(5000, 'x');
        TestHttpServer server(announced ? TestHttpServer::reply(200, body)
                                        : "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body);
        const HttpResult result = post(server.url());
        EXPECT_EQ(result.curl_code, CURLE_FILESIZE_EXCEEDED);
        EXPECT_EQ(result.error, curl_easy_strerror(CURLE_FILESIZE_EXCEEDED));
        // An upper bound, since part of the body may have been kept before the transfer was
        // stopped.
        EXPECT_LE(result.body.size(), 1000u);
    }
    environment.unset("VELK_RPC_MAX_REPLY_BYTES");
    for (const std::string url : {"ftp://127.0.0.1:1/quon", "file:///dev/null",
                                  "gopher://127.0.0.1:1/"}) {
        SCOPED_TRACE(url);
        const HttpResult result = post(url);
        EXPECT_EQ(result.curl_code, CURLE_UNSUPPORTED_PROTOCOL);
        EXPECT_EQ(result.error, curl_easy_strerror(CURLE_UNSUPPORTED_PROTOCOL));
    }
    // A hosted context without its address posts to "/transfertune".
    EXPECT_NE(post("/transfertune").curl_code, 0);
}

TEST_F(PostJsonTest, TokenIsNeverPrinted) {
    TestHttpServer server(TestHttpServer::reply(401, "{\"detail\": \"invalid token\"}"));
    testing::internal::CaptureStdout();
    // Capturing surrounds the post alone and ends before the assertions, so their own messages are
    // not swallowed.
    testing::internal::CaptureStderr();
    const HttpResult result = post(server.url(), "{}", {"Authorization: Token " + token});
    const std::string printed =
        testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_EQ(result.response_code, 401);
    EXPECT_EQ(printed, "");
    EXPECT_EQ(result.error.find(token), std::string::npos);
    ASSERT_EQ(server.requests().size(), 1u);
    // Shows that the token was really sent, without which its absence from the output would prove
    // nothing.
    EXPECT_NE(server.requests()[0].find("Authorization: Token " + token), std::string::npos);
}

// "10s" shows that leading digits are not enough: the whole value has to be a number.
TEST_F(PostJsonTest, LimitSettingsMustBePositiveNumbers) {
    for (const char* value : {"0", "-1", "ten", "10s"}) {
        environment.set("VELK_RPC_CONNECT_TIMEOUT", value);
        // Made outside the try block, so the expected exception has to come from post_json.
        CurlHandle handle = make_curl_handle();
        try {
            post_json(handle.get(), "http://127.0.0.1:1/", "{}", nullptr);
            ADD_FAILURE() << value;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "VELK_RPC_CONNECT_TIMEOUT must be a positive whole number");
        }
    }
}

}  // namespace
}  // namespace velk::passes::rpc
