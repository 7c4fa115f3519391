#pragma once
// Temporary files of the desktop services (speech, dictation, previews, pasted
// images) live in a folder only this user can enter, and are written without
// following links, so another local user can neither read nor redirect them.

#include "src/core/error.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace corvane::app {

// The system temporary folder: TMPDIR when set and not empty, else /tmp.
std::filesystem::path system_temp_dir();

// "corvane-<uid>" in the system temporary folder, created with mode 0700 when
// missing. An existing one must be a real folder of this user that nobody else
// may enter; anything else is refused.
Result<std::filesystem::path> private_temp_dir();

// Writes the bytes to a file of that folder's kind: mode 0600, never through a
// link. `exclusive` refuses an existing file; otherwise it is truncated.
Status write_private_file(const std::filesystem::path& path, std::string_view bytes, bool exclusive);

}  // namespace corvane::app
