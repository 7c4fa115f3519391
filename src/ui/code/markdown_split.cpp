#include "src/ui/code/markdown_split.hpp"

#include "src/app/app.hpp"
#include "src/core/text.hpp"
#include "src/ui/code/code_block.hpp"

#include "gui/markdown/viewer.hpp"
#include "gui/text_selection.hpp"
#include "kestrine/src/text/fonts.hpp"

#include <bit>
#include <cstdint>
#include <functional>
#include <optional>

namespace corvane::ui::code {

namespace {

struct Fence {
    char ch = '`';
    size_t count = 0;
    std::string language;
};

// Leading white space removed; ASCII is skipped byte by byte and only a line that goes on
// with a non-ASCII byte is decoded. The split runs over every line of a reply every frame.
std::string_view quick_trim_start(std::string_view line) {
    size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r' || line[i] == '\f' || line[i] == '\v'))
        ++i;
    if (i < line.size() && static_cast<unsigned char>(line[i]) >= 0x80) return core::trim_start(line);
    return line.substr(i);
}

// The opening fence a line makes, if any.
std::optional<Fence> opening_fence(std::string_view line) {
    std::string_view body = line;
    if (!body.empty() && body.back() == '\n') body.remove_suffix(1);
    std::string_view t = quick_trim_start(body);
    const size_t indent = body.size() - t.size();
    if (t.empty() || (t[0] != '`' && t[0] != '~') || indent >= 4) return std::nullopt;
    Fence f;
    f.ch = t[0];
    while (f.count < t.size() && t[f.count] == f.ch) ++f.count;
    if (f.count < 3) return std::nullopt;
    std::string_view info = core::trim(t.substr(f.count));
    if (f.ch == '`' && info.find('`') != std::string_view::npos) return std::nullopt;
    // The first word, up to any white space.
    size_t pos = 0, end = 0;
    while (pos < info.size()) {
        auto c = core::decode_utf8(info, pos);
        if (c && core::is_white_space(*c)) break;
        end = pos;
    }
    f.language = core::to_lower_full(info.substr(0, end));
    return f;
}

bool closes(std::string_view line, const Fence& f) {
    std::string_view t = quick_trim_start(line);
    if (t.empty() || t[0] != f.ch) return false;
    size_t n = 0;
    while (n < t.size() && t[n] == f.ch) ++n;
    return n >= f.count && core::trim(t.substr(n)).empty();
}

size_t count_occurrences_before(std::string_view text, std::string_view needle, size_t limit) {
    if (needle.empty()) return 0;
    size_t n = 0;
    for (size_t pos = text.find(needle); pos != std::string_view::npos && pos < limit;
         pos = text.find(needle, pos + needle.size()))
        ++n;
    return n;
}

}  // namespace

std::vector<Segment> split_segments(std::string_view text) {
    std::vector<Segment> out;
    size_t md_start = 0;  // start of the current Markdown run
    size_t pos = 0;
    auto close_markdown = [&](size_t end) {
        if (end > md_start) out.push_back({Segment::Kind::Markdown, text.substr(md_start, end - md_start), md_start, {}});
    };
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
        auto fence = opening_fence(text.substr(pos, end - pos));
        if (!fence) {
            pos = end;
            continue;
        }
        close_markdown(pos);
        const size_t code_start = end;
        size_t code_end = text.size();
        size_t after = text.size();
        size_t line = end;
        while (line < text.size()) {
            size_t lnl = text.find('\n', line);
            size_t lend = lnl == std::string_view::npos ? text.size() : lnl + 1;
            if (closes(text.substr(line, lend - line), *fence)) {
                code_end = line;
                after = lend;
                break;
            }
            line = lend;
        }
        std::string_view code = text.substr(code_start, code_end - code_start);
        if (!code.empty() && code.back() == '\n') code.remove_suffix(1);
        out.push_back({Segment::Kind::Code, code, code_start, std::move(fence->language)});
        pos = after;
        md_start = after;
    }
    close_markdown(text.size());
    return out;
}

namespace {
auto run_salt(std::string_view kind, SplitKey key, size_t index) {
    return std::make_pair(std::make_pair(kind, key.name), std::make_pair(key.number, static_cast<uint64_t>(index)));
}

// The height a code block took when drawn last, and what it was drawn from.
struct KeptHeight {
    uint64_t look = 0;
    float height = 0;
};

uint64_t hash_mix(uint64_t a, uint64_t b, uint64_t c, uint64_t d, uint64_t e) {
    uint64_t h = 0x9e3779b97f4a7c15ull;
    for (uint64_t v : {a, b, c, d, e}) {
        h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
        h *= 0xff51afd7ed558ccdull;
    }
    return h;
}
}  // namespace

gui::Id run_id(const gui::Ui& ui, std::string_view kind, SplitKey key, size_t index) {
    return ui.id().with(run_salt(kind, key, index));
}

std::vector<CodeEdit> split_markdown(app::App& app, gui::Ui& ui, SplitKey key, std::string_view text,
                                     bool editable) {
    std::vector<CodeEdit> edits;
    const auto segments = split_segments(text);
    for (size_t i = 0; i < segments.size(); ++i) {
        const Segment& s = segments[i];
        if (s.kind == Segment::Kind::Markdown) {
            if (core::is_blank(s.text)) continue;
            // A finished run out of sight takes the height it had when drawn last from the same
            // text, width, sizes and fonts, as code blocks do: a long reply has dozens of them.
            // While a selection exists every run is drawn, so the one that holds it keeps it.
            const gui::Id kept_id = run_id(ui, "md", key, i).with(std::string_view("split_kept_height"));
            const float width = ui.available_width();
            const float ppp = ui.ctx().pixels_per_point();
            const gui::markdown::Look look = gui::markdown::look_for(ui);
            const uint64_t sizes = hash_mix(std::bit_cast<uint32_t>(look.body_size), std::bit_cast<uint32_t>(look.code_size),
                                            std::bit_cast<uint32_t>(look.block_spacing),
                                            std::bit_cast<uint32_t>(look.indent), std::bit_cast<uint32_t>(ppp));
            const uint64_t drawn_from = hash_mix(std::hash<std::string_view>{}(s.text), std::bit_cast<uint32_t>(width),
                                                 sizes, ui.ctx().fonts().scale_view(ppp).instance, 1);
            const auto kept = ui.data().get_temp<KeptHeight>(kept_id);
            if (kept && kept->look == drawn_from && !gui::has_text_selection(ui.ctx()) &&
                !ui.is_rect_visible(gui::Rect::from_min_size(ui.available_rect_before_wrap().min, {width, kept->height}))) {
                ui.allocate_space({width, kept->height});
                continue;
            }
            const gui::Rect drawn = ui.push_id(run_salt("md", key, i), [&](gui::Ui& child) {
                gui::markdown::show(child, app.markdown_cache, s.text);
            }).response.rect;
            ui.data().insert_temp(kept_id, KeptHeight{drawn_from, drawn.height()});
            continue;
        }
        // A block out of sight takes the height it had when it was drawn last with the same
        // text, width and state: a long reply has dozens, and it is built again every frame
        // while it streams. One that holds an edit is always drawn.
        const gui::Id scope = run_id(ui, "code", key, i);
        const gui::Id kept_id = scope.with(std::string_view("split_kept_height"));
        const float width = ui.available_width();
        const uint64_t look = hash_mix(std::hash<std::string_view>{}(s.text), std::hash<std::string>{}(s.language),
                                       std::bit_cast<uint32_t>(width), editable,
                                       ui.data().get_temp<bool>(collapsed_id(scope)).value_or(false));
        const auto kept = ui.data().get_temp<KeptHeight>(kept_id);
        if (kept && kept->look == look && !ui.data().get_temp<std::string>(edit_buffer_id(scope)) &&
            !ui.is_rect_visible(gui::Rect::from_min_size(ui.available_rect_before_wrap().min, {width, kept->height}))) {
            ui.allocate_space({width, kept->height});
            ui.add_space(6);
            continue;
        }
        const gui::Rect drawn = ui.push_id(run_salt("code", key, i), [&](gui::Ui& child) {
            if (auto saved = collapsible_code(app, child, s.language, s.text, editable)) {
                edits.push_back({std::string(s.text), std::move(*saved), s.offset,
                                 count_occurrences_before(text, s.text, s.offset)});
            }
        }).response.rect;
        ui.data().insert_temp(kept_id, KeptHeight{look, drawn.height()});
        ui.add_space(6);
    }
    return edits;
}

}  // namespace corvane::ui::code
