#include "src/ui/code/long_line.hpp"

#include "gui/text.hpp"
#include "kestrine/src/text/fonts.hpp"
#include "kestrine/src/text/galley_cache.hpp"
#include "kestrine/src/text/text_layout.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace corvane::ui::code {

namespace text = kestrine::text;

namespace {

// Past a stretch's aim, how far a cut is looked for before any grapheme boundary will do.
constexpr size_t kSearchBytes = 256;
// Galleys of stretches not used by this many calls are let go.
constexpr uint64_t kKeepCalls = 2;

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_right_to_left(char32_t c) {
    const auto bidi = utf8proc_get_property(static_cast<utf8proc_int32_t>(c))->bidi_class;
    return bidi == UTF8PROC_BIDI_CLASS_R || bidi == UTF8PROC_BIDI_CLASS_AL || bidi == UTF8PROC_BIDI_CLASS_RLE ||
           bidi == UTF8PROC_BIDI_CLASS_RLO || bidi == UTF8PROC_BIDI_CLASS_RLI;
}

// Takes no room of its own: marks, joiners, variation selectors and other format characters.
bool is_zero_width(char32_t c) {
    const auto category = utf8proc_get_property(static_cast<utf8proc_int32_t>(c))->category;
    return category == UTF8PROC_CATEGORY_MN || category == UTF8PROC_CATEGORY_ME || category == UTF8PROC_CATEGORY_CF;
}

char32_t char_before(std::string_view s, size_t pos) {
    size_t b = pos - 1;
    while (b > 0 && (static_cast<unsigned char>(s[b]) & 0xC0) == 0x80) --b;
    return gui::next_code_point(s, b);
}

// Whether text cut at `pos` (a character's start) shapes as it does whole: both sides are
// separate graphemes, and the shaper sees no right-to-left run or joining there.
bool clean_cut(std::string_view s, size_t pos) {
    size_t at = pos;
    const char32_t after = gui::next_code_point(s, at);
    const char32_t before = char_before(s, pos);
    if (is_zero_width(after) || is_zero_width(before) || is_right_to_left(before) || is_right_to_left(after)) return false;
    const auto category = utf8proc_get_property(static_cast<utf8proc_int32_t>(after))->category;
    if (category == UTF8PROC_CATEGORY_MC) return false;
    return utf8proc_grapheme_break(static_cast<utf8proc_int32_t>(before), static_cast<utf8proc_int32_t>(after));
}

bool char_start(std::string_view s, size_t pos) {
    return pos == 0 || pos >= s.size() || (static_cast<unsigned char>(s[pos]) & 0xC0) != 0x80;
}

// The first place at or after `aim` to end a stretch: a word's start after a space (the
// shaper takes words apart there too), else a clean cut, else a character's start.
size_t cut_after(std::string_view s, size_t aim) {
    if (aim >= s.size()) return s.size();
    const size_t limit = std::min(s.size(), aim + kSearchBytes);
    for (size_t pos = std::max<size_t>(aim, 2); pos < limit; ++pos) {
        if (s[pos - 1] == ' ' && is_ascii_letter(s[pos]) && is_ascii_letter(s[pos - 2])) return pos;
    }
    for (size_t pos = aim; pos < limit; ++pos) {
        if (char_start(s, pos) && clean_cut(s, pos)) return pos;
    }
    size_t pos = limit;
    while (pos < s.size() && !char_start(s, pos)) ++pos;
    return pos;
}

}  // namespace

bool has_long_line(std::string_view code) {
    size_t pos = 0;
    while (pos < code.size()) {
        const void* nl = std::memchr(code.data() + pos, '\n', code.size() - pos);
        const size_t end = nl ? static_cast<size_t>(static_cast<const char*>(nl) - code.data()) : code.size();
        if (end - pos > LONG_LINE_BYTES) return true;
        pos = end + 1;
    }
    return false;
}

UnwrappedLine::UnwrappedLine(std::shared_ptr<const text::TextLayoutRequest> source, size_t begin, size_t end,
                             size_t stretch_bytes)
    : source_(std::move(source)), begin_(begin), end_(end) {
    const std::string_view line = std::string_view(source_->text).substr(begin_, end_ - begin_);
    cuts_.push_back(0);
    while (cuts_.back() < line.size()) {
        const size_t at = cuts_.back();
        cuts_.push_back(std::max(cut_after(line, at + std::max<size_t>(stretch_bytes, 1)), at + 1));
    }
    if (cuts_.size() == 1) cuts_.push_back(0);
    stretches_.resize(cuts_.size() - 1);
}

namespace {
// The pen's advance over a galley's glyphs, physical pixels, summed as the layout moves its pen.
double advance_sum(const text::Galley& galley, float pixels_per_point) {
    double sum = 0;
    for (const text::RowPlacement& placed : galley.rows)
        if (placed.row)
            for (const text::PlacedGlyph& g : placed.row->glyphs) sum += static_cast<double>(g.advance) * pixels_per_point;
    return sum;
}
}  // namespace

// A character's advance in physical pixels, as the layout gives it alone (a face loaded for it
// on the way); marks and joiners take none.
double UnwrappedLine::advance_of(text::FontSystem& fonts, float pixels_per_point, char32_t c) {
    auto measure = [&]() {
        if (is_zero_width(c)) return 0.0;
        auto request = std::make_shared<text::TextLayoutRequest>();
        std::string ch;
        gui::append_utf8(ch, c);
        text::TextSpanFormat format;
        for (const text::TextSpan& span : source_->spans) {
            format = span.format;
            if (span.text_range.end > begin_) break;
        }
        request->append(ch, 0, format);
        return advance_sum(text::text_layout::layout(fonts, std::move(request), pixels_per_point), pixels_per_point);
    };
    if (c < 128) {
        if (!ascii_known_[c]) {
            ascii_[c] = measure();
            ascii_known_[c] = true;
        }
        return ascii_[c];
    }
    auto it = std::lower_bound(other_.begin(), other_.end(), c, [](const auto& e, char32_t v) { return e.first < v; });
    if (it != other_.end() && it->first == c) return it->second;
    const double advance = measure();
    other_.insert(it, {c, advance});
    return advance;
}

void UnwrappedLine::prepare(text::FontSystem& fonts, float pixels_per_point) {
    const uint64_t atlas = fonts.scale_view(pixels_per_point).instance;
    if (atlas != atlas_) {
        for (Stretch& s : stretches_) s.galley.reset();
        atlas_ = atlas;
    }
    if (scale_ == pixels_per_point) return;
    // A new scale: every width is estimated again, at the advances' scale.
    scale_ = pixels_per_point;
    std::fill(std::begin(ascii_known_), std::end(ascii_known_), false);
    other_.clear();
    const std::string_view line = std::string_view(source_->text).substr(begin_, end_ - begin_);
    for (size_t i = 0; i < stretches_.size(); ++i) {
        Stretch& s = stretches_[i];
        s = Stretch{};
        for (size_t pos = cuts_[i]; pos < cuts_[i + 1];)
            s.estimate += advance_of(fonts, pixels_per_point, gui::next_code_point(line, pos));
    }
    starts_.assign(stretches_.size() + 1, 0.0);
    sum_from(0);
}

void UnwrappedLine::sum_from(size_t i) {
    for (size_t k = i; k < stretches_.size(); ++k) starts_[k + 1] = starts_[k] + stretches_[k].width();
}

double UnwrappedLine::width(text::FontSystem& fonts, float pixels_per_point) {
    prepare(fonts, pixels_per_point);
    return starts_.back();
}

std::vector<UnwrappedLine::Piece> UnwrappedLine::pieces_between(text::FontSystem& fonts, float pixels_per_point,
                                                                double x0, double x1) {
    prepare(fonts, pixels_per_point);
    ++calls_;
    std::vector<Piece> out;
    // The first stretch that ends after x0.
    size_t i = static_cast<size_t>(std::upper_bound(starts_.begin() + 1, starts_.end(), x0) - (starts_.begin() + 1));
    i = std::min(i, stretches_.size() - 1);
    for (; i < stretches_.size() && (out.empty() || starts_[i] < x1); ++i) {
        Stretch& s = stretches_[i];
        const double pen = starts_[i];
        const float fraction = static_cast<float>(pen - std::floor(pen));
        if (!s.galley || s.galley_pen != fraction) {
            auto request = std::make_shared<const text::TextLayoutRequest>(
                text::text_layout::request_between(*source_, begin_ + cuts_[i], begin_ + cuts_[i + 1]));
            s.galley = std::make_shared<const text::Galley>(
                text::text_layout::layout_continued(fonts, std::move(request), fraction, pixels_per_point));
            s.galley_pen = fraction;
            laid_out_ += cuts_[i + 1] - cuts_[i];
            const double measured = advance_sum(*s.galley, pixels_per_point);
            if (!s.measured || *s.measured != measured) {
                s.measured = measured;
                sum_from(i);
            }
        }
        s.used = calls_;
        out.push_back({cuts_[i], cuts_[i + 1], pen, s.galley});
    }
    for (Stretch& s : stretches_)
        if (s.galley && s.used + kKeepCalls <= calls_) s.galley.reset();
    return out;
}

}  // namespace corvane::ui::code
