/*
 * Orders and filters lists in place, and picks an empty chat's suggestions. The pick hashes the
 * local id into a seed, sorts the indices by a key mixed from index and seed, and keeps the front,
 * so the same id and count give the same choice in each frame. Path rules compare component lists
 * instead of raw text, and points are sorted by an integer form of their angle.
 */
#include "src/app/rules/sort_orders.hpp"

#include "src/api/record_helpers.hpp"

#include <bit>
#include <cmath>
#include <numeric>

namespace corvane::app {

bool name_less_ci(std::string_view a, std::string_view b) { return api::cmp_name_ci(a, b) < 0; }

uint64_t suggestion_seed(std::string_view local_id) {
    uint64_t hash = 0x14650fb0739d0383ull;
    // Reading the bytes as unsigned keeps those above 0x7F from being sign-extended into the upper
    // bits of the hash.
    for (unsigned char byte : local_id) {
        hash ^= byte;
        hash *= 0x100000001b3ull;
    }
    return hash;
}

uint64_t suggestion_key(uint64_t index, uint64_t seed) {
    // Both multipliers are odd, so modulo 2^64 no step merges two values: different indices never
    // share a key under one seed.
    return ((index * 0x9e3779b97f4a7c15ull) ^ seed) * 0xbf58476d1ce4e5b9ull;
}

void shuffle_by_seed(std::vector<size_t>& indices, uint64_t seed) {
    std::stable_sort(indices.begin(), indices.end(),
                     [&](size_t a, size_t b) { return suggestion_key(a, seed) < suggestion_key(b, seed); });
}

std::vector<size_t> shown_suggestion_indices(std::string_view local_id, size_t count) {
    std::vector<size_t> indices(count);
    std::iota(indices.begin(), indices.end(), size_t{0});
    shuffle_by_seed(indices, suggestion_seed(local_id));
    if (indices.size() > 3) indices.resize(3);
    return indices;
}

void remove_string(std::vector<std::string>& list, const std::string& text) { remove_str(list, text); }

// `text` must not view into an entry of `list`, because erase_if moves entries while it still
// compares.
void remove_str(std::vector<std::string>& list, std::string_view text) {
    std::erase_if(list, [&](const std::string& entry) { return entry == text; });
}

void retain_ending_with(std::vector<std::string>& list, std::string_view suffix) {
    std::erase_if(list, [&](const std::string& entry) { return !std::string_view(entry).ends_with(suffix); });
}

// "a", "a", "b", "a" becomes "a", "b", "a".
void dedup_strings(std::vector<std::string>& list) { list.erase(std::unique(list.begin(), list.end()), list.end()); }

namespace {

// "/a//b/./c/" gives "/", "a", "b", "c", and "./a" gives ".", "a". The parts are views into `path`
// and must not outlive it.
std::vector<std::string_view> path_components(std::string_view path) {
    std::vector<std::string_view> parts;
    size_t pos = 0;
    if (path.starts_with('/')) {
        parts.push_back("/");
        pos = 1;
    }
    bool first = true;
    while (pos <= path.size()) {
        size_t end = path.find('/', pos);
        if (end == std::string_view::npos) end = path.size();
        std::string_view part = path.substr(pos, end - pos);
        // A "." counts only as the very first component of a relative path.
        bool leading_dot = part == "." && first && parts.empty();
        if (!part.empty() && (part != "." || leading_dot)) parts.push_back(part);
        first = false;
        pos = end + 1;
    }
    return parts;
}

}  // namespace

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
    return path_components(a.native()) == path_components(b.native());
}

void remove_path(std::vector<std::filesystem::path>& paths, const std::filesystem::path& path) {
    std::erase_if(paths, [&](const std::filesystem::path& entry) { return same_path(entry, path); });
}

}  // namespace corvane::app

namespace corvane::ui::seasonal {

namespace {

// Maps a float onto a signed integer whose order is IEEE 754's totalOrder.
int32_t total_order_key(float value) {
    auto bits = std::bit_cast<int32_t>(value);
    // For a negative value the mask is 0x7FFFFFFF, which reverses the order of the magnitudes;
    // otherwise it is 0. So -0.0 becomes -1 and +0.0 stays 0.
    return bits ^ static_cast<int32_t>(static_cast<uint32_t>(bits >> 31) >> 1);
}

}  // namespace

void sort_points_by_angle(std::vector<app::Point>& points, app::Point centre) {
    auto key = [&](const app::Point& p) { return total_order_key(std::atan2(p.y - centre.y, p.x - centre.x)); };
    // Comparing the raw floats would break the sort's ordering rules as soon as one angle is NaN.
    std::stable_sort(points.begin(), points.end(),
                     [&](const app::Point& a, const app::Point& b) { return key(a) < key(b); });
}

}  // namespace corvane::ui::seasonal
