#pragma once
// What the composer asks of the desktop services (clipboard images,
// dictation) and of the effort picker. Each call reaches the service when the
// App has it and otherwise does nothing, so the composer never depends on the
// order in which those parts arrive.

#include "gui/ui.hpp"

#include <optional>

namespace corvane::ui::chat_view::calls {

// The dictation state the buttons show.
struct DictationState {
    bool available = false;  // the App can record at all
    bool recording = false;
    double started = 0;      // GUI clock
    bool transcribing = false;
};

template <class App>
DictationState dictation_state(const App& app) {
    DictationState state;
    if constexpr (requires { app.recording.has_value(); app.recording_started; app.transcribing; }) {
        state.available = true;
        state.recording = app.recording.has_value();
        state.started = static_cast<double>(app.recording_started);
        state.transcribing = app.transcribing;
    }
    return state;
}

template <class App>
void start_dictation(App& app) {
    if constexpr (requires { app.start_dictation(); }) app.start_dictation();
}

template <class App>
void stop_dictation(App& app, bool transcribe) {
    if constexpr (requires { app.stop_dictation(transcribe); }) app.stop_dictation(transcribe);
}

// Attaches an image from the clipboard, when it holds one.
template <class App>
void paste_clipboard_image(App& app) {
    if constexpr (requires { app.paste_clipboard_image(); }) app.paste_clipboard_image();
}

template <class App>
void max_effort_glow(App& app, gui::Ui& ui, gui::Rect rect, float radius) {
    if constexpr (requires { app.max_effort_glow(ui, rect, radius); }) app.max_effort_glow(ui, rect, radius);
}

}  // namespace corvane::ui::chat_view::calls
