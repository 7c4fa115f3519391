#pragma once
// libcurl, loaded when the first request needs it instead of at program start: the library
// and its chain (TLS, Kerberos, LDAP, SSH, IDN, HTTP/2 ...) take tens of milliseconds to map
// and relocate, which would otherwise come before the first frame. Types and constants come
// from curl's own header; the functions are looked up in the loaded library.

#include <curl/curl.h>

#include <string>

namespace corvane::curl {

// The functions the client uses, with curl's own signatures.
struct Library {
    decltype(&::curl_easy_init) easy_init;
    decltype(&::curl_easy_setopt) easy_setopt;
    decltype(&::curl_easy_getinfo) easy_getinfo;
    decltype(&::curl_easy_pause) easy_pause;
    decltype(&::curl_easy_cleanup) easy_cleanup;
    decltype(&::curl_easy_strerror) easy_strerror;
    decltype(&::curl_multi_init) multi_init;
    decltype(&::curl_multi_add_handle) multi_add_handle;
    decltype(&::curl_multi_remove_handle) multi_remove_handle;
    decltype(&::curl_multi_perform) multi_perform;
    decltype(&::curl_multi_info_read) multi_info_read;
    decltype(&::curl_multi_poll) multi_poll;
    decltype(&::curl_multi_wakeup) multi_wakeup;
    decltype(&::curl_multi_cleanup) multi_cleanup;
    decltype(&::curl_slist_append) slist_append;
    decltype(&::curl_slist_free_all) slist_free_all;
    decltype(&::curl_mime_init) mime_init;
    decltype(&::curl_mime_free) mime_free;
    decltype(&::curl_mime_addpart) mime_addpart;
    decltype(&::curl_mime_name) mime_name;
    decltype(&::curl_mime_filename) mime_filename;
    decltype(&::curl_mime_type) mime_type;
    decltype(&::curl_mime_data) mime_data;
    decltype(&::curl_mime_data_cb) mime_data_cb;
    decltype(&::curl_url) url;
    decltype(&::curl_url_set) url_set;
    decltype(&::curl_url_get) url_get;
    decltype(&::curl_url_cleanup) url_cleanup;
    decltype(&::curl_free) free;
};

// The library, loaded and globally initialised by the first call (from any thread; later
// callers wait for it). Null when it cannot be loaded; `load_error` then says why.
const Library* library();
const std::string& load_error();
// Whether the library has been loaded in this process by `library` (tests).
bool loaded();

}  // namespace corvane::curl
