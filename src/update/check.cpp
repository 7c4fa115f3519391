/*
 * Decides whether a newer release can be offered. check_task downloads the release record, parses
 * it as JSON and hands it to offered_release, which compares the tag with the client's version
 * through parse_version and picks the download addresses out of the asset list with asset_url. A
 * failure on the way leaves the message's release empty, so the receiver gets an UpdateChecked
 * without a release and not an error.
 */
#include "src/update/check.hpp"

#include "src/core/text.hpp"
#include "src/update/download.hpp"

#include <cstdlib>

namespace corvane::update {

using app::AppMessage;

std::optional<Version> parse_version(std::string_view text) {
    text = core::trim(text);
    while (text.starts_with('v')) text.remove_prefix(1);
    Version out{};
    size_t pos = 0;
    for (size_t piece = 0; piece < 3; ++piece) {
        // Any of the three separators ends a piece. "v1.3.0-rc1" gives 1, 3 and 0, and what
        // follows the third piece is never looked at; "1.3-rc1" fails because its third piece is
        // "rc1".
        size_t end = text.find_first_of(".-+", pos);
        std::string_view part = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        if (part.empty()) return std::nullopt;
        uint64_t value = 0;
        for (char c : part) {
            if (c < '0' || c > '9') return std::nullopt;
            uint64_t digit = static_cast<uint64_t>(c - '0');
            // Tested before multiplying, so a number too large for 64 bits is refused and does not
            // wrap round to a small version.
            if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
            value = value * 10 + digit;
        }
        out[piece] = value;
        if (piece < 2) {
            if (end == std::string_view::npos) return std::nullopt;
            pos = end + 1;
        }
    }
    return out;
}

std::optional<std::string> asset_url(const json::Value& assets, std::string_view name) {
    if (!assets.is_array()) return std::nullopt;
    for (const auto& asset : assets) {
        if (!asset.is_object()) continue;
        auto n = asset.find("name");
        if (n == asset.end() || !n->is_string() || n->get<std::string>() != name) continue;
        auto url = asset.find("browser_download_url");
        // The first asset with the name decides: if it has no usable address, later ones with the
        // same name are not tried.
        if (url == asset.end() || !url->is_string()) return std::nullopt;
        return url->get<std::string>();
    }
    return std::nullopt;
}

namespace {

std::string text_of(const json::Value& record, const char* key) {
    auto it = record.find(key);
    return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool flag_of(const json::Value& record, const char* key) {
    auto it = record.find(key);
    return it != record.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

std::optional<ReleaseInfo> offered_release(const json::Value& record) {
    if (!record.is_object() || flag_of(record, "draft") || flag_of(record, "prerelease")) return std::nullopt;
    std::string tag = text_of(record, "tag_name");
    auto version = parse_version(tag);
    // Only the three numbers are compared, so a tag that differs from the client's version just in
    // its suffix is not newer. CLIENT_VERSION itself must parse, as its result is dereferenced
    // directly.
    if (!version || !(*version > *parse_version(CLIENT_VERSION))) return std::nullopt;
    ReleaseInfo info;
    size_t v = 0;
    while (v < tag.size() && tag[v] == 'v') ++v;
    // The suffix stays in the name: "v1.4.0" looks for "corvane-1.4.0-linux-amd64.zip", and the
    // asset must match that exactly.
    info.version = tag.substr(v);
    info.archive_name = "corvane-" + info.version + "-linux-amd64.zip";
    static const json::Value none = json::Value::array();
    auto assets_it = record.find("assets");
    const json::Value& assets = assets_it != record.end() && assets_it->is_array() ? *assets_it : none;
    auto archive = asset_url(assets, info.archive_name);
    if (!archive || !secure_download_url(*archive)) return std::nullopt;
    info.archive_url = std::move(*archive);
    info.page_url = text_of(record, "html_url");
    // A page address that fails the check is only dropped; the offer stands without it, unlike
    // with an archive address.
    if (!is_release_page(info.page_url)) info.page_url.clear();
    info.checksums_url = asset_url(assets, "SHA256SUMS-" + info.version + ".txt");
    // A checksum file anyone on the way could swap checks nothing.
    if (info.checksums_url && !secure_download_url(*info.checksums_url)) return std::nullopt;
    return info;
}

bool is_release_page(std::string_view url) {
    if (url.size() < 9 || url.size() > 2048) return false;
    for (unsigned char c : url) {
        if (c <= 0x20 || c == 0x7f) return false;
    }
    auto origin = http::origin_of(std::string(url));
    // The scheme is checked on the text too: a link opener reads the text.
    return origin && origin->scheme == "https" && !origin->host.empty() &&
           (url.starts_with("https://") || url.starts_with("HTTPS://"));
}

std::string release_check_url() {
    const char* env = std::getenv("CORVANE_UPDATE_URL");
    if (env != nullptr && core::is_valid_utf8(env)) return env;
    return std::string("https://") + RELEASE_HOST + "/api/v1/repos/halvenmoor/corvane-gui/releases/latest";
}

// `url` is taken by value so that the coroutine owns it across its suspensions.
app::TaskWork check_task(std::string url) {
    AppMessage::UpdateChecked checked;
    if (auto transport = updater_transport()) {
        auto body = co_await download(**transport, url, nullptr, http::MAX_ANSWER_BYTES);
        if (body) {
            if (auto record = json::parse(*body)) checked.release = offered_release(*record);
        }
    }
    co_return AppMessage(std::move(checked));
}

}  // namespace corvane::update
