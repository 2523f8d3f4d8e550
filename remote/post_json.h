#pragma once

// The system's only network access: one HTTP POST of a JSON text over a caller's libcurl easy
// handle. It moves bytes and classifies the outcome, and never throws on account of the network
// or the server: a transfer that fails (refused, timed out, reply over the size limit, a scheme
// other than http or https) comes back with libcurl's code and text (post_json_test).
// Certificates and host names are always verified and redirects are never followed.

#include <cstdint>
#include <string>

struct curl_slist;

struct HttpResult {
    // libcurl's result code; 0 when the transfer completed.
    std::int32_t curl_code = 0;
    // The HTTP status, 0 unless a response arrived.
    std::int64_t response_code = 0;
    // Every body byte received, also from a transfer that failed part-way.
    std::string body;
    // Empty, or libcurl's text for a failed transfer, or the text of an unsuccessful status.
    std::string error;
};

// Posts payload to url with the caller's header list (may be null) plus an empty "Expect:",
// under the connect and total timeouts and the reply limit of remote/rpc_settings.h. The
// handle's options stay set afterwards and refer to freed memory: one handle, one call.
HttpResult post_json(void* curl, const std::string& url, const std::string& payload,
                     curl_slist* headers);

// The status classification of a completed transfer: "" for 200 to 299, the authentication
// text for 401, "HTTP error: <status>, body: <body>" otherwise.
std::string http_status_error(std::int64_t status, const std::string& body);
