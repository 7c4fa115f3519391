#pragma once
// The painting library's logging facade: silent until the program installs a sink.
// Also the one place where programmer errors stop the program.

#include <functional>
#include <string>
#include <string_view>

namespace kestrine::log {

enum class Level { Debug, Info, Warn, Error };

// target is the module path ("kestrine::tessellator"); message is the text alone.
using Sink = std::function<void(Level level, std::string_view target, std::string_view message)>;

// Replaces the sink (an empty function silences logging again). Not thread-safe:
// install it once at start-up, before painting begins.
void set_sink(Sink sink);

void write(Level level, std::string_view target, std::string_view message);
inline void warn(std::string_view target, std::string_view message) {
    write(Level::Warn, target, message);
}

}  // namespace kestrine::log

namespace kestrine {

// A caller broke a contract: print the sentence and abort.
[[noreturn]] void programmer_error(std::string_view message);

}  // namespace kestrine
