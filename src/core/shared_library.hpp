#pragma once
// Libraries opened on first use rather than at program start: what they and their
// chains cost to map and relocate then stays out of the start-up.

#include <dlfcn.h>

#include <string>

namespace corvane::core {

// Looks up `name` in an opened library (and the libraries it depends on) as the
// function type of `out`; on failure leaves `out` alone and, when `error` is still
// empty, says which library lacks what.
template <class Fn>
bool find_symbol(void* handle, const char* library, const char* name, Fn& out, std::string& error) {
    void* symbol = dlsym(handle, name);
    if (symbol == nullptr) {
        if (error.empty()) error = std::string(library) + " lacks " + name;
        return false;
    }
    out = reinterpret_cast<Fn>(symbol);
    return true;
}

// Opens a library for the rest of the process's life; null with the reason in `error`.
inline void* open_library(const char* soname, std::string& error) {
    void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        error = std::string("cannot load ") + soname + ": " + (why ? why : "unknown error");
    }
    return handle;
}

}  // namespace corvane::core
