#pragma once
// Installing a newer release: checksum file and archive downloaded, the digest
// verified before anything changes, the program taken out of the archive and
// swapped in for the running executable's file in one rename.

#include "src/app/task_work.hpp"
#include "src/update/release.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::update {

Error not_in_checksums_error(const ReleaseInfo& release);
Error cannot_write_error(const std::filesystem::path& folder, std::string_view system_error);

// The lower-cased digest the checksum file gives for `name`.
std::optional<std::string> expected_digest(std::string_view sums, std::string_view name);

// Refuses a new program of `size` bytes in `fd` that is empty or no executable of this
// computer's kind (ELF of its word size, byte order and processor).
Status check_program(int fd, size_t size);

// Installs the release over `executable`; the executable's path on success.
rt::Task<Result<std::string>> install_release(ReleaseInfo release, std::shared_ptr<InstallProgress> progress,
                                              std::filesystem::path executable);

// install_release over the running program, answered as UpdateInstalled.
app::TaskWork install_task(ReleaseInfo release, std::shared_ptr<InstallProgress> progress);

}  // namespace corvane::update
