/*
 * Owns the state behind the window and moves it forward once per frame. Server calls run as tasks
 * on a background runtime and post messages to an inbox, which frame() empties through drain_inbox
 * and handle_message before it does its timed work. Each task carries the value of sign_ins at its
 * start, and a message with an outdated value is dropped, so raising that counter cuts off an
 * account's leftover work. Flags that wait for an answer must therefore be reset wherever the
 * counter is raised. Reloads, searches and status looks are held back by due times, with timers or
 * repaint requests bringing the frame that acts on them.
 */
#include "src/app/app.hpp"
#include "src/app/rules/sort_orders.hpp"
#include "src/app/settings_form.hpp"

#include "src/agent/tools/text.hpp"
#include "src/api/record_helpers.hpp"
#include "src/app/code_mode/session_store.hpp"
#include "src/app/code_mode/control.hpp"
#include "src/app/rules/helpers.hpp"
#include "src/app/chat/socket_events.hpp"
#include "src/system/startup.hpp"
#include "src/app/desktop/app_preview.hpp"
#include "src/core/text.hpp"
#include "src/chat/model_defaults.hpp"
#include "src/socket/connection.hpp"
#include "src/socket/protocol.hpp"

#include "gui/image_loader.hpp"
#include "src/app/chat/picture_lane.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fmt/core.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <type_traits>

namespace corvane::app {

namespace {

// Used when a request names no timeout. It is in seconds, while the timeout_ms field is in
// milliseconds.
constexpr double DEFAULT_REQUEST_LIMIT_SECONDS = 120.0;

// Turns milliseconds into seconds, so 1500 gives 1.5. Zero, negative, infinite and NaN values give
// nullopt, which frame() takes as no limit at all. Writing the test as !(value > 0) also catches
// NaN.
std::optional<double> limit_from(double value) {
    if (!std::isfinite(value) || !(value > 0)) return std::nullopt;
    return value / 1000.0;
}

}  // namespace

// An absent or null timeout_ms gives the default, while one that is present but unusable gives no
// limit: the text "2500" yields 2.5 seconds, but "10s", true or an array yield nullopt. Callers
// must keep the two cases apart, since nullopt means the question stays open.
std::optional<double> request_timeout(const ServerRequest& request) {
    const json::Value& data = request.data;
    if (!data.is_object()) return DEFAULT_REQUEST_LIMIT_SECONDS;
    auto it = data.find("timeout_ms");
    if (it == data.end() || it->is_null()) return DEFAULT_REQUEST_LIMIT_SECONDS;
    if (it->is_number()) return limit_from(it->get<double>());
    if (it->is_string()) {
        std::string_view text = it->get_ref<const std::string&>();
        // std::from_chars does not accept a leading plus sign, so one is taken off here. A second
        // one still makes the text unreadable.
        if (text.starts_with('+')) text.remove_prefix(1);
        double value = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        // The number must fill the whole text. For "10s" the parse stops at the s, end falls
        // short, and the value is refused instead of being read as 10.
        if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
        return limit_from(value);
    }
    return std::nullopt;
}

App::App(GuiContext gui_handle, Inbox sender, rt::Receiver<AppMessage> rx)
    : gui(std::move(gui_handle)),
      inbox(std::move(sender)),
      inbox_rx(std::move(rx)),
      image_decodes(std::make_shared<gui::DecodeStop>()),
      pictures(std::make_shared<PictureLane>(2)) {}

// The socket task is cancelled and its acknowledgement channel closed while the runtime it runs on
// still exists.
App::~App() {
    stop_socket_task();
    // A picture being drawn would hold the runtime's end up; what is left on the lane
    // then ends at once.
    image_decodes->stop();
    pictures->stop();
    // Sessions handed to the writer reach the disk before its runtime goes.
    code.saver->flush();
    // Stop the runtime first: its tasks hold copies of the inbox and the handles.
    runtime.reset();
}

// Fails when the runtime cannot be started. A notice from loading the settings or code sessions
// that were skipped become warning toasts, and start-up goes on.
Result<std::unique_ptr<App>> App::create(AppOptions options) {
    auto [tx, rx] = rt::bounded_channel<AppMessage>(std::make_shared<InboxPolicy>());
    std::unique_ptr<App> app(new App(std::move(options.gui), std::move(tx), std::move(rx)));
    std::string config_notice;
    app->config = options.config ? std::move(*options.config) : Config::load(&config_notice);
    app->silence_limit = options.silence_limit;
    app->answer_limit = options.answer_limit;
    app->session_check_limit = options.session_check_limit;

    auto runtime = options.make_runtime ? options.make_runtime()
                                        : rt::Runtime::create({.io_threads = 2, .blocking_threads = 4});
    if (!runtime) return std::move(runtime).error().context("starting the background work");
    app->runtime = std::move(runtime).value();
    // A session that could not be written is reported in the next frame.
    app->code.saver->on_new_failure([gui = app->gui] {
        // The callback holds a copy of the GUI handle and not the App, and does no more than ask
        // for a frame. The toast is made in report_session_save_failures, which frame() calls.
        if (gui) gui->request_repaint();
    });

    // The setting keeps its stored value until the first frame copies the zoom back.
    if (app->gui) app->gui->set_zoom_factor(initial_zoom(app->config.ui_scale));

    app->login_server_url = app->config.server_url;
    app->login_email = app->config.email;
    if (!config_notice.empty()) app->push_toast(ToastKind::Warning, agent::tools::lossy_utf8(config_notice));
    std::vector<std::string> skipped;
    app->code.sessions = code_mode::load_sessions(&skipped);
    if (!skipped.empty()) {
        std::string names;
        // Lists at most five names and counts the others: seven skipped sessions give five names
        // followed by " and 2 more".
        for (size_t i = 0; i < skipped.size() && i < 5; ++i) names += (i ? ", " : "") + agent::tools::lossy_utf8(skipped[i]);
        if (skipped.size() > 5) names += fmt::format(" and {} more", skipped.size() - 5);
        app->push_toast(ToastKind::Warning, "Some code sessions were not loaded: " + names);
    }
    // The raw pointer stays valid when the unique_ptr is moved to the caller, because the App
    // itself keeps its address. The callback is a member of that App and must not be copied out to
    // something that outlives it.
    app->open_preview = [a = app.get()](const std::string& language, const std::string& text) {
        preview::open_preview(*a, language, text);
    };

    if (app->config.check_updates && options.start_release_check &&
        release_check_allowed(std::getenv("CORVANE_UPDATE_URL") != nullptr, current_executable())) {
        options.start_release_check(*app);
    }

    // Comes last because it needs the loaded settings and the runtime: spawn_task drops work when
    // there is no runtime.
    app->restore_session();
    return app;
}

// Returns whether the settings were written. A success clears config_save_problem, so the next
// failure after it is shown again.
bool App::save_config() {
    Status written = config.save();
    if (written) {
        config_save_problem.reset();
        return true;
    }
    std::string reason = written.error().to_string();
    // Once per stretch of failures: every change saves, and a full disk stays full.
    if (!config_save_problem) {
        std::fprintf(stderr, "corvane: could not save the settings: %s\n", reason.c_str());
        push_toast(ToastKind::Warning, "Could not save the settings: " + reason);
    }
    // Replaced on each failure, also on those that raise no toast, so that finish_saves reports
    // the latest reason.
    config_save_problem = std::move(reason);
    return false;
}

void App::report_session_save_failures() {
    for (const auto& failure : code.saver->take_new_failures()) {
        std::fprintf(stderr, "corvane: could not save the code session \"%s\": %s\n", failure.title.c_str(),
                     failure.reason.c_str());
        push_toast(ToastKind::Warning, fmt::format("Could not save the session \"{}\": {}", failure.title, failure.reason));
    }
}

// Writes the settings and tries again the sessions whose last write failed. A session that has
// been removed in the meantime is not found and is passed over.
void App::save() {
    save_config();
    for (const auto& failure : code.saver->unsaved()) {
        if (const code_mode::Session* session = code.find_session(failure.id)) code.saver->save(runtime, *session);
    }
}

// Flushing first lets queued writes finish, so that unsaved() below reflects their outcome. What
// remains is printed to stderr, because this runs while quitting.
void App::finish_saves() {
    code.saver->flush();
    if (config_save_problem)
        std::fprintf(stderr, "corvane: quitting with unsaved settings: %s\n", config_save_problem->c_str());
    for (const auto& failure : code.saver->unsaved()) {
        std::fprintf(stderr, "corvane: quitting with the code session \"%s\" unsaved: %s\n", failure.title.c_str(),
                     failure.reason.c_str());
    }
}

// Does nothing without a stored token and server URL, or while a client, a check or a sign-in
// already exists. The outcome arrives as SignedIn, SignInFailed or SessionExpired, and each of
// these lowers restoring again.
void App::restore_session() {
    // A stored session is checked before the login form is offered. The App
    // keeps no client until the server accepted the token.
    if (!config.token || config.server_url.empty() || client || restoring || signing_in) return;
    auto stored = api::Client::create(config.server_url, config.token, silence_limit, answer_limit);
    restoring = true;
    login_error.reset();
    spawn_task(restore_session_task(std::move(stored), session_check_limit));
}

// Leaves the running task alone and raises the counter instead, so that its answer no longer
// matches sign_ins and handle_message drops it. The flags are lowered here because that dropped
// answer cannot do it.
void App::cancel_sign_in() {
    if (!restoring && !signing_in) return;
    restoring = false;
    signing_in = false;
    // Whatever the abandoned request still brings is of an earlier sign-in.
    ++sign_ins;
}

void App::spawn_task(TaskWork work) {
    if (!runtime) return;
    // SignedIn compares this count before and after load_workspace_data to learn how many answers
    // to expect.
    ++tasks_started;
    // Raised before the spawn, so the task counts as running even before a thread has picked it
    // up.
    running_tasks->fetch_add(1);
    // The task and the counter are passed as parameters, not captured. The lambda object is gone
    // at the end of this statement, and a coroutine that used its captures after that would read
    // freed memory; parameters live in the coroutine's own frame.
    runtime->spawn([](rt::Task<void> task, std::shared_ptr<std::atomic<int>> running) -> rt::Task<void> {
        // Counted down however the task ends, cancelled with its runtime included.
        struct Done {
            std::shared_ptr<std::atomic<int>> running;
            ~Done() { running->fetch_sub(1); }
        } done{std::move(running)};
        co_await std::move(task);
    }(report(std::move(work), inbox, gui, sign_ins), running_tasks));
}

// [SECTION] Inbox

void App::drain_inbox() {
    // A frame takes at most one limit's worth, so a flood cannot hold it (and quit) up;
    // the rest waits for the next frame, which follows at once.
    std::vector<AppMessage> batch;
    // Live events sent from here on wake the window for the next frame.
    inbox_rx.rearm();
    // The limit equals the inbox policy's own item count. Messages beyond it stay in the channel
    // in their order.
    while (batch.size() < InboxPolicy::kMaxItems) {
        auto message = inbox_rx.try_receive();
        if (!message) break;
        batch.push_back(std::move(*message));
    }
    // A full batch means more may be waiting, so another frame is requested even if no new message
    // wakes the window.
    if (batch.size() == InboxPolicy::kMaxItems && gui) gui->request_repaint();
    // For each message, moot holds kNotMoot or the index of the newer message that replaces it.
    // Replaced ones are skipped below, unless the newer one turns out to be unreadable.
    const std::vector<size_t> moot = moot_state_events(batch);
    for (size_t i = 0; i < batch.size(); ++i) {
        if (moot[i] != kNotMoot) continue;
        if (state_frame_of(batch[i]) == nullptr) {
            handle_message(std::move(batch[i]));
            continue;
        }
        // A frame that does not read leaves the newest older one of its message to apply.
        for (size_t at = i;;) {
            // Tries the frame, then its own fallback, then the newest older message it had
            // replaced. With moot[1] = 4 and moot[4] = 7, a failure at 7 leads to 4 and a failure
            // there to 1. The index falls with each step, so the loop ends.
            if (apply_state_frame(*state_frame_of(batch[at]))) break;
            const auto& event = *std::get<AppMessage::Socket>(batch[at].kind).event.get<socket::SocketEvent::Event>();
            if (event.fallback && apply_state_frame(*event.fallback)) break;
            const size_t newer = at;
            for (size_t k = newer; k-- > 0;) {
                if (moot[k] == newer) {
                    at = k;
                    break;
                }
            }
            // No older message was replaced by this one, so there is nothing left to apply.
            if (at == newer) break;
        }
    }
}

// Stamped with now(), the same clock that frame() hands to expire_toasts.
void App::push_toast(ToastKind kind, std::string text) { app::push_toast(toasts, kind, std::move(text), now()); }

// A refusal marked unauthorized is held back until the session check answers. SessionChecked then
// shows the held texts as warnings if the session is still good, or drops them and signs out if it
// has expired.
void App::warn_or_check_session(std::string text, bool unauthorized) {
    if (!unauthorized) {
        push_toast(ToastKind::Warning, std::move(text));
        return;
    }
    // Servers also answer 401 for a chat that does not exist: only the session
    // check's own 401 ends the session.
    if (!client) return;
    held_refusals.push_back(std::move(text));
    // Several refusals in a row share one check; the later texts join the held list and are
    // settled by the same answer.
    if (!session_check_running) {
        session_check_running = true;
        spawn_api_task([](api::Client c) { return check_session_task(std::move(c)); });
    }
}

// Applies one message. A sign_in of 0 marks a message tied to no sign-in, which is let through.
// The subsystem handlers are asked in turn, and the first to return true ends the work; the rest
// is decided by type in the visit below.
void App::handle_message(AppMessage message) {
    // Work started under an earlier sign-in must not touch this one.
    if (message.sign_in != 0 && message.sign_in != sign_ins) return;
    // Kept because the handling below may itself raise sign_ins. The answer that signs in or signs
    // out then fails the comparison at the end and is not counted for the new account.
    const std::uint64_t stamp = message.sign_in;
    const bool task_answer = stamp != 0 && !message.is<AppMessage::Socket>();
    // Looked at before the handlers below, since one of them may take the message and return.
    if (const auto* live = message.get<AppMessage::Socket>()) {
        if (std::holds_alternative<socket::SocketEvent::Connected>(live->event.kind)) list_retry_connection(true);
        if (std::holds_alternative<socket::SocketEvent::Disconnected>(live->event.kind)) list_retry_connection(false);
    }
    if (handle_chat_message(message)) return;
    if (handle_attachment_message(message)) return;
    if (handle_desktop_message(message)) return;
    if (handle_open_message(message)) return;
    if (code_mode::handle_code_message(*this, message)) return;
    // A return inside the lambda leaves only the lambda. An answer that stops early, such as
    // Models with a selection that is still valid, is therefore still counted after the visit.
    std::visit(
        [this](auto&& m) {
            using M = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<M, AppMessage::SignedIn>) {
                // Raised before anything is started, so that the socket and the loads below carry
                // the new number and stragglers of the previous sign-in are dropped.
                ++sign_ins;
                // The address and token are read while m.client still holds them; further down it
                // is moved into client.
                config.server_url = m.client.base_url();
                config.token = m.client.token();
                config.email = m.user.email;
                save_config();
                account_name = m.user.name;
                client = std::move(m.client);
                user = std::move(m.user);
                signing_in = false;
                restoring = false;
                // Ends a connection left from before, so that two are not feeding the inbox.
                // start_socket_task reads the token without a test, hence the condition on the
                // next line.
                stop_socket_task();
                if (client->token()) start_socket_task();
                // The difference is the number of loads that were really started. list_trim is
                // told of that many and hears of each one as its answer is applied.
                const size_t before = tasks_started;
                load_workspace_data();
                list_trim.expect(tasks_started - before);
                new_chat();
            } else if constexpr (std::is_same_v<M, AppMessage::SignInFailed>) {
                // Also a session check that could not reach a verdict: the token stays.
                signing_in = false;
                restoring = false;
                login_error = std::move(m.text);
            } else if constexpr (std::is_same_v<M, AppMessage::SessionExpired>) {
                restoring = false;
                // Drops the token but keeps the server URL and email, so the user can sign in
                // again without typing them.
                config.token.reset();
                save_config();
                login_error = "Your session has expired. Please sign in again.";
            } else if constexpr (std::is_same_v<M, AppMessage::ServerConfig>) {
                server_config = std::move(m.config);
                // Server settings, user settings and models are loaded by separate tasks and can
                // arrive in any order. Each of the three branches picks default models as soon as
                // the model list is there, so the last arrival completes the choice.
                if (selected_models.empty() && !models.empty()) {
                    selected_models = default_chat_models();
                    current_chat.models = selected_models;
                }
            } else if constexpr (std::is_same_v<M, AppMessage::UserSettings>) {
                user_settings = std::move(m.settings);
                // The user's settings count in the choice of defaults, so an empty chat gets a
                // fresh choice even if models were already picked. A chat with messages keeps its
                // selection.
                if (current_chat.messages.empty() && !models.empty()) selected_models = default_chat_models();
            } else if constexpr (std::is_same_v<M, AppMessage::Models>) {
                models = std::move(m.models);
                // A reload of the models leaves a selection alone while all its ids still exist.
                // If one is gone, the selection is replaced, but not in a chat that already has
                // messages.
                if (!selected_models.empty() && all_selected_models_present(selected_models, models)) return;
                if (!current_chat.messages.empty()) return;
                selected_models = default_chat_models();
                current_chat.models = selected_models;
            } else if constexpr (std::is_same_v<M, AppMessage::Prompts>) {
                prompts = std::move(m.prompts);
            } else if constexpr (std::is_same_v<M, AppMessage::Tools>) {
                tools = std::move(m.tools);
            } else if constexpr (std::is_same_v<M, AppMessage::KnowledgeBases>) {
                knowledge = std::move(m.knowledge);
            } else if constexpr (std::is_same_v<M, AppMessage::Folders>) {
                folders = std::move(m.folders);
                list_read(kFoldersFailed);
            } else if constexpr (std::is_same_v<M, AppMessage::PinnedChats>) {
                // Must run before the list is stored: a title learned from a live event may be
                // newer than the one this read brought back.
                keep_event_titles(m.chats, m.asked);
                pinned_chats = std::move(m.chats);
                list_read(kPinnedFailed);
            } else if constexpr (std::is_same_v<M, AppMessage::ListFailed>) {
                list_failed(m.what, std::move(m.error), true);
            } else if constexpr (std::is_same_v<M, AppMessage::ArchivedChats>) {
                archived_chats = std::move(m.chats);
            } else if constexpr (std::is_same_v<M, AppMessage::Memories>) {
                memories = std::move(m.memories);
            } else if constexpr (std::is_same_v<M, AppMessage::Notes>) {
                notes.notes = std::move(m.notes);
            } else if constexpr (std::is_same_v<M, AppMessage::Users>) {
                users = std::move(m.users);
            } else if constexpr (std::is_same_v<M, AppMessage::ApiKey>) {
                api_key = std::move(m.key);
            } else if constexpr (std::is_same_v<M, AppMessage::ShareLink>) {
                share_link = m.url;
                modal = Modal::ShareChat{std::move(m.url)};
            } else if constexpr (std::is_same_v<M, AppMessage::ChatPage>) {
                loading_more_chats = false;
                // Tells a failed page apart from one still loading. chat_page is left as it was on
                // failure, so load_more_chats asks for the same page again.
                chat_page_failed = m.failure.has_value();
                // A later page waits for a click; the first is asked for again by itself.
                if (m.failure) return list_failed(kChatsFailed, std::move(*m.failure), m.page == 1);
                if (m.page == 1) list_read(kChatsFailed);
                // A page of 60 or more is taken as a sign that another follows. With 59 chats the
                // end is reached; with exactly 60 one more page is asked for, which may be empty.
                more_chats = m.chats.size() >= 60;
                keep_event_titles(m.chats, m.asked);
                if (m.page == 1) {
                    chats = std::move(m.chats);
                } else {
                    // Chats can shift between two reads, so a later page may repeat items that are
                    // already listed; those are left out.
                    extend_new_items(chats, std::move(m.chats));
                }
                chat_page = m.page;
            } else if constexpr (std::is_same_v<M, AppMessage::FolderChats>) {
                keep_event_titles(m.chats, m.asked);
                folder_chats[std::move(m.folder_id)] = std::move(m.chats);
            } else if constexpr (std::is_same_v<M, AppMessage::SearchResults>) {
                keep_event_titles(m.chats, m.asked);
                // The user may have typed on since this search started.
                if (m.query == core::trim(chat_search_text)) {
                    // The results are stored with the query they answer. search_text_changed
                    // compares against it to decide whether they may stay on screen.
                    search_results = std::move(m.chats);
                    search_results_text = std::move(m.query);
                }
            } else if constexpr (std::is_same_v<M, AppMessage::NoteOpened>) {
                // Title and text are taken out before the note is moved into notes.open below. A
                // note without data, or without a string at /content/md, opens with empty text.
                notes.title = m.note.title;
                const json::Value* md = m.note.data ? json::pointer(*m.note.data, "/content/md") : nullptr;
                notes.text = md && md->is_string() ? md->get<std::string>() : std::string();
                notes.changed = false;
                notes.failures = 0;
                notes.retry_at = 0;
                notes.open = std::move(m.note);
                notes.focus_text = true;
                restore_note_draft();
            } else if constexpr (std::is_same_v<M, AppMessage::KnowledgeFiles>) {
                // The user may have opened another knowledge base while this one loaded; its files
                // are then dropped.
                if (workspace.open_knowledge && *workspace.open_knowledge == m.knowledge_id) {
                    workspace.knowledge_files = std::move(m.files);
                }
            } else if constexpr (std::is_same_v<M, AppMessage::Done>) {
                // Re-reads from the server whatever a finished action has changed. Chats and
                // folders go through refresh_chat_lists, which gathers several requests into one
                // reload, while the other lists are asked for at once.
                switch (m.reload) {
                    case ReloadKind::Chats:
                        refresh_chat_lists();
                        break;
                    case ReloadKind::Folders:
                        refresh_chat_lists();  // the folders come with them
                        break;
                    case ReloadKind::Prompts:
                        spawn_api_task([](api::Client c) { return load_prompts_task(std::move(c)); });
                        break;
                    case ReloadKind::Knowledge:
                        spawn_api_task([](api::Client c) { return load_knowledge_task(std::move(c)); });
                        break;
                    case ReloadKind::Memories:
                        spawn_api_task([](api::Client c) { return load_memories_task(std::move(c)); });
                        break;
                    case ReloadKind::Notes:
                        spawn_api_task([](api::Client c) { return load_notes_task(std::move(c)); });
                        break;
                    case ReloadKind::Users:
                        load_users();
                        break;
                    case ReloadKind::Archived:
                        spawn_api_task([](api::Client c) { return load_archived_chats_task(std::move(c)); });
                        refresh_chat_lists();
                        break;
                }
            } else if constexpr (std::is_same_v<M, AppMessage::Ack>) {
            } else if constexpr (std::is_same_v<M, AppMessage::Toast>) {
                settle_note_save();
                // The flag is shared with the task that saves the settings. If that save was
                // refused, the settings count as changed again, so the next save_user_settings
                // sends them once more. This comes before the test for empty text, so that a
                // silent toast settles it too.
                if (settings_save_refused && *settings_save_refused) {
                    settings_save_refused.reset();
                    user_settings_changed = true;
                }
                if (m.text.empty()) return;
                // An error text that begins with 401 is not shown at once, because it may mean
                // that the session is over.
                if (std::string_view(m.text).starts_with("401")) {
                    warn_or_check_session(std::move(m.text), true);
                    return;
                }
                push_toast(m.kind, std::move(m.text));
            } else if constexpr (std::is_same_v<M, AppMessage::SessionChecked>) {
                session_check_running = false;
                // Taken out first because sign_out empties held_refusals as well. In the expired
                // case the texts are simply discarded with this local.
                auto held = std::move(held_refusals);
                held_refusals.clear();
                if (m.expired) {
                    // Running replies end with what arrived; the login card says why, and
                    // only it (no toast besides).
                    for (const auto& [id, chat_id] : running_replies) {
                        // Has to happen before sign_out, which clears running_replies and replaces
                        // the chats being looked up here.
                        if (chat::ChatState* chat = chat_state_with_message(id)) chat->messages.at(id).done = true;
                    }
                    sign_out();
                    login_error = "Your session has expired. Please sign in again.";
                    return;
                }
                for (auto& text : held) {
                    if (!text.empty()) push_toast(ToastKind::Warning, std::move(text));
                }
            } else {
                // Chat, reply, code-mode and desktop messages are applied by
                // their own subsystems; until they are wired, they change nothing.
            }
        },
        std::move(message.kind));
    // Counted once applied, and only under the sign-in that asked.
    if (task_answer && stamp == sign_ins) list_trim.answered();
}

// [SECTION] Account and lists

void App::sign_in() {
    std::string url = api::normalize_server_url(login_server_url);
    std::string email(core::trim(login_email));
    // URL and email are trimmed, but the password is used exactly as typed, since blanks may
    // belong to it.
    if (url.empty() || email.empty() || login_password.empty()) {
        login_error = "Please fill in the server URL, email and password.";
        return;
    }
    signing_in = true;
    login_error.reset();
    login_server_url = url;
    std::string password = std::move(login_password);
    // A moved-from string may hold anything, so the field is cleared explicitly and the password
    // does not linger in the form.
    login_password.clear();
    spawn_task(sign_in_task(std::move(url), std::move(email), std::move(password), silence_limit, answer_limit));
}

// Ends the account's work and empties what was held for it. It runs on request and also when the
// session check finds the session expired. The order counts: the farewell call needs the client,
// and the counter is raised before the flags of dropped answers are reset.
void App::sign_out() {
    if (client && runtime) {
        // Started while client is still set. It goes straight to the runtime and not through
        // spawn_task, so it is neither stamped nor counted as a workspace task.
        runtime->spawn(sign_out_task(*client));
    }
    // Tasks still running for this account report to nobody.
    ++sign_ins;
    held_refusals.clear();
    // The answer of a check still under way is dropped because of the raised counter. Left
    // standing, this flag would keep warn_or_check_session from starting another check.
    session_check_running = false;
    restoring = false;
    stop_socket_task();
    socket_session_id.reset();
    socket_connection.reset();
    // Agents work with this account's client: they stop with it.
    code_mode::end_account_work(*this);
    running_replies.clear();
    temporary_replies.clear();
    heard_replies.clear();
    // Saved without the token, so the next start offers the login form instead of restoring this
    // session.
    config.token.reset();
    save_config();
    client.reset();
    user.reset();
    current_chat = chat::ChatState::create({});
    background_chats.clear();
    chats.clear();
    pinned_chats.clear();
    folders.clear();
    folder_chats.clear();
    chat_lists_due.reset();
    chat_lists_wake = 0;
    // The page being loaded will be dropped on arrival, so nobody else would lower this flag.
    loading_more_chats = false;
    // Uploads of this account stop, and its images are not shown to the next.
    for (const auto& attachment : attachments) {
        // The progress object is told to stop before the list that leads to it is cleared.
        if (attachment.progress) attachment.progress->cancel = true;
    }
    attachments.clear();
    // The draft is this account's too.
    composer_text.clear();
    image_uris.clear();
    modal = Modal::None{};
    view = View::Chat;
    signing_in = false;
    login_password.clear();
    // Nothing of this account may be sent under the next one: completion
    // bodies held back, the question waiting for an answer, and unsent
    // acknowledgements (their channel closed with the live connection).
    queued_completions.clear();
    chats_awaiting_creation.clear();
    server_request.reset();
    // Answers that would take entries out of these sets are dropped from now on. An entry left
    // behind would make poll_reply_status pass over its chat for good.
    status_in_flight.clear();
    feedback_in_flight.clear();
    refreshes_in_flight.clear();
    reply_tasks.clear();
    stop_when_accepted.clear();
    status_unread_since.clear();
    stopped_replies.clear();
    end_saves.clear();
    end_saves_wake = 0;
    event_titles.clear();
}

// The number given here is the one of the sign-in that opened the connection, so events still
// under way after a sign-out are dropped by handle_message.
void socket_event_sink(const Inbox& inbox, const GuiContext& gui, uint64_t sign_in, socket::SocketEvent event) {
    AppMessage message = AppMessage::Socket{std::move(event)};
    message.sign_in = sign_in;
    // One wake per frame: the frame it brings takes every event that came meanwhile (a
    // streamed reply sends one per token, several per frame).
    if (inbox.send_waking(std::move(message)) && gui) gui->request_repaint();
}

// Needs a runtime, a client and its token. Each connection task gets its own acknowledgement
// channel, so answers left over from an earlier one cannot reach it.
void App::start_socket_task() {
    auto [ack_tx, ack_rx] = rt::unbounded_channel<socket::SocketAck>();
    socket_acks = std::move(ack_tx);
    // The source lambda shares ownership of the receiver, which keeps it alive for as long as the
    // socket task can ask for acknowledgements.
    auto acks = std::make_shared<rt::Receiver<socket::SocketAck>>(std::move(ack_rx));
    // sign_ins is copied now and not read on each event, which ties the events to this sign-in.
    // The lambda holds the inbox and GUI handles but no pointer to the App.
    socket::EventSink sink = [inbox = inbox, gui = gui, sign_in = sign_ins](socket::SocketEvent event) {
        socket_event_sink(inbox, gui, sign_in, std::move(event));
    };
    socket::AckSource source = [acks]() { return acks->receive(); };
    // Gives the socket task a way to wait until the inbox has room again.
    socket::RoomWait room = [inbox = inbox]() { return inbox.wait_for_room(); };
    socket_task = runtime->spawn_alone(socket::run_socket_task(std::move(sink), client->base_url(), *client->token(),
                                                         std::move(source), {}, std::move(room)));
}

// May be called when no connection exists, as happens on a first sign-in.
void App::stop_socket_task() {
    if (socket_task) socket_task->cancel();
    socket_task.reset();
    // Dropping the sender closes the channel: unsent acknowledgements go with it.
    socket_acks.reset();
}

// [SECTION] Server calls

void App::send_socket_ack(uint64_t connection, uint64_t ack_id, json::Value answer) {
    // Without a live channel the answer is dropped. The connection number travels with it because
    // acknowledgement ids belong to the connection that asked.
    if (!socket_acks) return;
    socket_acks->send(socket::SocketAck{connection, socket::encode_ack(ack_id, answer)});
}

// Starts one task per kind of data, so a slow or failed load does not hold up the others. The
// answers come in no fixed order, and handle_message must cope with that.
void App::load_workspace_data() {
    spawn_api_task([](api::Client c) { return load_server_config_task(std::move(c)); });
    spawn_api_task([](api::Client c) { return load_user_settings_task(std::move(c)); });
    spawn_api_task([](api::Client c) { return load_models_task(std::move(c)); });
    spawn_api_task([](api::Client c) { return load_prompts_task(std::move(c)); });
    spawn_api_task([](api::Client c) { return load_tools_task(std::move(c)); });
    spawn_api_task([](api::Client c) { return load_knowledge_task(std::move(c)); });
    // At sign-in nothing else asks for the lists: they go out with the rest.
    send_chat_lists_refresh();
}

void App::refresh_folders() {
    spawn_api_task([](api::Client c) { return load_folders_task(std::move(c)); });
}

namespace {
// A clock of its own: the reload waits real time whatever the window's clock says.
double monotonic_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Wakes the frames once the waiting list reload is due; until then nothing needs drawing.
TaskWork chat_lists_wake_task(double seconds) {
    // Rounded up so that the timer cannot fire before the due time. A frame that came too early
    // would send nothing, and no second timer would be started for the same due time.
    const auto wait = std::chrono::ceil<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, wait);
    co_await timer.async_wait(boost::asio::use_awaitable);
    // An Ack changes nothing by itself; it is there to bring the frame that looks at the due
    // times.
    co_return AppMessage{AppMessage::Ack{}};
}
}  // namespace

// Gathers a burst of requests into one reload. Each call pushes the due time back by kListQuiet,
// but not past kListLatest after the first. If these were 1 and 5, calls at 0 and 0.5 would give
// due times of 1 and 1.5, and steady calls would still lead to a reload at 5.
void App::refresh_chat_lists() {
    if (!client) return;
    const double t = monotonic_seconds();
    // Remembers the first request of a burst; the upper bound is measured from here.
    if (!chat_lists_due) chat_lists_asked = t;
    chat_lists_due = std::min(t + kListQuiet, chat_lists_asked + kListLatest);
    // The lists count as loading from now on, so no page is asked for meanwhile.
    loading_more_chats = true;
    if (gui) gui->request_repaint();
}

// Puts a chat at the top of its list without a server read. Returns false, with nothing changed,
// when the chat lies in a folder whose chats are not loaded.
bool App::show_chat_in_lists(const api::ChatRecord& record) {
    std::vector<api::ChatListItem>* list = &chats;
    if (record.folder_id) {
        auto found = folder_chats.find(*record.folder_id);
        if (found == folder_chats.end()) return false;
        list = &found->second;
    }
    api::ChatListItem item{record.id, record.title, record.updated_at, record.created_at};
    if (auto at = std::find_if(list->begin(), list->end(), [&](const auto& c) { return c.id == record.id; });
        at != list->end()) {
        // The old entry goes first, so the chat moves to the top and does not appear twice.
        list->erase(at);
    }
    list->insert(list->begin(), std::move(item));
    for (api::ChatListItem& pinned : pinned_chats) {
        if (pinned.id != record.id) continue;
        // Pinned chats keep their order; title and time are updated in place.
        pinned.title = record.title;
        pinned.updated_at = record.updated_at;
    }
    return true;
}

// A chat can stand in several lists at once, so all of them are searched. The result tells whether
// it was found in at least one.
bool App::retitle_chat_in_lists(const std::string& chat_id, const std::string& title) {
    bool found = false;
    auto retitle = [&](std::vector<api::ChatListItem>& list) {
        for (api::ChatListItem& c : list) {
            if (c.id != chat_id) continue;
            c.title = title;
            found = true;
        }
    };
    retitle(chats);
    retitle(pinned_chats);
    for (auto& [folder, list] : folder_chats) retitle(list);
    if (search_results) retitle(*search_results);
    return found;
}

void App::send_chat_lists_refresh() {
    // Clears the due time first, so that the next frame does not send the same reload again,
    // whichever caller got here.
    chat_lists_due.reset();
    chat_lists_wake = 0;
    if (!client) {
        loading_more_chats = false;
        return;
    }
    refresh_folders();
    // Starts over at page 1. Its answer replaces the whole list, so pages added earlier are gone
    // until they are asked for again.
    chat_page = 1;
    more_chats = true;
    loading_more_chats = true;
    chat_page_failed = false;
    spawn_list_read(load_chat_page_task(*client, 1));
    spawn_list_read(load_pinned_chats_task(*client));
    // Works on a copy, so the loop does not depend on expanded_folders staying unchanged while the
    // loads are started.
    auto open = expanded_folders;
    for (const auto& id : open) load_folder_chats(id);
    // Only an open search dialog shows the results again.
    if (modal.is<Modal::SearchChats>() && !core::is_blank(chat_search_text)) search_chats();
}

// The loading flag keeps a second click or scroll from asking for the same page twice. It stays up
// until a ChatPage message, good or failed, arrives.
void App::load_more_chats() {
    if (loading_more_chats || !more_chats) return;
    loading_more_chats = true;
    if (!client) return;
    spawn_list_read(load_chat_page_task(*client, chat_page + 1));
}

void App::load_folder_chats(const std::string& folder_id) {
    if (!client) return;
    spawn_list_read(load_folder_chats_task(*client, folder_id));
}

namespace {
// Writes the read's number into the answer if its message type has an asked field; for other types
// the branch compiles to nothing. Failures pass through unchanged.
TaskWork stamped_list_read(TaskWork work, uint64_t asked) {
    Result<AppMessage> answer = co_await std::move(work);
    if (answer) {
        std::visit(
            [asked](auto& m) {
                if constexpr (requires { m.asked; }) m.asked = asked;
            },
            answer.value().kind);
    }
    co_return answer;
}
}  // namespace

// Holds back the save of a finished reply until the server is done with the chat. Queuing again
// for the same chat replaces the held object and restarts its waiting time.
void App::queue_end_save(const std::string& chat_id, json::Value object) {
    const double t = monotonic_seconds();
    end_saves[chat_id] = EndSave{std::move(object), t, t + kEndSaveLook};
}

void App::poll_end_saves() {
    if (end_saves.empty() || !client) return;
    const double t = monotonic_seconds();
    double next = 0;
    for (const auto& [chat_id, pending] : end_saves) {
        // Shares this set with poll_reply_status, so a chat has one status check under way at a
        // time.
        if (status_in_flight.count(chat_id)) continue;
        // A new reply of the chat is polled as any running one; its end saves again.
        if (std::any_of(running_replies.begin(), running_replies.end(),
                        [&](const auto& reply) { return reply.second == chat_id; }))
            continue;
        if (t < pending.next) {
            // Collects the earliest look still ahead; 0 stands for none.
            next = next == 0 ? pending.next : std::min(next, pending.next);
            continue;
        }
        status_in_flight.insert(chat_id);
        spawn_api_task([id = chat_id](api::Client c) { return check_chat_tasks_task(std::move(c), id); });
    }
    // A timer, not a stream of frames, brings the frame of the next look.
    if (next != 0 && (end_saves_wake < t || next < end_saves_wake)) {
        end_saves_wake = next;
        spawn_task(chat_lists_wake_task(next - t));
    }
}

// Returns true when the status answered a held save and has been dealt with here. Returns false
// when nothing is held for the chat or a new reply is running in it, so that the caller treats it
// as an ordinary status.
bool App::end_save_checked(const AppMessage::ChatStatus& status) {
    auto pending = end_saves.find(status.chat_id);
    if (pending == end_saves.end()) return false;
    if (std::any_of(running_replies.begin(), running_replies.end(),
                    [&](const auto& reply) { return reply.second == status.chat_id; }))
        return false;
    const double t = monotonic_seconds();
    // Still at work on the chat (or the task list cannot be read): looked at again later,
    // and saved all the same once that has gone on for too long.
    if ((!status.running || *status.running) && t - pending->second.since < kEndSaveLongest) {
        pending->second.next = t + kEndSaveLook;
        return true;
    }
    // The object is moved out before the erase, which destroys the entry it lives in.
    json::Value object = std::move(pending->second.object);
    end_saves.erase(pending);
    send_end_save(status.chat_id, std::move(object), status.record ? &*status.record : nullptr);
    return true;
}

// Numbers the reads in the order they are sent, so that their answers can be weighed against
// titles from live events.
void App::spawn_list_read(TaskWork work) { spawn_task(stamped_list_read(std::move(work), ++list_reads)); }

// Each remembered title carries a read number. With 7 stored, the answers to reads 6 and 7 get the
// event's title, while read 8 was asked later and keeps what the server sent.
void App::keep_event_titles(std::vector<api::ChatListItem>& list, uint64_t asked) const {
    if (event_titles.empty()) return;
    for (api::ChatListItem& item : list) {
        auto title = event_titles.find(item.id);
        if (title != event_titles.end() && asked <= title->second.second) item.title = title->second.first;
    }
}

void App::search_text_changed() {
    // An Enter pressed for the text before is not one for this text.
    search_open_first = false;
    const std::string_view query = core::trim(chat_search_text);
    // Results stay if the trimmed text is still the one they answer, so typing a trailing blank
    // does not make them vanish.
    if (query.empty() || query != search_results_text) search_results.reset();
    if (query.empty()) {
        search_due.reset();
        return;
    }
    // Each change moves the time on, so the search goes out once typing has paused.
    search_due = now() + kSearchPause;
    if (gui) gui->request_repaint_after(kSearchPause);
}

// Searches at once and cancels the pause, which would otherwise send the same query again.
void App::search_chats() {
    search_due.reset();
    std::string query(core::trim(chat_search_text));
    if (query.empty()) {
        search_results.reset();
        return;
    }
    if (!client) return;
    // Remembered so that search_and_open_first can tell whether a search on its way is for the
    // current text.
    search_sent_text = query;
    spawn_list_read(search_watch.watch(search_chats_task(*client, query)));
}

void App::search_and_open_first() {
    const std::string_view query = core::trim(chat_search_text);
    if (query.empty()) return;
    search_open_first = true;
    // A search of this very text on its way is waited for, not asked again.
    if (search_due || search_sent_text != query || !search_watch.waiting()) search_chats();
}

void App::search_dialog_closed() {
    search_due.reset();
    search_open_first = false;
}

void App::save_user_settings() {
    if (!user_settings_changed) return;
    // Lowered before sending, so a change made while the save is under way raises it again and is
    // not lost.
    user_settings_changed = false;
    json::Value copy = user_settings;
    // Each save gets a flag of its own, so a refusal of an older save is not taken for one of the
    // newest.
    auto refused = settings_save_refused = std::make_shared<std::atomic<bool>>(false);
    spawn_api_task([&](api::Client c) { return note_refusal(save_user_settings_task(std::move(c), copy), refused); });
}

// Builds the path down to the key: settings or a ui entry that are not objects are replaced by
// empty ones. This marks the settings as changed, and save_user_settings sends them.
void App::set_ui_setting(const std::string& key, json::Value value) {
    if (!user_settings.is_object()) user_settings = json::Value::object();
    auto& ui = user_settings["ui"];
    if (!ui.is_object()) ui = json::Value::object();
    ui[key] = std::move(value);
    user_settings_changed = true;
}

std::vector<std::string> App::default_chat_models() const {
    return chat::default_chat_models(models, user_settings, server_config.default_models);
}

std::optional<std::string> App::default_code_model() const {
    return chat::default_code_model(config.code_model, selected_models, models, user_settings,
                                    server_config.default_models);
}

// [SECTION] Per-frame work

void App::raw_input_hook(std::vector<RawEvent>& events, std::optional<double> input_time) {
    // The time of the input itself is preferred over the frame's clock when the caller knows it.
    double t = input_time ? *input_time : now();
    if (kinetic.process(events, t, config.scroll_speed) && gui) gui->request_repaint();
}

void App::frame(double dt) {
    // Looked up every frame so that it can be switched on in a running session.
    if (std::getenv("CORVANE_FRAME_TIMING") != nullptr) fmt::print(stderr, "frame {:.3f} dt {:.1f} ms\n", now(), dt * 1000.0);
    // Comes before the other work, so that the polls and due times below act on the newest
    // answers.
    drain_inbox();
    if (frame_trim.frame() && gui) gui->request_repaint();
    report_session_save_failures();
    retry_lists(false);
    if (chat_lists_due) {
        const double t = monotonic_seconds();
        if (t >= *chat_lists_due) {
            send_chat_lists_refresh();
        } else if (chat_lists_wake < *chat_lists_due) {
            // A timer, not a stream of frames, brings the frame that sends it.
            chat_lists_wake = *chat_lists_due;
            spawn_task(chat_lists_wake_task(*chat_lists_due - t));
        }
    }
    // Covers a dialog closed in any way: a pending search or a remembered Enter must not act once
    // it is gone.
    if (!modal.is<Modal::SearchChats>() && (search_due || search_open_first)) search_dialog_closed();
    if (search_due) {
        if (now() >= *search_due) search_chats();
        else if (gui) gui->request_repaint_after(*search_due - now());
    }
    code_mode::update_code_mode(*this);
    poll_reply_status();
    ask_pending_tool_call();
    autosave_notes();
    // A question with a time limit ends unanswered once the limit has passed.
    if (server_request && server_request->request_type == "request:user_input") {
        const std::optional<double> limit = request_timeout(*server_request);
        // No value means no limit, and the question stays open. Both times come from now(), in
        // seconds like the limit.
        if (limit && now() - server_request->arrived_at > *limit) {
            answer_server_request(json::Value{{"answers", json::Value::object()}, {"status", "cancelled"}});
        }
    }
    // Zoom changed with the toolkit's own keys is kept in the settings (saved later).
    if (gui && std::fabs(gui->zoom_factor() - config.ui_scale) > 0.001f) config.ui_scale = gui->zoom_factor();
    expire_toasts(toasts, now());
    if (!toasts.empty() && gui) gui->request_repaint_after(TOAST_REPAINT_SECONDS);
    bool busy = !current_chat.messages.unfinished().empty() ||
                (!current_chat.local_id.empty() && chats_awaiting_creation.count(current_chat.local_id)) ||
                !background_chats.empty() || !code.tasks.empty();
    // Keeps about four frames a second coming while work is under way, even if no message or input
    // wakes the window.
    if (busy && gui) gui->request_repaint_after(0.25);
    apply_model_defaults();
    retain_busy_chats(background_chats);
}

void App::frame_presented(double seconds, double cpu, bool shown, std::string_view stages) {
    if (std::getenv("CORVANE_FRAME_TIMING") == nullptr) return;
    fmt::print(stderr, "  built in {:.1f} ms, cpu {:.2f} ms{}{}{}\n", seconds * 1000.0, cpu * 1000.0,
               shown ? "" : ", not shown", stages.empty() ? "" : " ", stages);
}

// Asks the server about running replies that have gone quiet, in case their closing event does not
// arrive over the socket.
void App::poll_reply_status() {
    poll_end_saves();
    if (running_replies.empty()) return;
    double t = now();
    for (const std::string& chat_id : server_chat_ids(running_replies)) {
        if (status_in_flight.count(chat_id)) continue;
        // A chat heard from less than 4 seconds ago is left alone: with activity at 10.0, the
        // check goes out from 14.0 on.
        if (auto last = chat_activity.find(chat_id); last != chat_activity.end() && t - last->second < 4.0) continue;
        if (!client) return;  // signed out: no polls and no redraw
        status_in_flight.insert(chat_id);
        spawn_api_task([chat_id](api::Client c) { return check_chat_tasks_task(std::move(c), chat_id); });
    }
    if (gui) gui->request_repaint_after(0.5);
}

// Applies the first selected model's defaults once, when that model changes. Called every frame,
// it would otherwise undo the user's own choice of tools and features.
void App::apply_model_defaults() {
    if (!user || models.empty() || selected_models.empty()) return;
    const std::string& first = selected_models.front();
    if (defaults_applied_for == first) return;
    auto model = std::find_if(models.begin(), models.end(), [&](const api::Model& m) { return m.id == first; });
    if (model == models.end()) return;  // tried again next frame
    std::set<std::string> loaded_tools;
    for (const auto& tool : tools) loaded_tools.insert(tool.id);
    // Tools that the model names but the loaded list lacks are left out.
    selected_tool_ids = ids_in_set(api::model_tool_ids(*model), loaded_tools);
    auto features = api::model_default_feature_ids(*model);
    auto wants = [&](std::string_view id) { return std::find(features.begin(), features.end(), id) != features.end(); };
    // A feature is switched on if the server allows it and the model asks for it. Otherwise it is
    // switched off, also when it was on for the previous model.
    web_search = server_config.enable_web_search && wants("web_search");
    image_generation = server_config.enable_image_generation && wants("image_generation");
    code_interpreter = server_config.enable_code_interpreter && wants("code_interpreter");
    // Set last, so a model that is not in the list yet does not count as done.
    defaults_applied_for = first;
}

// [SECTION] List rules

bool all_selected_models_present(const std::vector<std::string>& selected, const std::vector<api::Model>& models) {
    // An empty selection gives true, which is why the Models handler tests for empty first.
    return std::all_of(selected.begin(), selected.end(), [&](const std::string& id) {
        return std::any_of(models.begin(), models.end(), [&](const api::Model& m) { return m.id == id; });
    });
}

// Appends the items whose ids are not in the list yet: a, b, c with a page of c, d becomes a, b,
// c, d. An item already present keeps its place and its data, and the page's copy is dropped.
void extend_new_items(std::vector<api::ChatListItem>& list, std::vector<api::ChatListItem> page) {
    std::unordered_set<std::string> known;
    for (const auto& item : list) known.insert(item.id);
    for (auto& item : page) {
        if (!known.count(item.id)) list.push_back(std::move(item));
    }
}

}  // namespace corvane::app
