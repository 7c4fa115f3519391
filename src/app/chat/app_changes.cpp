// The App's side of changes to chats, folders and prompts: each method starts
// one server task; the task's Done makes the App reload the stale list.

#include "src/app/app.hpp"
#include "src/app/chat/change_tasks.hpp"
#include "src/core/text.hpp"

#include <utility>

namespace corvane::app {

void App::rename_chat(const std::string& chat_id, std::string_view title) {
    // Trimming comes first, so a title of spaces counts as empty and leaves the chat's name as it
    // was. The lambda moves this string out, so it can be run only once.
    std::string clean(core::trim(title));
    if (clean.empty()) return;
    spawn_api_task([&](api::Client c) { return rename_chat_task(std::move(c), chat_id, std::move(clean)); });
}

void App::toggle_pin(const std::string& chat_id) {
    spawn_api_task([&](api::Client c) { return toggle_pin_task(std::move(c), chat_id); });
}

void App::clone_chat(const std::string& chat_id, const std::string& title) {
    spawn_api_task([&](api::Client c) { return clone_chat_task(std::move(c), chat_id, title); });
}

void App::move_chat(const std::string& chat_id, std::optional<std::string> folder_id) {
    // The optional folder is passed on as given, so a call without a folder still reaches the
    // task.
    spawn_api_task([&](api::Client c) { return move_chat_task(std::move(c), chat_id, std::move(folder_id)); });
}

void App::archive_chat(const std::string& chat_id) {
    // This goes through the toggle task, while unarchive_chat has a task of its own; the two are
    // not mirror images.
    spawn_api_task([&](api::Client c) { return toggle_archive_task(std::move(c), chat_id); });
}

void App::unarchive_chat(const std::string& chat_id) {
    spawn_api_task([&](api::Client c) { return unarchive_chat_task(std::move(c), chat_id); });
}

void App::archive_all_chats() {
    spawn_api_task([](api::Client c) { return archive_all_chats_task(std::move(c)); });
}

void App::unarchive_all_chats() {
    spawn_api_task([](api::Client c) { return unarchive_all_chats_task(std::move(c)); });
}

void App::delete_chat(const std::string& chat_id) {
    spawn_api_task([&](api::Client c) { return delete_chat_task(std::move(c), chat_id); });
}

void App::delete_archived_chat(const std::string& chat_id) {
    spawn_api_task([&](api::Client c) { return delete_archived_chat_task(std::move(c), chat_id); });
}

void App::delete_all_chats() {
    spawn_api_task([](api::Client c) { return delete_all_chats_task(std::move(c)); });
}

void App::add_chat_tag(const std::string& chat_id, std::string_view tag) {
    // The tag is cleaned like a title in rename_chat. remove_chat_tag does not trim, so it needs
    // the tag exactly as it is stored.
    std::string clean(core::trim(tag));
    if (clean.empty()) return;
    spawn_api_task([&](api::Client c) { return add_chat_tag_task(std::move(c), chat_id, std::move(clean)); });
}

void App::remove_chat_tag(const std::string& chat_id, const std::string& tag) {
    spawn_api_task([&](api::Client c) { return remove_chat_tag_task(std::move(c), chat_id, tag); });
}

void App::share_chat(const std::string& chat_id) {
    spawn_api_task([&](api::Client c) {
        // The address is copied out in its own statement because arguments are evaluated in no
        // fixed order: within the call below, the client could already have been moved away when
        // it was asked.
        std::string base = c.base_url();
        return share_chat_task(std::move(c), chat_id, std::move(base));
    });
}

void App::create_folder(std::string_view name, std::optional<std::string> parent_id) {
    // A blank name creates nothing. The parent is optional and is handed to the task without a
    // check.
    std::string clean(core::trim(name));
    if (clean.empty()) return;
    spawn_api_task(
        [&](api::Client c) { return create_folder_task(std::move(c), std::move(clean), std::move(parent_id)); });
}

void App::rename_folder(const std::string& folder_id, std::string_view name) {
    // The same rule as in create_folder: a blank name ends the call and the folder keeps its
    // present one.
    std::string clean(core::trim(name));
    if (clean.empty()) return;
    spawn_api_task([&](api::Client c) { return rename_folder_task(std::move(c), folder_id, std::move(clean)); });
}

void App::delete_folder(const std::string& folder_id) {
    spawn_api_task([&](api::Client c) { return delete_folder_task(std::move(c), folder_id); });
}

namespace {

// The editor's command: trimmed, without the "/" it is typed with.
bool clean_command(api::Prompt& prompt) {
    // The view points into prompt.command itself, so that string must stay untouched until the
    // slashes have been skipped.
    std::string_view command = core::trim(prompt.command);
    while (!command.empty() && command.front() == '/') command.remove_prefix(1);
    // A new string is built from the view before it replaces the text the view refers to. "  //sum
    // " ends up as "sum".
    prompt.command = std::string(command);
    // A command of only slashes or spaces is now empty. False tells create_prompt and
    // update_prompt to send nothing.
    return !prompt.command.empty();
}

}  // namespace

void App::create_prompt(api::Prompt prompt) {
    if (!clean_command(prompt)) return;
    // An id left from a prompt that was copied or edited must not travel with a new one.
    prompt.id.reset();
    // The server's version is compared here, where server_config is at hand, and the task gets
    // only the yes or no. Versions before 0.8.0 set the flag.
    bool legacy = server_config.older_than("0.8.0");
    spawn_api_task([&](api::Client c) { return create_prompt_task(std::move(c), std::move(prompt), legacy); });
}

// Cleans the command like create_prompt but leaves the id in place, since an existing prompt is
// being changed.
void App::update_prompt(api::Prompt prompt) {
    if (!clean_command(prompt)) return;
    spawn_api_task([&](api::Client c) { return update_prompt_task(std::move(c), std::move(prompt)); });
}

void App::delete_prompt(const api::Prompt& prompt) {
    // The whole prompt is handed over, not just an id, and its command is not cleaned first.
    spawn_api_task([&](api::Client c) { return delete_prompt_task(std::move(c), prompt); });
}

}  // namespace corvane::app
