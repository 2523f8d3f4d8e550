#pragma once

// libcurl easy handles and header lists owned by std::unique_ptr, so every path out of a
// request frees them exactly once. libcurl's own header stays in the .cpp files.

#include <memory>
#include <string>

struct curl_slist;

namespace velk::passes::rpc {

struct CurlHandleDeleter {
    void operator()(void* handle) const;
};
struct CurlHeaderListDeleter {
    void operator()(curl_slist* list) const;
};

using CurlHandle = std::unique_ptr<void, CurlHandleDeleter>;
using CurlHeaderList = std::unique_ptr<curl_slist, CurlHeaderListDeleter>;

// A new easy handle; std::runtime_error when libcurl cannot make one.
CurlHandle make_curl_handle();

// Appends one "Name: value" line; std::bad_alloc when libcurl cannot.
void append_header_line(CurlHeaderList& list, const std::string& line);

}  // namespace velk::passes::rpc
