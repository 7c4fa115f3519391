#pragma once
// The code-mode screens: the central screen with its header, conversation,
// approval card and composer; the mode switch and folder list; the pickers of
// the composer's control row; the session list of the sidebar. Widgets never
// change sessions while they draw: they push CodeActions, which the screen
// applies after the frame in the order pushed.

#include "src/app/code_mode/session.hpp"
#include "src/app/code_mode/state.hpp"
#include "src/ui/frame/palette.hpp"

#include "gui/response.hpp"
#include "gui/ui.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace corvane::app {
class App;
}

namespace corvane::ui::code_mode {

using app::code_mode::Session;

// [SECTION] Actions

struct CodeAction {
    struct Send {};
    struct Stop {
        std::string session_id;
    };
    struct Answer {
        std::string session_id;
        uint8_t answer = 0;  // 0 Allow, 1 AllowAll, 2 Deny
    };
    struct OpenFolder {
        std::string path;
    };
    struct Retry {
        std::string session_id;
    };
    using Kind = std::variant<Send, Stop, Answer, OpenFolder, Retry>;
    Kind kind;
};
using CodeActions = std::vector<CodeAction>;

// [SECTION] The screen

void code_mode_screen(app::App& app, gui::Ui& ui);
// Carries out the frame's actions in order.
void apply_actions(app::App& app, gui::Context& ctx, const CodeActions& actions);
// What the composer's text asks for: a prompt for the model or a command.
void submit(app::App& app, gui::Context& ctx);

// [SECTION] Conversation

// The open session's conversation: its items as rows of a list that follows the end
// while the model works, and what follows them (errors, the working line).
void session_view(app::App& app, gui::Ui& ui, const Palette& pal, const Session& session, bool working,
                  CodeActions& actions);
// The reply header: avatar, model name and time.
void model_label(app::App& app, gui::Ui& ui, const Palette& pal, const std::string& model, int64_t timestamp);
// A command's output (or an error) and a coloured diff in bordered boxes.
// A command that still runs shows the end of its output and follows it as it grows.
void tool_output(gui::Ui& ui, const Palette& pal, std::string_view text, bool error, float max_height,
                 bool streaming = false);
void diff_view(gui::Ui& ui, const Palette& pal, std::string_view diff, float max_height);
// What an open tool card and the approval card show of a call.
// `streamed`: what the call's command has printed so far while it runs.
void tool_body(gui::Ui& ui, const Palette& pal, const app::code_mode::ToolCall& call,
               const std::string* streamed = nullptr);
void approval_body(gui::Ui& ui, const Palette& pal, const app::code_mode::ToolCall& call,
                   const std::optional<std::string>& diff);

// A command as the approval card shows it, whole: tabs, controls, format characters (bidirectional
// overrides, zero widths), blanks other than the space, default-ignorable code points, letters that
// fonts leave empty (U+2800, U+3164, …), undecodable bytes, runs of 16 spaces or more
// and of 4 empty lines or more are written out as "⟨…⟩" so that nothing that runs draws nothing.
std::string visible_command_text(std::string_view command);
// "Long command: N lines, M characters — scroll to read it all".
std::string long_command_note(std::string_view command);

// Heights of the two boxes' scroll areas, in points.
float tool_output_height(std::string_view text, float max_height);
float diff_view_height(std::string_view diff, float max_height);
// The text a command box shows: at most 20000 characters, then "\n…".
std::string tool_output_text(std::string_view text);
// The same for a command still running: its last 20000 characters after "…\n".
std::string streamed_output_text(std::string_view text);

// The icon of a tool card and the words after its detail.
struct CardLook {
    bool spinner = false;
    std::optional<uint8_t> icon;  // an IconKind
    enum class Colour : uint8_t { Muted, Pulsing, Danger } colour = Colour::Muted;
    std::string_view suffix;      // "waiting for approval", "failed", "denied", "stopped" or ""
};
CardLook card_look(const app::code_mode::ToolCall& call, bool live);
// The card's detail, cut to 71 characters and "…" past 72.
std::string card_detail(std::string_view detail);
// The detail of a tool's activity line (its card's header, the status line) as shown: a
// command written as the approval card writes it (visible_command_text), then cut as
// card_detail cuts. Only the start of a detail that may be megabytes long is looked at.
std::string activity_detail(std::string_view tool, std::string_view detail);
// The reasoning a reply shows (its own, then the think blocks of its text) and the rest.
struct ReplyParts {
    std::string reasoning;
    std::string answer;
};
ReplyParts reply_parts(const app::code_mode::Item::Assistant& reply);
std::string reasoning_title(const app::code_mode::Item::Assistant& reply, bool live, bool answer_blank);
// The words of the status line under a working session; "Thinking" draws none.
std::string status_text(const app::code_mode::CodeModeState& state, const Session& session);

// [SECTION] Approval card

// The card's rectangle, when the session waits for an answer.
std::optional<gui::Rect> approval_card(app::App& app, gui::Ui& ui, const Palette& pal, const Session& session,
                                       CodeActions& actions);
void approval_buttons(gui::Ui& ui, CodeActions& actions, const std::string& session_id, bool command);
// "Allow this command?", "Overwrite {}?", "Create {}?" or "Allow changes to {}?".
std::string approval_title(const Session& session, const app::code_mode::ToolCall& call);

// [SECTION] Composer

// True when the user asked to send the composer text this frame. Its winter snow keeps
// below `snow_ceiling`, under the text drawn above the composer.
bool composer(app::App& app, gui::Ui& ui, const Palette& pal, const Session* session, CodeActions& actions,
              std::optional<float> snow_ceiling = std::nullopt);
// The column under the conversation: approval card, composer, footer line.
void session_panel(app::App& app, gui::Ui& ui, const Palette& pal, const Session& session, CodeActions& actions);

// [SECTION] Pickers of the control row

// The buttons cut their labels with "…" to stay within `max_width`.
gui::Response dropdown_button(gui::Ui& ui, const Palette& pal, uint8_t icon, const std::string& label,
                              const std::string& tooltip, bool clickable,
                              float max_width = std::numeric_limits<float>::infinity());
float dropdown_button_width(gui::Ui& ui, const std::string& label, bool clickable);
std::string folder_button_label(const app::App& app, const Session* session);
std::string permission_button_label(const app::App& app);
void folder_button(app::App& app, gui::Ui& ui, const Palette& pal, const Session* session,
                   float max_width = std::numeric_limits<float>::infinity());
void permission_button(app::App& app, gui::Ui& ui, const Palette& pal);
void model_picker(app::App& app, gui::Ui& ui, const Palette& pal, const Session* session,
                  float max_width = std::numeric_limits<float>::infinity());
// The width the model button takes with its whole label.
float model_picker_width(const app::App& app, gui::Ui& ui, const Session* session);
// The model button's label: "Select a model", or the name cut to 25 characters and "…" past 26.
std::string model_button_label(const std::optional<std::string>& name);

// [SECTION] Mode switch, folder list and session list

void mode_switch(app::App& app, gui::Ui& ui);
void folder_list(app::App& app, gui::Ui& ui, const Palette& pal);
void session_list(app::App& app, gui::Ui& ui, float height);
// A session row's menu: Rename, Open folder, Delete.
void session_menu(gui::Ui& ui, app::App& app, const std::string& id, const std::string& title,
                  const std::string& folder);

// Sessions grouped by folder, in order of each folder's newest session.
struct SessionGroup {
    std::string folder;
    std::vector<const Session*> sessions;
};
std::vector<SessionGroup> group_sessions(const std::vector<Session>& sessions);

}  // namespace corvane::ui::code_mode
