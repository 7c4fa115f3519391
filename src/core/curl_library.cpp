/*
 * Loads libcurl at run time, once per process, and hands out a table of its functions. `library`
 * runs `load` under a once-flag, which opens the shared object, fills the table, runs curl's
 * global setup and only then publishes the table through `ready`. The outcome lives in one shared
 * `State`, so a load that fails leaves `ready` null and later calls get the same answer without
 * another try. `load_error` goes through `library` first and so can also be the call that triggers
 * the load.
 */
#include "src/core/curl_library.hpp"

#include "src/core/shared_library.hpp"

#include <atomic>
#include <mutex>

namespace corvane::curl {

namespace {

// The soname of the libcurl 4 ABI, the one the headers describe.
constexpr const char* kSoname = "libcurl.so.4";

// `load` is the one writer, inside the once-flag; readers that came through `library` need no lock
// for `ready` and `error`.
struct State {
    std::once_flag once;
    Library library{};
    const Library* ready = nullptr;
    std::string error;
    // Atomic because `loaded` reads it without passing the once-flag.
    std::atomic<bool> loaded{false};
};

// A function-local static is built on first use, and the language makes that first use work from
// several threads.
State& state() {
    static State s;
    return s;
}

template <class Fn>
bool find(void* handle, const char* name, Fn& out, std::string& error) {
    return core::find_symbol(handle, "libcurl", name, out, error);
}

void load(State& s) {
    // Kept loaded for the life of the process: transfers and handles point into it.
    void* handle = core::open_library(kSoname, s.error);
    if (handle == nullptr) return;
    Library& l = s.library;
    std::string& e = s.error;
    // The single & is deliberate in effect: unlike &&, it runs every lookup even after one has
    // failed, and `ok` is false if any did.
    bool ok = find(handle, "curl_easy_init", l.easy_init, e) & find(handle, "curl_easy_setopt", l.easy_setopt, e) &
              find(handle, "curl_easy_getinfo", l.easy_getinfo, e) & find(handle, "curl_easy_pause", l.easy_pause, e) &
              find(handle, "curl_easy_cleanup", l.easy_cleanup, e) &
              find(handle, "curl_easy_strerror", l.easy_strerror, e) &
              find(handle, "curl_multi_init", l.multi_init, e) &
              find(handle, "curl_multi_add_handle", l.multi_add_handle, e) &
              find(handle, "curl_multi_remove_handle", l.multi_remove_handle, e) &
              find(handle, "curl_multi_perform", l.multi_perform, e) &
              find(handle, "curl_multi_info_read", l.multi_info_read, e) &
              find(handle, "curl_multi_poll", l.multi_poll, e) & find(handle, "curl_multi_wakeup", l.multi_wakeup, e) &
              find(handle, "curl_multi_cleanup", l.multi_cleanup, e) &
              find(handle, "curl_slist_append", l.slist_append, e) &
              find(handle, "curl_slist_free_all", l.slist_free_all, e) & find(handle, "curl_mime_init", l.mime_init, e) &
              find(handle, "curl_mime_free", l.mime_free, e) & find(handle, "curl_mime_addpart", l.mime_addpart, e) &
              find(handle, "curl_mime_name", l.mime_name, e) & find(handle, "curl_mime_filename", l.mime_filename, e) &
              find(handle, "curl_mime_type", l.mime_type, e) & find(handle, "curl_mime_data", l.mime_data, e) &
              find(handle, "curl_mime_data_cb", l.mime_data_cb, e) & find(handle, "curl_url", l.url, e) &
              find(handle, "curl_url_set", l.url_set, e) & find(handle, "curl_url_get", l.url_get, e) &
              find(handle, "curl_url_cleanup", l.url_cleanup, e) & find(handle, "curl_free", l.free, e);
    // A table with gaps stays private, since `ready` is still null.
    if (!ok) return;
    decltype(&::curl_global_init) global_init = nullptr;
    // Looked up apart from the table because nothing but this function calls it.
    if (!find(handle, "curl_global_init", global_init, e)) return;
    if (CURLcode rc = global_init(CURL_GLOBAL_ALL); rc != CURLE_OK) {
        // `easy_strerror` can be used here because the table is already complete.
        s.error = std::string("cannot set up libcurl: ") + l.easy_strerror(rc);
        return;
    }
    s.ready = &s.library;
    s.loaded = true;
}

}  // namespace

const Library* library() {
    State& s = state();
    std::call_once(s.once, [&] { load(s); });
    return s.ready;
}

const std::string& load_error() {
    (void)library();
    return state().error;
}

// Does not start a load, unlike the two functions above.
bool loaded() { return state().loaded.load(); }

}  // namespace corvane::curl
