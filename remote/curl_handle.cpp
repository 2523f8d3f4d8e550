/*
 * Makes and frees libcurl's easy handles and header lists, turning a failed call into an
 * exception.
 */
#include "remote/curl_handle.h"

#include <new>
#include <stdexcept>

#include <curl/curl.h>

namespace velk::passes::rpc {

void CurlHandleDeleter::operator()(void* handle) const { curl_easy_cleanup(handle); }

void CurlHeaderListDeleter::operator()(curl_slist* list) const { curl_slist_free_all(list); }

CurlHandle make_curl_handle() {
    CurlHandle handle(curl_easy_init());
    if (!handle) throw std::runtime_error("Could not create an HTTP handle");
    return handle;
}

void append_header_line(CurlHeaderList& list, const std::string& line) {
    // On failure libcurl leaves the list as it was and returns null.
    curl_slist* appended = curl_slist_append(list.get(), line.c_str());
    if (appended == nullptr) throw std::bad_alloc();
    (void)list.release();
    // Released first because appended may be the very list already owned, which reset would
    // otherwise free while keeping its pointer.
    list.reset(appended);
}

}  // namespace velk::passes::rpc
