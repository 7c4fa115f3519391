#include "src/app/rules/sort_orders.hpp"

#include "src/core/text.hpp"

#include <bit>
#include <cmath>
#include <numeric>

namespace corvane::app {

bool name_less_ci(std::string_view a, std::string_view b) {
    // std::string compares as unsigned bytes through char_traits<char>.
    return core::to_lower_full(a) < core::to_lower_full(b);
}

uint64_t suggestion_seed(std::string_view local_id) {
    uint64_t hash = 0x14650fb0739d0383ull;
    for (unsigned char byte : local_id) {
        hash ^= byte;
        hash *= 0x100000001b3ull;
    }
    return hash;
}

uint64_t suggestion_key(uint64_t index, uint64_t seed) {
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

void remove_string(std::vector<std::string>& list, const std::string& text) {
    std::erase_if(list, [&](const std::string& entry) { return entry == text; });
}

}  // namespace corvane::app

namespace corvane::ui::seasonal {

namespace {

// Maps a float onto a signed integer whose order is IEEE 754's totalOrder.
int32_t total_order_key(float value) {
    auto bits = std::bit_cast<int32_t>(value);
    return bits ^ static_cast<int32_t>(static_cast<uint32_t>(bits >> 31) >> 1);
}

}  // namespace

void sort_points_by_angle(std::vector<app::Point>& points, app::Point centre) {
    auto key = [&](const app::Point& p) { return total_order_key(std::atan2(p.y - centre.y, p.x - centre.x)); };
    std::stable_sort(points.begin(), points.end(),
                     [&](const app::Point& a, const app::Point& b) { return key(a) < key(b); });
}

}  // namespace corvane::ui::seasonal
