// The App's side of the workspace, notes, memories, account and admin tasks.

#include "src/app/app.hpp"
#include "src/app/chat/export_tasks.hpp"
#include "src/core/text.hpp"
#include "src/app/workspace/workspace_tasks.hpp"

#include <algorithm>
#include <ctime>
#include <limits>
#include <utility>

namespace corvane::app {

// [SECTION] Knowledge

void App::create_knowledge(std::string_view name, std::string_view description) {
    // A name of nothing but whitespace starts no request; an empty description is allowed.
    if (core::is_blank(name)) return;
    spawn_api_task([&](api::Client c) {
        return create_knowledge_task(std::move(c), std::string(name), std::string(description));
    });
}

void App::open_knowledge(const std::string& knowledge_id) {
    workspace.open_knowledge = knowledge_id;
    // The files listed belong to the base shown before, so they go at once instead of standing
    // under the new base until its own list arrives.
    workspace.knowledge_files.clear();
    spawn_api_task([&](api::Client c) { return load_knowledge_files_task(std::move(c), knowledge_id); });
}

void App::delete_knowledge(const std::string& knowledge_id) {
    // Only the base being shown is closed; deleting another one from the list leaves the open page
    // as it is.
    if (workspace.open_knowledge == knowledge_id) {
        workspace.open_knowledge.reset();
        workspace.knowledge_files.clear();
    }
    spawn_api_task([&](api::Client c) { return delete_knowledge_task(std::move(c), knowledge_id); });
}

void App::add_knowledge_files() {
    // Both are dereferenced below, so a missing client or no open base ends the call before the
    // file dialog appears.
    if (!client || !workspace.open_knowledge) return;
    spawn_task(add_knowledge_file_task(*client, file_dialogs, *workspace.open_knowledge));
}

// [SECTION] Notes

void App::load_notes() {
    spawn_api_task([](api::Client c) { return load_notes_task(std::move(c)); });
}

void App::open_note(const std::string& note_id) {
    spawn_api_task([&](api::Client c) { return load_note_task(std::move(c), note_id); });
}

void App::new_note() {
    std::time_t t = std::time(nullptr);
    std::tm local{};
    // Fills the caller's struct rather than a shared static one. The title is the local date, such
    // as "2025-03-09": ten characters and the terminator, well within the 32 bytes.
    localtime_r(&t, &local);
    char title[32];
    std::strftime(title, sizeof title, "%Y-%m-%d", &local);
    spawn_api_task([&](api::Client c) { return create_note_task(std::move(c), title); });
}

namespace {

// Typing that pauses this long is saved without a click.
constexpr double AUTOSAVE_PAUSE = 1.5;

// 5, 10, 20 and 40 seconds, then every minute.
double retry_delay(int failures) {
    // The first failure shifts by 0 and gives 5 s, the third by 2 and gives 20 s, the fifth by 4
    // and gives 80 s, which the cap cuts to 60 s. The clamp keeps the shift between 0 and 4, so a
    // long run of failures cannot overflow it and a count of 0 acts like 1.
    return std::min(5.0 * static_cast<double>(1 << std::clamp(failures - 1, 0, 4)), 60.0);
}

// Says how a save ended only when asked to: automatic saves that succeed stay
// quiet, and a save that keeps failing is told once. An empty toast still
// reaches the App, which settles the save on it.
TaskWork told(TaskWork work, bool success, bool failure) {
    Result<AppMessage> outcome = co_await std::move(work);
    // Each flag covers one ending: with `success` false and `failure` true, a save that worked
    // becomes the empty toast while an error passes through. With both true the outcome is never
    // replaced.
    if (outcome ? !success : !failure) co_return AppMessage{AppMessage::Toast{"", ToastKind::Info}};
    co_return std::move(outcome);
}

}  // namespace

std::string App::note_owner() const {
    // An empty owner means nobody is signed in. Otherwise the server address is part of it,
    // because a user id alone does not tell two servers apart.
    if (!client || !user) return {};
    return client->base_url() + " " + user->id;
}

std::shared_ptr<NoteSave> App::start_note_save(const std::string& note_id, const std::string& title,
                                               const std::string& text, bool tell_success, bool tell_failure) {
    if (!client) return nullptr;
    // Keeps the exact title and text that were sent, so that settle_note_save can later tell
    // whether the note was edited while the request ran. The App and the running task share the
    // record, and either may let go of it first.
    auto save = std::make_shared<NoteSave>();
    save->note_id = note_id;
    save->title = title;
    save->text = text;
    // The order of the wrappers matters: watch_note_save sits inside and records the real result,
    // then `told` may hide it from the user. The other way round, a silenced failure would be
    // recorded as a success.
    spawn_task(told(watch_note_save(update_note_task(*client, note_id, title, text), save), tell_success, tell_failure));
    return save;
}

void App::save_note() {
    // Nothing is sent for a note without unsaved edits, so close_note can call this
    // unconditionally.
    if (!notes.open || !notes.changed || !client) return;
    notes.saving = start_note_save(notes.open->id, notes.title, notes.text, true, true);
}

void App::close_note() {
    // Has to come before the draft is built: the draft then carries the record of this save, and
    // autosave_notes leaves it alone until that save has ended.
    save_note();
    if (notes.open && notes.changed) {
        // Kept until the server took it: the save just started, or a later one.
        std::erase_if(notes.drafts, [&](const NoteDraft& d) { return d.note_id == notes.open->id; });
        // Any older draft of this note was just removed, so the list holds at most one per note.
        // The retry time of 5 s from now counts only when no save is running, for instance without
        // a client; a save that fails sets a new time in settle_note_save.
        notes.drafts.push_back(NoteDraft{.note_id = notes.open->id,
                                         .title = notes.title,
                                         .text = notes.text,
                                         .owner = note_owner(),
                                         .saving = notes.saving,
                                         .retry_at = now() + retry_delay(1),
                                         .failures = 0});
    }
    // The editor is emptied only after the draft has copied its contents.
    notes.open.reset();
    notes.title.clear();
    notes.text.clear();
    notes.changed = false;
    notes.saving.reset();
    notes.failures = 0;
    notes.retry_at = 0;
    handle_message(AppMessage{AppMessage::Done{ReloadKind::Notes}});
}

void App::autosave_notes() {
    // Without unsaved edits or drafts there is nothing to time, and no repaint is requested.
    if (!client || (!notes.changed && notes.drafts.empty())) return;
    const double t = now();
    // Collects the earliest moment at which a waiting save falls due; infinity stands for none.
    double next = std::numeric_limits<double>::infinity();
    // One automatic save of the open note runs at a time: while `saving` is set, newer edits wait
    // until settle_note_save clears it.
    if (notes.open && notes.changed && !notes.saving) {
        // The later of the two limits wins. An edit at 100 with no failure is due at 101.5; if a
        // failed save set the retry to 105, it is due at 105, however long the typing has paused.
        const double due = std::max(notes.edited_at + AUTOSAVE_PAUSE, notes.retry_at);
        if (t >= due) {
            // Only the first failure in a row is told, since `failures` is still 0 when that save
            // starts.
            notes.saving = start_note_save(notes.open->id, notes.title, notes.text, false, notes.failures == 0);
        } else {
            next = std::min(next, due);
        }
    }
    const std::string owner = note_owner();
    for (NoteDraft& draft : notes.drafts) {
        // Drafts of another account stay in the list untouched until that account is signed in
        // again.
        if (draft.saving || draft.owner != owner) continue;
        if (t >= draft.retry_at) {
            draft.saving = start_note_save(draft.note_id, draft.title, draft.text, false, draft.failures == 0);
        } else {
            next = std::min(next, draft.retry_at);
        }
    }
    // An idle window may draw no further frame, so it is asked to wake when the next save is due:
    // at 100.4 with a save due at 101.5, in 1.1 s. The floor of 0.05 s keeps a nearly due save
    // from causing a redraw without pause.
    if (gui && next != std::numeric_limits<double>::infinity()) gui->request_repaint_after(std::max(next - t, 0.05));
}

void App::settle_note_save() {
    const double t = now();
    // An outcome of 0 means the save is still running; watch_note_save sets 1 for saved and 2 for
    // failed.
    if (notes.saving && notes.saving->outcome != 0) {
        // Taken out of the state first, which lets autosave_notes start the next save, while the
        // local copy is still read below.
        auto save = std::move(notes.saving);
        notes.saving.reset();
        if (save->outcome == 1) {
            notes.failures = 0;
            notes.retry_at = 0;
            // Only what the server confirmed is no longer unsaved; edits made
            // while the save ran stay marked.
            if (notes.open && notes.open->id == save->note_id && notes.title == save->title &&
                notes.text == save->text) {
                notes.changed = false;
            }
        } else {
            ++notes.failures;
            // Uses the count just raised, so the first failure waits 5 s and the second 10 s.
            notes.retry_at = t + retry_delay(notes.failures);
        }
    }
    // Settles each draft whose save has ended: returning true removes it, returning false keeps it
    // for another try.
    std::erase_if(notes.drafts, [&](NoteDraft& draft) {
        if (!draft.saving || draft.saving->outcome == 0) return false;
        // A draft may have inherited a save that was started with earlier text. Success then does
        // not cover the draft's contents, so it stays and is sent again after the same delay as a
        // failure.
        const bool saved = draft.saving->outcome == 1 && draft.saving->title == draft.title &&
                           draft.saving->text == draft.text;
        if (!saved) {
            ++draft.failures;
            draft.retry_at = t + retry_delay(draft.failures);
        }
        // Cleared so that autosave_notes no longer skips a draft that stays.
        draft.saving.reset();
        return saved;
    });
}

void App::restore_note_draft() {
    if (!notes.open) return;
    const std::string owner = note_owner();
    auto draft = std::find_if(notes.drafts.begin(), notes.drafts.end(), [&](const NoteDraft& d) {
        // The owner must match too, so that text written under one account does not appear in
        // another's editor.
        return d.note_id == notes.open->id && d.owner == owner;
    });
    if (draft == notes.drafts.end()) return;
    // What the server has not taken yet wins over its copy.
    notes.title = draft->title;
    notes.text = draft->text;
    notes.changed = true;
    // A save still running moves along with the text, and settle_note_save then settles it for the
    // open note instead of the draft.
    notes.saving = draft->saving;
    notes.failures = draft->failures;
    notes.retry_at = draft->retry_at;
    // Counts as a fresh edit, so the next automatic save comes 1.5 s from now at the earliest.
    notes.edited_at = now();
    // Comes last because it invalidates `draft`. From here the editor alone is responsible for
    // sending the text.
    notes.drafts.erase(draft);
}

bool App::note_has_draft(const std::string& note_id) const {
    return std::any_of(notes.drafts.begin(), notes.drafts.end(),
                       [&](const NoteDraft& d) { return d.note_id == note_id; });
}

void App::delete_note(const std::string& note_id) {
    // Does not go through close_note, which would save the edits and keep them as a draft. A save
    // still running holds its own reference to the record dropped here.
    if (notes.open && notes.open->id == note_id) {
        notes.open.reset();
        notes.title.clear();
        notes.text.clear();
        notes.changed = false;
        notes.saving.reset();
    }
    // A remaining draft would make autosave_notes go on sending updates for a note that is being
    // deleted.
    std::erase_if(notes.drafts, [&](const NoteDraft& d) { return d.note_id == note_id; });
    spawn_api_task([&](api::Client c) { return delete_note_task(std::move(c), note_id); });
}

// [SECTION] Memories

void App::load_memories() {
    spawn_api_task([](api::Client c) { return load_memories_task(std::move(c)); });
}

void App::add_memory(std::string_view text) {
    // Blank text is refused, but other text is sent with its surrounding spaces.
    if (core::is_blank(text)) return;
    spawn_api_task([&](api::Client c) { return add_memory_task(std::move(c), std::string(text)); });
}

void App::delete_memory(const std::string& memory_id) {
    spawn_api_task([&](api::Client c) { return delete_memory_task(std::move(c), memory_id); });
}

// [SECTION] Account

void App::change_password(std::string password, std::string new_password) {
    // Tested for emptiness only, as spaces can be part of a password.
    if (password.empty() || new_password.empty()) return;
    spawn_api_task([&](api::Client c) {
        return change_password_task(std::move(c), std::move(password), std::move(new_password));
    });
}

void App::update_profile(std::string_view name, std::string profile_image_url) {
    // The trimmed copy is both checked and sent, so a name of spaces alone changes nothing.
    std::string clean(core::trim(name));
    if (clean.empty()) return;
    spawn_api_task([&](api::Client c) {
        return update_profile_task(std::move(c), std::move(clean), std::move(profile_image_url));
    });
}

void App::load_api_key() {
    spawn_api_task([](api::Client c) { return load_api_key_task(std::move(c)); });
}

void App::create_api_key() {
    spawn_api_task([](api::Client c) { return create_api_key_task(std::move(c)); });
}

// [SECTION] Admin users

void App::load_users() {
    // An empty search text leads to a request without a filter.
    std::string query(core::trim(user_search_text));
    spawn_api_task([&](api::Client c) { return load_users_task(std::move(c), std::move(query)); });
}

void App::set_user_role(const api::UserRow& row, std::string role) {
    // The whole row goes along because the update also carries the name, email and picture.
    spawn_api_task([&](api::Client c) { return set_user_role_task(std::move(c), row, std::move(role)); });
}

void App::add_user(std::string name, std::string email, std::string password, std::string role) {
    if (core::is_blank(name) || core::is_blank(email) || password.empty()) return;
    spawn_api_task([&](api::Client c) {
        return add_user_task(std::move(c), std::move(name), std::move(email), std::move(password), std::move(role));
    });
}

void App::edit_user(std::string user_id, std::string name, std::string email, std::string role,
                    std::optional<std::string> password) {
    // Looked up before `user_id` is moved into the task below. The edit sends the picture back
    // with the other fields.
    std::optional<std::string> picture = stored_profile_image(user_id);
    spawn_api_task([&](api::Client c) {
        return edit_user_task(std::move(c), std::move(user_id), std::move(name), std::move(email), std::move(role),
                              std::move(password), std::move(picture));
    });
}

std::optional<std::string> App::stored_profile_image(const std::string& user_id) const {
    // Searches only the user list currently held. No value means either that the user is not in it
    // or that the row has no picture.
    for (const api::UserRow& row : users) {
        if (row.id == user_id) return row.profile_image_url;
    }
    return std::nullopt;
}

void App::delete_user(const std::string& user_id) {
    spawn_api_task([&](api::Client c) { return delete_user_task(std::move(c), user_id); });
}

}  // namespace corvane::app

namespace corvane::app {

// [SECTION] Saving chats to files

void App::export_all_chats() {
    if (!client) return;
    // The suggested file name is made from the moment of the click, before the task starts.
    spawn_task(export_all_chats_task(*client, file_dialogs, export_file_name(std::time(nullptr))));
}

void App::save_chat_file(const std::string& chat_id, const std::string& title) {
    if (!client) return;
    spawn_task(save_chat_file_task(*client, file_dialogs, chat_id, title));
}

}  // namespace corvane::app
