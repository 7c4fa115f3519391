#pragma once
// A newer release found by the update check.

#include <mutex>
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

// How far an update install got, 0 to 1; shared with the install task.
class InstallProgress {
public:
    float get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    void set(float value) {
        std::lock_guard lock(mutex_);
        value_ = value;
    }

private:
    mutable std::mutex mutex_;
    float value_ = 0;
};

}  // namespace corvane::update
