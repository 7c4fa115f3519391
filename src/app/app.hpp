#pragma once
// The application object: all GUI state, touched only on the GUI thread. Background
// work never sees it; it reports through the inbox, which every frame drains.

#include "src/api/client.hpp"
#include "src/api/records.hpp"
#include "src/api/workspace_records.hpp"
#include "src/app/code_mode/session.hpp"
#include "src/app/code_mode/state.hpp"
#include "src/system/color_scheme.hpp"
#include "src/app/config.hpp"
#include "src/app/desktop/desktop_state.hpp"
#include "src/app/desktop/file_dialogs.hpp"
#include "src/system/gui_handle.hpp"
#include "src/app/kinetic_scroll.hpp"
#include "src/system/memory_trim.hpp"
#include "src/app/message.hpp"
#include "src/app/modal.hpp"
#include "src/app/server_config.hpp"
#include "src/app/tasks.hpp"
#include "src/app/toast.hpp"
#include "src/app/workspace/workspace_state.hpp"
#include "src/app/workspace/workspace_tasks.hpp"
#include "src/chat/chat_state.hpp"
#include "src/core/json.hpp"
#include "src/core/runtime.hpp"
#include "src/socket/event.hpp"

#include "gui/markdown/cache.hpp"
#include "gui/types.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace gui {
class DecodeStop;
}
namespace corvane::ui::code {
class HighlightCache;
}
namespace corvane::speech {
class SpeechSlot;
}

namespace corvane::app {

class PictureLane;

// The main content beside the sidebar.
enum class View : uint8_t { Chat, Workspace, Notes, Admin };
enum class SettingsTab : uint8_t { General, Interface, Keyboard, Personalization, Account, DataControls, About };

// A completion body held until the live connection has a session id.
struct QueuedCompletion {
    std::string message_id;  // the assistant message it answers
    json::Value body;
};

// The one server call that waits for the user.
struct ServerRequest {
    // A request raised from a reply's tool call rather than from a socket call.
    struct ToolCall {
        std::string chat_id;  // server chat id
        std::string message_id;
        std::string call_id;
    };
    std::string request_type;  // "input", "confirmation" or "request:user_input"
    std::string value;         // the call's "value" text; empty for tool calls
    std::optional<ToolCall> tool_call;
    json::Value data;
    // Filled by the dialog while the user answers.
    std::map<std::string, json::Value> answers;
    std::map<std::string, std::string> texts;
    uint64_t ack_id = 0;      // 0 for tool calls
    double arrived_at = 0;    // GUI clock
    uint64_t connection = 0;  // the live connection a socket call came on
};

// The time limit of a question request in seconds; none means no limit.
std::optional<double> request_timeout(const ServerRequest& request);

// A file on its way into the next message.
struct PendingAttachment {
    std::string local_id;
    std::string name;
    std::optional<json::Value> record;  // the server's attachment record, once uploaded
    uint64_t size = 0;
    bool image = false;
    // Set for an attachment that needs no upload to be sent.
    std::optional<std::string> ready;
    // How far the upload got; it also cancels it.
    std::shared_ptr<http::Progress> progress;
};

// What App::create needs besides the window.
struct AppOptions {
    GuiContext gui;
    // The settings; Config::load() when absent.
    std::optional<Config> config;
    // Starts the release check; called only when update checks are on and
    // this build may run them (see release_check_allowed).
    std::function<void(class App&)> start_release_check;
    // How long the server may send nothing before a request ends, and how long
    // the start-up session check waits.
    std::chrono::milliseconds silence_limit = http::DEFAULT_SILENCE;
    std::chrono::milliseconds session_check_limit{20'000};
    // The longest whole answer read from the server.
    size_t answer_limit = http::MAX_ANSWER_BYTES;
    // Builds the background runtime; rt::Runtime::create with the App's threads when empty.
    std::function<Result<std::shared_ptr<rt::Runtime>>()> make_runtime;
};

// Where the live connection's events go: each becomes AppMessage::Socket (of the
// sign-in `sign_in`) in the App's inbox; the window is asked to repaint by the first
// event after a frame began taking the inbox, as the next frame takes the later ones too.
void socket_event_sink(const Inbox& inbox, const GuiContext& gui, uint64_t sign_in, socket::SocketEvent event);

class App {
public:
    // The window-independent steps of start-up: settings, runtime, inbox,
    // login form, code sessions, release check and the stored-session check.
    // Fails when the runtime's threads cannot be started.
    static Result<std::unique_ptr<App>> create(AppOptions options);
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // [SECTION] Tasks
    // Starts server work with a copy of the client; nothing at all while signed out.
    template <class Maker>
    void spawn_api_task(Maker&& make) {
        if (!client) return;
        spawn_task(std::forward<Maker>(make)(*client));
    }
    // Starts work the caller built; its message reaches the inbox, then a redraw.
    // The message carries the current sign-in count and is dropped when it
    // arrives after a sign-out or another sign-in.
    void spawn_task(TaskWork work);

    // [SECTION] Inbox
    // Applies every message that is waiting, in arrival order.
    void drain_inbox();
    void handle_message(AppMessage message);
    // Decodes a full-state event and applies it to its message (content or output items);
    // false when the frame does not read.
    bool apply_state_frame(const socket::StateFrame& frame);
    // The open chat with this server chat id: the current one, else the first parked one.
    chat::ChatState* find_chat_state(std::string_view chat_id);
    void push_toast(ToastKind kind, std::string text);

    // [SECTION] Account and lists
    void sign_in();
    void sign_out();
    // Checks the stored session again (start-up, and the login card's Retry).
    void restore_session();
    // Stops waiting for a sign-in or the session check; a late answer is dropped.
    void cancel_sign_in();
    void load_workspace_data();
    // Asks for the folders, chat lists and pinned chats again. Asks that come close together
    // (the end of a reply brings several) go out once: kListQuiet seconds after the last of
    // them, and no later than kListLatest seconds after the first.
    void refresh_chat_lists();
    // A chat just created or saved stands first in the list that holds it, without asking
    // the server for the lists again; false when that list is not loaded.
    bool show_chat_in_lists(const api::ChatRecord& record);
    // A chat's new title in every list that shows it; false when none does.
    bool retitle_chat_in_lists(const std::string& chat_id, const std::string& title);
    static constexpr double kListQuiet = 0.15;
    static constexpr double kListLatest = 1.0;
    void refresh_folders();
    // Sends the reload that refresh_chat_lists asked for.
    void send_chat_lists_refresh();
    void load_more_chats();
    void load_folder_chats(const std::string& folder_id);
    void search_chats();
    // The search text changed: the server is asked once typing pauses for kSearchPause
    // seconds of the GUI clock; results of another text are forgotten at once.
    void search_text_changed();
    // Enter in the search dialog without an answer for the text in the box: it is
    // searched now and the first chat of its answer opens when the answer comes.
    void search_and_open_first();
    // The search dialog closed: nothing it asked for goes out any more.
    void search_dialog_closed();
    static constexpr double kSearchPause = 0.3;
    void save_user_settings();
    void set_ui_setting(const std::string& key, json::Value value);
    std::vector<std::string> default_chat_models() const;
    // The model a code session uses when it has none of its own.
    std::optional<std::string> default_code_model() const;

    // [SECTION] Opening, switching and parking chats; rating and forking (chat_open.cpp)
    // Shows a new, empty chat; a busy current chat is parked first.
    void new_chat();
    // Shows the chat with this server id: a parked copy at once, otherwise the
    // server's copy once it arrives (the shown chat stays until then).
    void open_chat(const std::string& chat_id);
    // A current chat whose reply runs (or whose creation is under way) moves to the
    // parked chats and an empty chat takes its place; otherwise nothing happens.
    void park_current_chat();
    // Good (1) or bad (-1) on a reply of the current chat; the same rating again clears it.
    void rate_message(const std::string& message_id, int64_t rating);
    // Asks the server to copy the current chat up to this message; the copy opens.
    void fork_chat(const std::string& message_id);
    // The opening, fork and rating arms of the inbox; false for other messages.
    bool handle_open_message(AppMessage& message);
    // Sends a reply's feedback record: created when it has no feedback id yet, else updated.
    void send_feedback(const std::string& message_id, std::optional<std::string> feedback_id, json::Value record);
    // A warning, unless the refusal carries status 401: that is held while one
    // session check tells an expired session from a missing record.
    void warn_or_check_session(std::string text, bool unauthorized);

    // [SECTION] Changes to chats, folders and prompts (app_changes.cpp)
    // Each starts one server task (nothing while signed out); its Done
    // reloads the list it made stale. Names and titles are trimmed, and a
    // blank one starts nothing.
    void rename_chat(const std::string& chat_id, std::string_view title);
    void toggle_pin(const std::string& chat_id);
    void clone_chat(const std::string& chat_id, const std::string& title);
    void move_chat(const std::string& chat_id, std::optional<std::string> folder_id);
    void archive_chat(const std::string& chat_id);
    void unarchive_chat(const std::string& chat_id);
    void archive_all_chats();
    void unarchive_all_chats();
    void delete_chat(const std::string& chat_id);
    void delete_archived_chat(const std::string& chat_id);
    void delete_all_chats();
    void add_chat_tag(const std::string& chat_id, std::string_view tag);
    void remove_chat_tag(const std::string& chat_id, const std::string& tag);
    // The link arrives as ShareLink and is kept in share_link.
    void share_chat(const std::string& chat_id);
    void create_folder(std::string_view name, std::optional<std::string> parent_id = std::nullopt);
    void rename_folder(const std::string& folder_id, std::string_view name);
    void delete_folder(const std::string& folder_id);
    // The command is trimmed and loses its leading "/"; a blank one starts nothing.
    void create_prompt(api::Prompt prompt);
    void update_prompt(api::Prompt prompt);
    void delete_prompt(const api::Prompt& prompt);

    // [SECTION] Workspace, notes, memories, account and admin (app_workspace.cpp)
    void create_knowledge(std::string_view name, std::string_view description);
    // Opens the base in the workspace and loads its files.
    void open_knowledge(const std::string& knowledge_id);
    // Closes the base at once when it is the open one.
    void delete_knowledge(const std::string& knowledge_id);
    // Asks for files and adds them to the open base.
    void add_knowledge_files();
    void load_notes();
    void open_note(const std::string& note_id);
    // A note titled with today's local date, opened once the server made it.
    void new_note();
    // Saves the open note; its unsaved mark goes only when the server confirmed.
    void save_note();
    // Leaves the note editor; edits not yet confirmed are kept and sent again.
    void close_note();
    // Saves the open note a moment after typing stops, and sends again what
    // could not be saved, waiting longer after each failure.
    void autosave_notes();
    // Whether edits of the note wait to be sent again.
    bool note_has_draft(const std::string& note_id) const;
    // Drafts are sent only under the account they were written in.
    std::string note_owner() const;
    void delete_note(const std::string& note_id);
    void load_memories();
    void add_memory(std::string_view text);
    void delete_memory(const std::string& memory_id);
    void change_password(std::string password, std::string new_password);
    void update_profile(std::string_view name, std::string profile_image_url);
    void load_api_key();
    void create_api_key();
    // The users matching user_search_text.
    void load_users();
    void set_user_role(const api::UserRow& row, std::string role);
    void add_user(std::string name, std::string email, std::string password, std::string role);
    // The picture the listed user has on the server, sent back with edits.
    std::optional<std::string> stored_profile_image(const std::string& user_id) const;
    void edit_user(std::string user_id, std::string name, std::string email, std::string role,
                   std::optional<std::string> password);
    void delete_user(const std::string& user_id);
    // [SECTION] Attachments and images (app_attachments.cpp)
    // Adds the file to the composer and starts its upload.
    void attach_files(const std::filesystem::path& path);
    // The "Attach files" dialog; each chosen file arrives as FilePicked.
    void pick_files();
    // Drops a pending attachment and stops its upload.
    void remove_attachment(const std::string& local_id);
    // The image loader's key for an image address: absent while it loads,
    // empty when it failed. Each address is fetched at most once per run.
    std::optional<std::string> image_uri(const std::string& url);
    std::optional<std::string> model_image_url(const std::string& model_id);
    // The attachment and image arms of the inbox; false for other messages.
    bool handle_attachment_message(AppMessage& message);

    // Every chat of the account into a file the user picks.
    void export_all_chats();
    // One chat into a file the user picks.
    void save_chat_file(const std::string& chat_id, const std::string& title);

    // [SECTION] Server calls over the live connection
    // Queues the acknowledgement for a call that came on `connection`; nothing
    // without a live connection. Another connection never receives it.
    void send_socket_ack(uint64_t connection, uint64_t ack_id, json::Value answer);
    // Answers at once what the client cannot do, or parks the call for the user.
    void handle_server_call(uint64_t ack_id, uint64_t connection, const json::Value& call);
    // Delivers the answer to the parked request, if any.
    void answer_server_request(json::Value answer);

    // [SECTION] Chat engine: sending, replies and message actions
    // True while the current chat has an unfinished message or waits for its creation.
    bool current_chat_busy() const;
    // The composer's Send.
    void send_message();
    // One reply placeholder per model below the user message, and their requests.
    void start_reply(const std::string& user_message_id, std::vector<std::string> models);
    // Sends the current chat's requests, creating the chat on the server first when needed.
    void submit_request(std::vector<QueuedCompletion> pairs);
    void send_completion(std::string reply_id, json::Value body);
    // Posts one body, or queues it until the live connection has a session id.
    void post_completion(std::string reply_id, json::Value body);
    json::Value build_chat_request(const chat::ChatState& chat, std::string_view model, std::string_view last_id) const;
    void add_request_metadata(json::Value& body, const chat::ChatState& chat, std::string_view user_message_id,
                              std::string_view reply_id, bool with_title_and_tags, bool with_assistant_message_id) const;
    std::string model_display_name(std::string_view model_id) const;
    // Replies the server stored without "modelName" get the loaded model's name.
    void name_unnamed_replies(chat::ChatState& state) const;
    void regenerate_reply(const std::string& message_id);
    void continue_reply(const std::string& message_id);
    void resend_edited_message(const std::string& message_id, std::string new_text);
    // Stops every unfinished reply of the current chat.
    void stop_reply();
    // Ends one running reply; nothing for a reply that is not running.
    void finish_reply(const std::string& message_id, bool notify);
    // Removes a message of the current chat with everything below it.
    void delete_message(const std::string& message_id);
    // Reads a chat back from the server after a reply; ChatRefreshed applies the answer.
    void refresh_chat(const std::string& chat_id);
    // Writes a saved chat's object to the server; nothing for a temporary or unsaved chat.
    void save_chat(const chat::ChatState& chat);
    // Applies one live event to the open chats.
    void apply_chat_event(json::Value event);
    // The open chat holding the message: the current one first, then the parked ones.
    chat::ChatState* chat_state_with_message(std::string_view message_id);
    // Asks the user about a tool call of the current chat that waits for approval.
    void ask_pending_tool_call();
    // Whether a finished message of the current chat waits on a tool call, as of a revision
    // of its messages.
    struct ToolCallScan {
        uint64_t revision = 0;
        bool finished_waits = false;
    } tool_call_scan;
    // The chat and reply arms of the inbox; false for other messages.
    bool handle_chat_message(AppMessage& message);

    // [SECTION] Desktop services (app_desktop.cpp)
    // Reads a message aloud; the same message again stops it, another one replaces it.
    void read_aloud(const std::string& message_id, std::string_view text);
    // Stops the reading in progress, if any.
    void stop_speech();
    // Starts a recorder, unless one runs or a transcription is pending.
    void start_dictation();
    // Stops the recorder; the recording is transcribed into the composer, or thrown away.
    void stop_dictation(bool transcribe);
    // Attaches an image from the clipboard; false when the clipboard offers none
    // (the text is pasted then). An image that could not be taken is told in a toast
    // only when the paste brings no text (`text_offered`) either.
    bool paste_clipboard_image(bool text_offered = false);
    // Asks the release server for a newer release (once, at start).
    void start_update_check();
    // Starts installing the offered release.
    void install_update();
    // The update, speech and dictation arms of the inbox; false for other messages.
    bool handle_desktop_message(AppMessage& message);

    // [SECTION] Per-frame work that needs no window
    // Drains the inbox, polls the status of running replies, applies a newly
    // chosen model's defaults, asks for the busy redraws and drops finished
    // background chats.
    // `dt` is the toolkit's time since the previous frame, for CORVANE_FRAME_TIMING.
    void frame(double dt = 0.0);
    // The frame is on the screen after `seconds` of work (input, drawing, painting
    // and the buffer swap) and `cpu` seconds of the GUI thread: the second line of
    // CORVANE_FRAME_TIMING. A frame that changed nothing visible is not swapped (`shown` false).
    // `stages` (the drawing, tessellation and painting times) ends the line when given.
    void frame_presented(double seconds, double cpu = 0, bool shown = true, std::string_view stages = {});
    void poll_reply_status();
    // The end save of a chat, sent once the server's work on the chat is over.
    void queue_end_save(const std::string& chat_id, json::Value object);
    // Asks for the task lists of chats whose end save waits.
    void poll_end_saves();
    // Applies a task list answer to the chat's waiting end save, if any: sends the save when
    // the server has no task left for the chat. False when no end save takes the answer.
    bool end_save_checked(const AppMessage::ChatStatus& status);
    // The live chat when open, else `object`, with the follow-ups of the server's copy that it
    // lacks, and without a title: the server's stays.
    void send_end_save(const std::string& chat_id, json::Value object, const api::ChatRecord* server_copy);
    // Titles from live events put back into a list answer read before they came.
    void keep_event_titles(std::vector<api::ChatListItem>& list, uint64_t asked) const;
    // A list read, stamped with the count of list reads so far.
    void spawn_list_read(TaskWork work);
    void apply_model_defaults();
    // Writes the settings file. A failure keeps the settings in memory and is
    // reported once (a Warning toast and a line on stderr) until a save works again.
    bool save_config();
    // The runner's save slot (every 30 s and at exit): the settings, and again
    // every code session whose last write failed.
    void save();
    // At quit: waits for the session writes and says on stderr what is not saved.
    void finish_saves();
    // Toasts and stderr lines for code sessions whose write has just started failing.
    void report_session_save_failures();
    // Why the settings on disk are older than those in memory; set while saving fails.
    std::optional<std::string> config_save_problem;
    // Before each frame: wheel scaling and kinetic scrolling.
    void raw_input_hook(std::vector<RawEvent>& events, std::optional<double> input_time);

    // [SECTION] Runtime, inbox and handles
    GuiContext gui;
    Inbox inbox;
    rt::Receiver<AppMessage> inbox_rx;

    // [SECTION] Settings and session
    Config config;
    // The desktop's colour scheme; Unknown (the toolkit's own default, dark) until read.
    std::shared_ptr<theme::SharedColorScheme> color_scheme = std::make_shared<theme::SharedColorScheme>();
    std::string login_server_url, login_email, login_password;
    std::optional<std::string> login_error;
    bool show_password = false;  // changed only by the login screen's eye button
    bool signing_in = false;
    bool restoring = false;
    // Counts sign-ins and sign-outs; stamps every task's message.
    uint64_t sign_ins = 1;
    // Tasks started so far, and the free memory given back once a sign-in's lists have come.
    size_t tasks_started = 0;
    // Tasks of spawn_task whose message has not been sent yet.
    int tasks_running() const { return running_tasks->load(); }
    std::shared_ptr<std::atomic<int>> running_tasks = std::make_shared<std::atomic<int>>(0);
    // The lists' last answer starts frame_trim: the frames that first draw the lists leave
    // their own garbage, and the memory goes back once they are done.
    TrimAfterAnswers list_trim{[this] { frame_trim.let_go(); }};
    // Gives free memory back a few frames after the sign-in's lists came, and after a chat
    // replaced by another once the screens dropped its caches.
    TrimAfterFrames frame_trim;
    // Refusals with status 401 held while the session check after them runs.
    std::vector<std::string> held_refusals;
    bool session_check_running = false;
    std::chrono::milliseconds silence_limit = http::DEFAULT_SILENCE;
    size_t answer_limit = http::MAX_ANSWER_BYTES;
    std::chrono::milliseconds session_check_limit{20'000};
    std::optional<api::Client> client;
    std::optional<api::SessionUser> user;
    ServerConfig server_config;
    json::Value user_settings = json::Value{{"ui", json::Value::object()}};
    bool user_settings_changed = false;
    // Set when the last settings save was refused: the settings stay unsaved.
    std::shared_ptr<std::atomic<bool>> settings_save_refused;
    std::optional<std::string> socket_session_id;
    std::optional<uint64_t> socket_connection;  // the live connection socket_session_id came from
    std::optional<rt::TaskHandle> socket_task;
    std::optional<rt::Sender<socket::SocketAck>> socket_acks;

    // [SECTION] Lists from the server
    std::vector<api::Model> models;
    std::vector<api::Prompt> prompts;
    std::vector<api::Tool> tools;
    std::vector<api::Knowledge> knowledge;
    std::vector<api::Folder> folders;
    std::vector<api::ChatListItem> chats, pinned_chats, archived_chats;
    int32_t chat_page = 1;
    bool more_chats = true;
    bool loading_more_chats = false;
    // When the asked-for reload of the chat lists goes out (monotonic seconds), and when it was
    // first asked for; none while no reload waits.
    std::optional<double> chat_lists_due;
    double chat_lists_asked = 0;
    // The due time the pending wake-up timer was set for (0: none).
    double chat_lists_wake = 0;
    // The last page asked for could not be read; the next one waits for a click.
    bool chat_page_failed = false;
    // Lists of the sidebar that could not be read are asked for again: after a pause that
    // doubles each time (kListRetryFirst up to kListRetryLongest seconds of the GUI clock),
    // and at once when the live connection comes back after a drop. One toast per outage says why.
    struct ListRetry {
        std::set<std::string, std::less<>> failing;  // what failed, until read again
        std::optional<double> due;
        double pause = 0;
        bool connection_lost = false;  // the live connection dropped since the failure
    } list_retry;
    static constexpr double kListRetryFirst = 2.0;
    static constexpr double kListRetryLongest = 60.0;
    // A list could not be read: says what failed (once while lists keep failing) and, with
    // `retry`, asks for the lists again later.
    void list_failed(std::string_view what, std::string error, bool retry);
    // A list that had failed was read.
    void list_read(std::string_view what);
    // Asks for the failed lists again when their time has come, or at once with `right_away`.
    void retry_lists(bool right_away);
    // The live connection dropped or came back: coming back asks for failed lists at once.
    void list_retry_connection(bool connected);
    std::unordered_map<std::string, std::vector<api::ChatListItem>> folder_chats;
    std::set<std::string> expanded_folders;
    std::string chat_search_text;
    std::optional<double> search_due;  // GUI clock of the search waiting for typing to pause
    std::optional<std::vector<api::ChatListItem>> search_results;
    std::string search_results_text;  // the trimmed text search_results answer
    // The last search started and its trimmed text: the search dialog says when it failed.
    ChangeWatch search_watch;
    std::string search_sent_text;
    // Enter asked for the first chat of the answer to the text in the box.
    bool search_open_first = false;
    std::vector<api::Memory> memories;
    std::vector<api::UserRow> users;
    std::string user_search_text;

    // [SECTION] Chats and replies
    chat::ChatState current_chat = chat::ChatState::create({});
    std::vector<chat::ChatState> background_chats;
    std::optional<std::string> awaited_chat_id;
    // Rated replies whose feedback is on its way to the server, by message id, with
    // the newest record still to send once that answer is in. One send at a time per
    // reply, so the server keeps the last rating and one record.
    std::map<std::string, std::optional<json::Value>> feedback_in_flight;
    // The sidebar row whose seasonal frost melts: chat id and GUI clock time.
    std::optional<std::pair<std::string, double>> thawing_chat;
    // Where the last chat-row click happened: the thaw starts there.
    std::optional<gui::Pos2> last_row_click;
    std::vector<std::string> selected_models;
    std::optional<std::string> defaults_applied_for;
    std::set<std::string> selected_tool_ids;
    bool web_search = false, image_generation = false, code_interpreter = false;
    std::string composer_text;
    std::vector<PendingAttachment> attachments;
    // Image addresses asked for: no key while loading, "" after a failure.
    std::unordered_map<std::string, std::optional<std::string>> image_uris;
    // Ends the pictures still being decoded when the App goes.
    std::shared_ptr<gui::DecodeStop> image_decodes;
    // Where fetched pictures are decoded.
    std::shared_ptr<PictureLane> pictures;
    std::unordered_map<std::string, std::string> running_replies;  // reply id -> chat id
    // Replies of temporary chats -> the "local:" chat id they were posted under: their
    // follow-ups arrive after they end, when they are no longer running.
    std::unordered_map<std::string, std::string> temporary_replies;
    std::unordered_map<std::string, double> chat_activity;         // chat id -> GUI clock
    // Running replies the server has reported on since they were posted.
    std::unordered_set<std::string> heard_replies;
    std::unordered_set<std::string> status_in_flight;
    // Chat reads after replies still on their way (count, GUI clock of the newest): only the
    // answer to the newest is applied, an older copy would undo what came since.
    std::unordered_map<std::string, std::pair<int, double>> refreshes_in_flight;
    std::unordered_map<std::string, std::vector<QueuedCompletion>> chats_awaiting_creation;
    // The server's task ids of posted replies (servers before 0.9 stop only by task id), and
    // replies stopped before the server had named their tasks.
    std::unordered_map<std::string, std::vector<std::string>> reply_tasks;
    std::unordered_set<std::string> stop_when_accepted;
    // Since when the status of a chat's running reply could not be read (GUI clock).
    std::unordered_map<std::string, double> status_unread_since;
    // Replies the user stopped: the server may not have written their text yet when the
    // chat is read back, and what arrived is kept without calling it lost.
    std::unordered_set<std::string> stopped_replies;
    // Servers before 0.9 mark no reply done: the chat is saved once more when the server's
    // work on it (title, follow-ups, tags) is over, so the save holds what that work brought.
    struct EndSave {
        json::Value object;  // the chat as the reply ended, for a chat no longer open
        double since = 0;    // monotonic seconds
        double next = 0;     // the next look at the chat's tasks
    };
    std::unordered_map<std::string, EndSave> end_saves;  // chat id ->
    double end_saves_wake = 0;  // when the timer set for the next look goes off
    static constexpr double kEndSaveLook = 1.0;
    static constexpr double kEndSaveLongest = 120.0;
    // Titles the live connection gave chats, with the count of list reads asked for until
    // then: an answer to an earlier read does not take them back.
    std::unordered_map<std::string, std::pair<std::string, uint64_t>> event_titles;
    uint64_t list_reads = 0;
    static constexpr size_t kEventTitlesKept = 64;
    std::vector<QueuedCompletion> queued_completions;
    std::optional<ServerRequest> server_request;
    std::set<std::string> answered_tool_calls;
    bool scroll_to_bottom = false, scroll_to_top = false, follow_reply = false, focus_composer = true;
    bool focused = true;

    // [SECTION] Chat screen
    gui::markdown::Cache markdown_cache;  // every Markdown text of the chat screen
    // The message edited in place and its edited text.
    std::optional<std::pair<std::string, std::string>> inline_edit;
    // The editor takes the keyboard, caret at the end, the first frame it is drawn.
    bool focus_inline_edit = false;
    bool controls_open = false;
    // The tag field's text, shared by the chat menu's Tags submenu and the controls panel.
    std::string tag_input;
    // The Thinking menu's say on the glow while its slider is dragged; reset by the chip.
    std::optional<bool> glow_preview;
    // GUI clock time of the glow's first visible frame; none while it is off.
    std::optional<double> glow_activation;
    // A popup to open without a click ("effort" opens the Thinking menu).
    std::optional<std::string> pending_popup;
    float last_content_height = 0;  // the conversation's, in the previous frame
    std::optional<std::string> speaking_message_id;
    std::shared_ptr<speech::SpeechSlot> speech_slot;
    std::optional<Recording> recording;
    // How long a stopped recorder has to finish its file before it is killed.
    std::chrono::milliseconds recorder_grace{1000};
    // How long a preview helper that ends unsuccessfully sends the page to the browser instead.
    std::chrono::milliseconds preview_watch_window{3000};
    bool transcribing = false;
    // A newer release, from the check until it is dismissed or installed.
    std::optional<PendingUpdate> pending_update;

    // [SECTION] Screens
    View view = View::Chat;
    SettingsTab settings_tab = SettingsTab::General;
    Modal modal;  // the one dialog slot, empty at start (see modal.hpp)
    WorkspaceState workspace;
    NotesState notes;
    // The desktop's file dialogs; tests put a fake here.
    std::shared_ptr<FileDialogs> file_dialogs = desktop_file_dialogs();
    std::string account_name;
    std::optional<std::string> api_key;
    std::optional<std::string> share_link;  // the last chat shared
    std::vector<Toast> toasts;
    KineticScroll kinetic;

    // [SECTION] Conversation widgets
    // Made by App::create; every code block of the screens uses it.
    std::shared_ptr<ui::code::HighlightCache> highlight_cache;
    // The project folder of the code-mode reply being drawn: its code blocks offer Run.
    std::optional<std::string> snippet_folder;
    // Shows HTML or SVG text in the preview window; set by the desktop services.
    std::function<void(const std::string& language, const std::string& text)> open_preview;

    // [SECTION] Code mode
    code_mode::CodeModeState code;

    // Declared last so that it stops first: tasks still running end before
    // the inbox and the handles they use go away.
    std::shared_ptr<rt::Runtime> runtime;

private:
    App(GuiContext gui, Inbox inbox, rt::Receiver<AppMessage> rx);
    // Applies the outcomes of finished note saves.
    void settle_note_save();
    // A note that arrived in the editor shows edits of it the server has not taken yet.
    void restore_note_draft();
    std::shared_ptr<NoteSave> start_note_save(const std::string& note_id, const std::string& title,
                                              const std::string& text, bool tell_success, bool tell_failure);
    void show_opened_chat(AppMessage::ChatOpened opened);
    void drop_tool_call_request();
    void start_socket_task();
    void stop_socket_task();
    double now() const { return gui ? gui->now() : 0.0; }
};

// True when every selected id is the id of a loaded model (an empty selection too).
bool all_selected_models_present(const std::vector<std::string>& selected, const std::vector<api::Model>& models);
// Appends the page's items whose ids the list did not hold before the call.
void extend_new_items(std::vector<api::ChatListItem>& list, std::vector<api::ChatListItem> page);

}  // namespace corvane::app
