#include "remote/post_json.h"

#include <cctype>
#include <new>

#include <curl/curl.h>

#include "remote/curl_handle.h"
#include "remote/rpc_settings.h"

namespace {

using velk::passes::rpc::CurlHeaderList;

struct ReplyBuffer {
    std::string received;
    std::size_t limit = 0;
    bool over_limit = false;
    bool out_of_memory = false;
};

// A short write makes libcurl abort the transfer: the reply is over the limit, or memory ran
// out (the exception cannot cross libcurl, so it is raised again after the transfer).
std::size_t collect_response_body(char* data, std::size_t size, std::size_t count, void* user) {
    const std::size_t bytes = size * count;
    if (user == nullptr) return bytes;  // a handle used again after its call: discarded
    auto& reply = *static_cast<ReplyBuffer*>(user);
    if (bytes > reply.limit - reply.received.size()) {
        reply.over_limit = true;
        return 0;
    }
    try {
        reply.received.append(data, bytes);
    } catch (const std::bad_alloc&) {
        reply.out_of_memory = true;
        return 0;
    }
    return bytes;
}

bool names_expect(const char* line) {
    constexpr const char name[] = "expect:";
    for (std::size_t i = 0; i + 1 < sizeof(name); ++i) {
        if (line[i] == '\0' || std::tolower(static_cast<unsigned char>(line[i])) != name[i]) {
            return false;
        }
    }
    return true;
}

// The caller's lines plus an empty "Expect:": without it libcurl waits up to a second for a
// "100 Continue" before sending a body above 1 MB.
CurlHeaderList request_headers(curl_slist* headers) {
    CurlHeaderList list;
    bool has_expect = false;
    for (curl_slist* line = headers; line != nullptr; line = line->next) {
        velk::passes::rpc::append_header_line(list, line->data);
        has_expect = has_expect || names_expect(line->data);
    }
    if (!has_expect) velk::passes::rpc::append_header_line(list, "Expect:");
    return list;
}

}  // namespace

std::string http_status_error(std::int64_t status, const std::string& body) {
    if (status == 401) {
        return "[ERROR] RPC optimization query authentication issue: 401, body: " + body;
    }
    if (status >= 200 && status <= 299) return "";
    return "HTTP error: " + std::to_string(status) + ", body: " + body;
}

HttpResult post_json(void* curl, const std::string& url, const std::string& payload,
                     curl_slist* headers) {
    namespace rpc = velk::passes::rpc;
    ReplyBuffer reply;
    reply.limit = static_cast<std::size_t>(rpc::reply_limit_bytes());
    const CurlHeaderList request = request_headers(headers);

    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect_response_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, payload.c_str());
    // The whole text is sent, also past a NUL byte.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size()));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, request.get());
    // The module holds the interpreter lock while it waits: every wait is bounded.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(rpc::connect_timeout_seconds()));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(rpc::transfer_timeout_seconds()));
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(reply.limit));
    // Only the web schemes, verified, and never elsewhere than the address given: requests
    // carry access tokens.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);

    HttpResult result;
    CURLcode code = curl_easy_perform(curl);
    // Nothing refers to the reply buffer after the transfer.
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    if (reply.out_of_memory) throw std::bad_alloc();
    if (reply.over_limit) code = CURLE_FILESIZE_EXCEEDED;
    result.curl_code = static_cast<std::int32_t>(code);
    result.body = std::move(reply.received);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    result.response_code = status;
    if (code != CURLE_OK) {
        result.error = curl_easy_strerror(code);
        return result;
    }
    result.error = http_status_error(result.response_code, result.body);
    return result;
}
