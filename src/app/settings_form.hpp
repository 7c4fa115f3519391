#pragma once
// What the settings window holds while it is open: the fields typed into its
// tabs and the changes it sent and waits for. It lives in the dialog slot, so
// closing the window drops it (the typed passwords with it).

#include "src/app/chat/change_watch.hpp"
#include "src/app/tasks.hpp"

#include <atomic>
#include <memory>
#include <string>

namespace corvane::app {

struct SettingsForm {
    std::string current_password, new_password;
    std::string new_memory;
    bool show_api_key = false;
    // Both password fields stay until the server accepted the change.
    ChangeWatch password_change;
    // The user's name changes once the server accepted it.
    ChangeWatch profile_change;
    std::string profile_name_sent;
    // The last API-key load or creation; a failed load is shown, not taken for "no key".
    ChangeWatch api_key_request;
};

// Sets `refused` when the work ends in an error.
TaskWork note_refusal(TaskWork work, std::shared_ptr<std::atomic<bool>> refused);

}  // namespace corvane::app
