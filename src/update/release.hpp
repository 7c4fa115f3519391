#pragma once
// A newer release found by the update check.

#include <optional>
#include <string>

namespace corvane::update {

struct ReleaseInfo {
    std::string version;                      // tag without its leading "v"s
    std::string archive_name;                 // "corvane-{version}-linux-amd64.zip"
    std::string archive_url;
    std::optional<std::string> checksums_url;  // "SHA256SUMS-{version}.txt", when offered
    std::string page_url;                     // the release's web page

    friend bool operator==(const ReleaseInfo&, const ReleaseInfo&) = default;
};

}  // namespace corvane::update
