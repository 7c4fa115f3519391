/*
 * Finds or makes the galley for a text request at a given scale. The free functions pick the cache
 * of that scale, mark it used and pass on to its layout method, which hashes the request and
 * returns the stored galley on a hit. On a miss, a text with several paragraphs is split at its
 * newlines, each paragraph is cached as an entry of its own, and the results are joined. Entries
 * carry the generation in which they were last used, which decides what evict_stale drops.
 */
#include "kestrine/src/text/galley_cache.hpp"

#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>

#include "kestrine/src/text/fonts.hpp"
#include "kestrine/src/text/request_hasher.hpp"
#include "kestrine/src/text/text_layout.hpp"

namespace kestrine::text {

namespace {

void hash_format(RequestHasher& h, const TextSpanFormat& f) {
    h.f32(f.font.size);
    h.u32(static_cast<uint32_t>(f.font.family.tag()));
    h.bytes(f.font.family.text());
    h.f32(f.letter_spacing);
    // Writing the flag before the optional value, and the count before the variations, keeps
    // formats with and without them from feeding the same sequence of fields.
    h.boolean(f.line_height_override.has_value());
    if (f.line_height_override) h.f32(*f.line_height_override);
    auto colour = [&](Color c) { h.u32(std::bit_cast<uint32_t>(c)); };
    colour(f.colour);
    colour(f.background_colour);
    h.f32(f.background_margin);
    h.u64(f.font_variations.size());
    for (const auto& [tag, value] : f.font_variations) {
        h.u32(tag);
        h.f32(value);
    }
    h.boolean(f.slanted);
    h.f32(f.underline.width);
    colour(f.underline.colour);
    h.f32(f.strike_line.width);
    colour(f.strike_line.colour);
    h.u32(static_cast<uint32_t>(f.vertical_align));
}

// The request for the paragraph text[start..end).
TextLayoutRequest paragraph_request(const TextLayoutRequest& request, size_t start, size_t end, size_t& first_span) {
    TextLayoutRequest p;
    p.text = request.text.substr(start, end - start);
    for (size_t i = first_span; i < request.spans.size(); ++i) {
        const TextSpan& span = request.spans[i];
        // Spans must be in ascending order and paragraphs requested from front to back: first_span
        // moves past spans that ended earlier, so later calls do not scan them again.
        if (span.text_range.end <= start) {
            ++first_span;
            continue;
        }
        // A span that starts exactly at end is still copied, clipped to an empty range.
        if (span.text_range.start > end) break;
        TextSpan copy;
        // Ranges become relative to the paragraph. For "ab\ncd" with one span 0..5, the second
        // paragraph has start 3 and end 5, so its copy covers 0..2.
        copy.text_range.start = span.text_range.start >= start ? span.text_range.start - start : 0;
        size_t clipped_end = std::min(span.text_range.end, end);
        copy.text_range.end = clipped_end > start ? clipped_end - start : 0;
        copy.format = span.format;
        // The gap comes before the span's first character, so a span continued from an earlier
        // paragraph must not repeat it.
        copy.leading_gap = span.text_range.start >= start ? span.leading_gap : 0.0f;
        p.spans.push_back(std::move(copy));
    }
    p.wrap = request.wrap;
    p.wrap.row_limit = std::numeric_limits<size_t>::max();
    p.min_first_row_height = start == 0 ? request.min_first_row_height : 0.0f;
    p.split_on_newline = request.split_on_newline;
    p.row_align = request.row_align;
    p.justify_rows = request.justify_rows;
    p.round_to_ui_grid = request.round_to_ui_grid;
    p.align_trailing_space = request.align_trailing_space;
    return p;
}

}  // namespace

// Lookups compare nothing but this value, so a new request field that affects the layout has to be
// hashed here as well.
uint64_t hash_layout_request(const TextLayoutRequest& r, float pixels_per_point) {
    RequestHasher h;
    h.bytes(r.text);
    h.u64(r.spans.size());
    for (const TextSpan& span : r.spans) {
        h.f32(span.leading_gap);
        h.u64(span.text_range.start);
        h.u64(span.text_range.end);
        hash_format(h, span.format);
    }
    h.f32(r.wrap.width_limit);
    h.u64(r.wrap.row_limit);
    h.boolean(r.wrap.break_at_any_char);
    h.u32(r.wrap.elision_char ? static_cast<uint32_t>(*r.wrap.elision_char) : 0xFFFFFFFFu);
    h.f32(r.min_first_row_height);
    h.boolean(r.split_on_newline);
    h.u32(static_cast<uint32_t>(r.row_align));
    h.boolean(r.justify_rows);
    h.boolean(r.round_to_ui_grid);
    h.boolean(r.align_trailing_space);
    h.f32(pixels_per_point);
    return h.finish();
}

std::pair<uint64_t, std::shared_ptr<const Galley>> GalleyCache::layout(FontSystem& fonts, TextLayoutRequest request,
                                                                       bool split_paragraphs, float pixels_per_point,
                                                                       const Galley* earlier) {
    // Rounding comes before hashing so that nearly equal widths share an entry: 200.3 and 200.4
    // both become 200. An infinite limit stays as it is.
    if (std::isfinite(request.wrap.width_limit)) request.wrap.width_limit = std::round(request.wrap.width_limit);
    const uint64_t hash = hash_layout_request(request, pixels_per_point);

    if (auto it = entries.find(hash); it != entries.end()) {
        touch(hash);
        return {hash, it->second.galley};
    }

    entries.reserve(entries.size() + 1);
    auto shared = std::make_shared<const TextLayoutRequest>(std::move(request));
    const std::string& text = shared->text;
    // A row limit counts rows across the whole text, which separate paragraphs could not respect,
    // so only unlimited requests are split.
    const bool split = split_paragraphs && shared->split_on_newline &&
                       shared->wrap.row_limit == std::numeric_limits<size_t>::max() &&
                       text.find('\n') != std::string::npos;

    if (split) {
        auto children = std::make_shared<std::vector<uint64_t>>();
        std::vector<std::shared_ptr<const Galley>> galleys;
        size_t start = 0;
        size_t first_span = 0;
        while (true) {
            size_t end = text.find('\n', start);
            // A final newline stays with the last paragraph instead of opening an empty one:
            // "a\nb\n" splits into "a" and "b\n".
            if (end == std::string::npos || end + 1 == text.size()) end = text.size();
            // Splitting is off for the paragraphs, so the recursion is one level deep. Paragraphs
            // already cached are hits, so after an edit only the changed ones are laid out.
            auto [child_hash, child] =
                layout(fonts, paragraph_request(*shared, start, end, first_span), false, pixels_per_point);
            children->push_back(child_hash);
            galleys.push_back(std::move(child));
            start = end + 1;
            if (start >= text.size()) break;
        }
        auto joined = std::make_shared<Galley>(Galley::concat(shared, galleys, pixels_per_point));
        // Stored only after the recursive calls, which insert into the same map. The child hashes
        // let a later hit keep the paragraphs alive too.
        entries[hash] = CachedGalley{joined, std::move(children), generation};
        return {hash, joined};
    }

    std::shared_ptr<Galley> galley;
    if (earlier) {
        // An empty result means the earlier galley could not be continued, and the whole text is
        // laid out below.
        if (auto continued = text_layout::layout_after(fonts, *earlier, shared, pixels_per_point)) {
            galley = std::make_shared<Galley>(std::move(*continued));
        }
    }
    if (!galley) galley = std::make_shared<Galley>(text_layout::layout(fonts, shared, pixels_per_point));
    entries[hash] = CachedGalley{galley, nullptr, generation};
    return {hash, galley};
}

uint64_t GalleyCache::next_instance() {
    static std::atomic<uint64_t> last{0};
    // Numbers start at 1, and the atomic increment keeps them distinct across threads.
    return ++last;
}

bool GalleyCache::touch(uint64_t key) {
    auto it = entries.find(key);
    if (it == entries.end()) return false;
    it->second.last_used = generation;
    // Without this, a joined galley that keeps being hit would lose its paragraphs at the next
    // eviction, and an edit would lay out all of them again. One level is enough because
    // paragraphs have no children.
    if (it->second.children) {
        for (uint64_t child : *it->second.children) {
            if (auto c = entries.find(child); c != entries.end()) c->second.last_used = generation;
        }
    }
    return true;
}

void GalleyCache::evict_stale() {
    for (auto it = entries.begin(); it != entries.end();) {
        // The sweep must run before the increment, or every entry would look stale. One used in
        // generation 5 survives the sweep that ends 5 and goes in the one that ends 6 unless used
        // again.
        it = it->second.last_used != generation ? entries.erase(it) : std::next(it);
    }
    ++generation;
}

std::shared_ptr<const Galley> layout_galley(FontSystem& fonts, TextLayoutRequest request, float pixels_per_point) {
    return layout_galley_keyed(fonts, std::move(request), pixels_per_point).second;
}

std::pair<uint64_t, std::shared_ptr<const Galley>> layout_galley_keyed(FontSystem& fonts, TextLayoutRequest request,
                                                                       float pixels_per_point) {
    GalleyCache& cache = fonts.scale_view(pixels_per_point);
    cache.used = 1;
    return cache.layout(fonts, std::move(request), true, pixels_per_point);
}

bool touch_galley(FontSystem& fonts, uint64_t key, float pixels_per_point) {
    GalleyCache& cache = fonts.scale_view(pixels_per_point);
    // The cache counts as used even if the key turns out to be gone.
    cache.used = 1;
    return cache.touch(key);
}

}  // namespace kestrine::text
