#pragma once
// The App's chat operations as the chat screen calls them. Each call reaches
// the App's own function when the App has it, and otherwise does the least
// harmful thing (nothing, or no image), so the screen never waits on the
// order in which the chat engine's parts arrive.

#include <cstdint>
#include <optional>
#include <string>

namespace corvane::ui::chat_view::calls {

template <class App>
std::optional<std::string> image_uri(App& app, const std::string& url) {
    if constexpr (requires { app.image_uri(url); }) return app.image_uri(url);
    else return std::string();
}

template <class App>
std::optional<std::string> model_image_url(App& app, const std::string& model) {
    if constexpr (requires { app.model_image_url(model); }) return app.model_image_url(model);
    else return std::nullopt;
}

template <class App>
void rate_message(App& app, const std::string& id, int32_t rating) {
    if constexpr (requires { app.rate_message(id, rating); }) app.rate_message(id, rating);
}
template <class App>
void fork_chat(App& app, const std::string& id) {
    if constexpr (requires { app.fork_chat(id); }) app.fork_chat(id);
}
template <class App>
void read_aloud(App& app, const std::string& id, const std::string& text) {
    if constexpr (requires { app.read_aloud(id, text); }) app.read_aloud(id, text);
}

}  // namespace corvane::ui::chat_view::calls
