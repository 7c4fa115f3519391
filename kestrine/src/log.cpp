/*
 * Keeps one process-wide sink in a function-local static; write drops messages while it is empty,
 * and programmer_error bypasses it for stderr.
 */
#include "kestrine/src/log.hpp"

#include <cstdio>
#include <cstdlib>

namespace kestrine::log {

namespace {
Sink& current_sink() {
    static Sink sink;
    return sink;
}
}  // namespace

void set_sink(Sink sink) { current_sink() = std::move(sink); }

void write(Level level, std::string_view target, std::string_view message) {
    const Sink& sink = current_sink();
    if (sink) sink(level, target, message);
}

}  // namespace kestrine::log

namespace kestrine {

void programmer_error(std::string_view message) {
    // The precision bounds the print, since a string_view need not end in NUL.
    std::fprintf(stderr, "kestrine: %.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    std::abort();
}

}  // namespace kestrine
