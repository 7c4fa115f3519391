/*
 * Loads Oniguruma at run time and hands out a table of its functions, so the program can start
 * without the library. The first call to onig_library does the work under call_once, looking up
 * the needed symbols with find; later calls get the same result, whether it worked or not. The
 * table is handed out only when it is complete, and otherwise callers get null and a reason.
 */
#include "gui/highlight/onig_library.hpp"

#include <dlfcn.h>

#include <mutex>

namespace gui::highlight {

namespace {

// Looks up one function and stores it with the type of `out`. Only the first failure is kept in
// `error`.
template <class F>
bool find(void* lib, const char* name, F& out, std::string& error) {
    out = reinterpret_cast<F>(dlsym(lib, name));
    if (!out && error.empty()) error = std::string("the Oniguruma library has no ") + name;
    return out != nullptr;
}

}  // namespace

const OnigLibrary* onig_library(std::string* error) {
    static std::once_flag once;
    static OnigLibrary library{};
    static const OnigLibrary* ready = nullptr;
    static std::string load_error;
    std::call_once(once, [] {
        // Local: nothing it defines is seen by any other lookup in the process.
        void* lib = dlopen("libonig.so.5", RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr) {
            const char* why = dlerror();
            load_error = std::string("code highlighting needs libonig.so.5") + (why ? std::string(": ") + why : "");
            return;
        }
        OnigLibrary& l = library;
        std::string& e = load_error;
        // Joined with & and not &&, so each lookup runs even after one has failed.
        bool ok = find(lib, "onig_initialize", l.initialize, e) & find(lib, "onig_new", l.new_regex, e) &
                  find(lib, "onig_free", l.free, e) & find(lib, "onig_error_code_to_str", l.error_code_to_str, e) &
                  find(lib, "onig_new_match_param", l.new_match_param, e) &
                  find(lib, "onig_initialize_match_param", l.initialize_match_param, e) &
                  find(lib, "onig_set_retry_limit_in_match_of_match_param", l.set_retry_limit_in_match, e) &
                  find(lib, "onig_set_retry_limit_in_search_of_match_param", l.set_retry_limit_in_search, e) &
                  find(lib, "onig_free_match_param", l.free_match_param, e) &
                  find(lib, "onig_region_new", l.region_new, e) & find(lib, "onig_region_free", l.region_free, e) &
                  find(lib, "onig_search_with_param", l.search_with_param, e) &
                  find(lib, "onig_regset_new", l.regset_new, e) & find(lib, "onig_regset_free", l.regset_free, e) &
                  find(lib, "onig_regset_number_of_regex", l.regset_number_of_regex, e) &
                  find(lib, "onig_regset_replace", l.regset_replace, e) &
                  find(lib, "onig_regset_search_with_param", l.regset_search_with_param, e) &
                  find(lib, "onig_regset_get_region", l.regset_get_region, e);
        // These are data symbols, so dlsym gives the address of the variable. OnigDefaultSyntax is
        // itself a pointer, hence the double pointer below.
        void* utf8 = dlsym(lib, "OnigEncodingUTF8");
        void* syntax = dlsym(lib, "OnigDefaultSyntax");
        if (!utf8 || !syntax) {
            if (e.empty()) e = "the Oniguruma library has no UTF-8 encoding or default syntax";
            ok = false;
        }
        // Kept open for the life of the process once it is complete.
        if (!ok) {
            dlclose(lib);
            return;
        }
        l.utf8 = static_cast<OnigEncoding>(utf8);
        l.default_syntax = static_cast<OnigSyntaxType**>(syntax);
        OnigEncoding encodings[] = {l.utf8};
        // Oniguruma has to be initialized with its encodings before use, so this comes before
        // `ready` is set.
        l.initialize(encodings, 1);
        ready = &library;
    });
    // Empty after a successful load.
    if (error) *error = load_error;
    return ready;
}

}  // namespace gui::highlight
