/*
 * Draws the window for a pending server request and turns the user's choice into a JSON answer.
 * request_dialog_host runs each frame while a request waits; request_dialog picks the body by
 * request_type, and the button functions fill `result` in the frame of the click. Until then
 * `result` stays empty and the window is drawn again. Typed text and chosen options live in the
 * request itself, which carries them from frame to frame. The request data is read through small
 * helpers that replace missing or mistyped fields with defaults.
 */
#include "src/ui/modals/request_dialogs.hpp"

#include "src/core/text.hpp"
#include "src/ui/modals/modals.hpp"
#include "src/ui/widgets/widgets.hpp"

#include "gui/modal.hpp"
#include "gui/scroll_area.hpp"
#include "gui/widgets.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fmt/format.h>
#include <limits>

namespace corvane::ui::modals {

namespace {

// A missing key, a value of another type and an object that is no object all give the fallback. A
// string that is present but empty is returned as it is.
std::string string_at(const json::Value& object, const char* key, std::string_view fallback = {}) {
    if (!object.is_object()) return std::string(fallback);
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::string(fallback);
    return it->get<std::string>();
}

// Keeps "not stated" apart from false, so that callers can chain defaults: a question's own
// allow_other wins, then the request's, then true.
std::optional<bool> bool_at(const json::Value& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    if (it == object.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

// Returns a reference either into `object` or to a shared empty array, which spares callers a null
// check. `object` must outlive the result, so do not pass a temporary.
const json::Value& array_at(const json::Value& object, const char* key) {
    static const json::Value empty = json::Value::array();
    if (!object.is_object()) return empty;
    auto it = object.find(key);
    return it != object.end() && it->is_array() ? *it : empty;
}

// Unlike string_at, this tells a missing id from an empty one, which questions_complete relies on.
std::optional<std::string> question_id(const json::Value& question) {
    if (!question.is_object()) return std::nullopt;
    auto it = question.find("id");
    if (it == question.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// 552 on a screen 600 wide, 560 from 608 up, and 0 when the screen is narrower than 48.
float content_width(const gui::Context& ctx) { return std::max(std::min(ctx.screen_rect().width() - 48.0f, 560.0f), 0.0f); }

// Title on one line, so a hostile title cannot push the buttons off the screen.
void title_row(gui::Ui& ui, const std::string& title, const Palette& pal) {
    one_line_label(ui, title, pal[Text], ui.available_width(), 17);
}

// Long messages (a tool's arguments) scroll instead of growing the window.
void message_block(gui::Ui& ui, const std::string& message, gui::Color colour, float size) {
    // On a screen 900 points high the block stops growing at 360 and scrolls from there, which
    // leaves room for the buttons below. Shorter messages take only the height they need.
    gui::ScrollArea::vertical()
        .id_salt(gui::Id::make("request_message"))
        .max_height(ui.ctx().screen_rect().height() * 0.4f)
        .auto_shrink(false, true)
        .show(ui, [&](gui::Ui& inner) {
            inner.add(gui::Label(gui::RichText(message).size(size).color(colour)).wrap(true));
        });
}

// Buttons are placed from the right, so callers add the main button first and the way out second.
void button_row(gui::Ui& ui, const std::function<void(gui::Ui&)>& buttons) {
    ui.allocate_ui_with_layout({ui.available_width(), 0},
                               gui::Layout::right_to_left(gui::Align::Center), buttons);
}

}  // namespace

gui::Id request_window_id() { return gui::Id::make("server_request_dialog"); }


// With a limit of 60, arrival at 100 and now at 130.5, 29.5 is left and 29 is returned. All three
// values must come from the same clock.
uint64_t seconds_left(double limit, double arrived_at, double now) {
    double left = limit - (now - arrived_at);
    // Written as a negation so that NaN, which fails every comparison, also gives 0.
    if (!(left > 0)) return 0;
    // Converting a double too large for the integer type is undefined, so such values are capped
    // first. The limit itself rounds up to 2^64 as a double, which is why equality is included.
    if (left >= static_cast<double>(std::numeric_limits<uint64_t>::max())) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(left);
}

// 125 seconds gives "2:05". Minutes are not split into hours, so 3600 gives "60:00".
std::string countdown_text(uint64_t seconds) { return fmt::format("{}:{:02}", seconds / 60, seconds % 60); }

// A question without a string id counts as unanswered, because no key in `answers` can stand for
// it. An empty list is complete.
bool questions_complete(const json::Value& questions, const std::map<std::string, json::Value>& answers) {
    if (!questions.is_array()) return true;
    return std::all_of(questions.begin(), questions.end(), [&](const json::Value& question) {
        auto id = question_id(question);
        return id && answers.contains(*id);
    });
}

json::Value option_answer(size_t index, const std::string& label, const std::string& description) {
    return json::Value{{"type", "option"}, {"option_index", index}, {"label", label}, {"description", description}};
}

// Trims the text before storing it: "  blue " has its first character at 2 and its last at 5, so 4
// characters are kept. Text of blanks alone removes the answer, which makes the question
// incomplete again. Otherwise the typed answer replaces a chosen option, as both are stored under
// the same id.
void apply_other_text(std::map<std::string, json::Value>& answers, const std::string& id, std::string_view text) {
    constexpr std::string_view blanks = " \t\n\r\f\v";
    auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) {
        answers.erase(id);
        return;
    }
    auto last = text.find_last_not_of(blanks);
    answers[id] = json::Value{{"type", "other"}, {"text", std::string(text.substr(first, last - first + 1))}};
}

void question_option_row(gui::Ui& ui, const std::string& label, const std::string& description, gui::Color muted,
                         gui::Color text) {
    ui.set_width(ui.available_width());
    ui.add(gui::Label(gui::RichText(label).size(14.5f).strong().color(text)).wrap(true));
    if (!description.empty()) ui.add(gui::Label(gui::RichText(description).size(13).color(muted)).wrap(true));
}

void question_body(gui::Ui& ui, const json::Value& questions, std::map<std::string, json::Value>& answers,
                   std::map<std::string, std::string>& other_texts, bool allow_other, const Palette& pal) {
    if (!questions.is_array()) return;
    size_t number = 0;
    for (const json::Value& question : questions) {
        const std::string id = question_id(question).value_or(std::string());
        // Widget ids come from the question's position rather than its id, so questions with equal
        // or missing ids still get separate fields.
        const gui::Id salt = gui::Id::make("request_question").with(number++);
        ui.add(gui::Label(gui::RichText(core::to_upper_full(string_at(question, "header")))
                              .size(11.5f)
                              .strong()
                              .color(pal[Muted]))
                   .wrap(true));
        ui.add(gui::Label(gui::RichText(string_at(question, "question")).size(15.5f).color(pal[Text])).wrap(true));
        ui.add_space(6);
        const json::Value& options = array_at(question, "options");
        auto chosen = answers.find(id);
        for (size_t i = 0; i < options.size(); ++i) {
            const std::string label = string_at(options[i], "label");
            const std::string description = string_at(options[i], "description");
            bool selected = false;
            if (chosen != answers.end() && chosen->second.is_object()) {
                // A typed answer has no option_index, so no card is marked while one is stored.
                auto index = chosen->second.find("option_index");
                selected = index != chosen->second.end() && index->is_number_unsigned() && index->get<uint64_t>() == i;
            }
            gui::Frame card;
            card.inner_margin = gui::Margin{12, 12, 8, 8};
            card.corner_radius = kestrine::CornerRadius::same(12);
            card.fill = selected ? pal[SecondaryFill] : pal[InputFill];
            card.stroke = gui::Stroke{1, selected ? pal[Text] : gui::Color::TRANSPARENT};
            // The whole card is made clickable after it is drawn, using the area its content took
            // up. Its colours were picked before that, so a click shows from the next frame on.
            gui::Response response =
                card.show(ui, [&](gui::Ui& inner) { question_option_row(inner, label, description, pal[Muted], pal[Text]); })
                    .response.interact(gui::Sense::click_only());
            response.on_hover_cursor(gui::CursorIcon::PointingHand);
            if (response.clicked()) {
                answers[id] = option_answer(i, label, description);
                // A question has one answer, so picking an option also clears what was typed into
                // its "Other" field.
                other_texts.erase(id);
                // Looked up again because the click may have added the first entry for this id,
                // while the old iterator still points to the end.
                chosen = answers.find(id);
            }
            ui.add_space(4);
        }
        if (bool_at(question, "allow_other").value_or(allow_other)) {
            // Creates an empty text on first use. The reference is taken after the option loop,
            // since a click there erases the entry it would refer to.
            std::string& other = other_texts[id];
            gui::Response field = text_field(ui, other, "Other \u2014 type your own answer", false, salt.with("other"));
            if (field.changed()) apply_other_text(answers, id, other);
        }
        ui.add_space(12);
    }
}

void request_dialog(gui::Ui& ui, app::ServerRequest& request, const Palette& pal, double now,
                    std::optional<json::Value>& result) {
    ui.set_width(content_width(ui.ctx()));
    const json::Value& data = request.data;
    if (request.request_type == "confirmation") {
        title_row(ui, string_at(data, "title", "Confirm"), pal);
        ui.add_space(8);
        message_block(ui, string_at(data, "message"), pal[Text], 14.5f);
        ui.add_space(12);
        confirm_buttons(ui, result);
    } else if (request.request_type == "request:user_input") {
        // The request data is untrusted in shape, so anything but an array becomes an empty list,
        // which leaves Submit enabled with no answers to give.
        const json::Value questions = array_at(data, "questions");
        const bool allow_other = bool_at(data, "allow_other").value_or(true);
        const std::optional<double> limit = app::request_timeout(request);
        ui.horizontal([&](gui::Ui& row) {
            row.add(gui::Label(gui::RichText("The model has a question").size(17).color(pal[Text])).wrap(false));
            row.with_layout(gui::Layout::right_to_left(gui::Align::Center), [&](gui::Ui& right) {
                if (!limit) return;
                right.add(gui::Label(gui::RichText(countdown_text(seconds_left(*limit, request.arrived_at, now)))
                                         .size(13)
                                         .color(pal[Muted]))
                              .wrap(false));
            });
        });
        // Keeps the countdown moving without input; two frames a second are enough for a display
        // in whole seconds.
        ui.ctx().request_repaint_after(0.5);
        ui.add_space(8);
        gui::ScrollArea::vertical()
            .id_salt(gui::Id::make("request_questions"))
            .max_height(ui.ctx().screen_rect().height() * 0.6f)
            .auto_shrink(false, true)
            .show(ui, [&](gui::Ui& inner) {
                question_body(inner, questions, request.answers, request.texts, allow_other, pal);
            });
        // Checked after the questions are drawn, so an answer given in this frame enables Submit
        // at once.
        question_buttons(ui, questions_complete(questions, request.answers), request.answers, result);
    } else {
        // Every other request type ends up here and is answered with a line of text.
        title_row(ui, string_at(data, "title", "Input required"), pal);
        ui.add_space(6);
        const std::string message = string_at(data, "message");
        if (!message.empty()) {
            message_block(ui, message, pal[Muted], 14);
            ui.add_space(6);
        }
        gui::Response field =
            focused_field(ui, request.value, string_at(data, "placeholder"), gui::Id::make("request_input"));
        ui.add_space(12);
        input_buttons(ui, request.value, entered(field, ui), result);
    }
}

// The answer is a plain JSON boolean, and Cancel counts as false rather than as no answer.
void confirm_buttons(gui::Ui& ui, std::optional<json::Value>& result) {
    button_row(ui, [&](gui::Ui& row) {
        if (primary_button(row, "Confirm").clicked()) result = true;
        if (secondary_button(row, "Cancel").clicked()) result = false;
    });
}

// Submit gives the text as a string, even when it is empty, while Cancel gives the boolean false,
// so the two stay distinct. Cancel is tested last and wins if Enter arrives in the same frame.
void input_buttons(gui::Ui& ui, const std::string& text, bool entered, std::optional<json::Value>& result) {
    button_row(ui, [&](gui::Ui& row) {
        if (primary_button(row, "Submit").clicked() || entered) result = text;
        if (secondary_button(row, "Cancel").clicked()) result = false;
    });
}

// Both ways out give the same shape, a status and an answers object keyed by question id. Skip
// sends an empty object and drops whatever was already chosen.
void question_buttons(gui::Ui& ui, bool complete, const std::map<std::string, json::Value>& answers,
                      std::optional<json::Value>& result) {
    button_row(ui, [&](gui::Ui& row) {
        bool submit = false;
        submit = row.add_enabled(complete, Drawn{[](gui::Ui& button) { return primary_button(button, "Submit"); }})
                     .clicked();
        if (submit && complete) {
            json::Value chosen = json::Value::object();
            for (const auto& [id, answer] : answers) chosen[id] = answer;
            result = json::Value{{"status", "answered"}, {"answers", std::move(chosen)}};
        }
        if (secondary_button(row, "Skip").clicked()) {
            result = json::Value{{"status", "cancelled"}, {"answers", json::Value::object()}};
        }
    });
}

void request_dialog_host(app::App& app, gui::Context& ctx) {
    if (!app.server_request) return;
    const Palette pal = palette(ctx);
    // The App's clock is preferred, since it has to match the one behind arrived_at for the
    // countdown to be right.
    const double now = app.gui ? app.gui->now() : ctx.input().time;
    std::optional<json::Value> result;
    gui::Modal(request_window_id())
        .backdrop_color(gui::black_alpha(100))
        .frame(dialog_frame(ctx))
        .close_on_escape(false)
        .close_on_backdrop_click(false)
        .show(ctx, [&](gui::Ui& ui) { request_dialog(ui, *app.server_request, pal, now, result); });
    // Passed on only after the window is drawn, because the body works on references into
    // app.server_request until then.
    if (result) app.answer_server_request(std::move(*result));
}

}  // namespace corvane::ui::modals
