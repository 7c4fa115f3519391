#pragma once
// The update check: the release server's latest release, offered when it is
// newer than this client and has this platform's archive.

#include "src/app/task_work.hpp"
#include "src/core/json.hpp"
#include "src/update/release.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::update {

using Version = std::array<uint64_t, 3>;

// "v1.3.0-rc1" -> (1, 3, 0); fewer than three numeric pieces -> nothing.
std::optional<Version> parse_version(std::string_view text);

// The download address of the asset with that name.
std::optional<std::string> asset_url(const json::Value& assets, std::string_view name);

// The release a record offers: newer than this client, no draft or pre-release,
// with this platform's archive, and secure download addresses.
std::optional<ReleaseInfo> offered_release(const json::Value& record);

// An address the release page may be opened at: https, with a host, and nothing a link
// opener could read otherwise (no blanks or control characters).
bool is_release_page(std::string_view url);

// CORVANE_UPDATE_URL when set and valid text, else the release server's address.
std::string release_check_url();

// Fetches the record and answers UpdateChecked; every failure means no update.
app::TaskWork check_task(std::string url = release_check_url());

}  // namespace corvane::update
