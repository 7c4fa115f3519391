#pragma once
// The App's inbox: every result of background work reaches the GUI thread as
// one AppMessage over one unbounded channel, and is applied in arrival order.

#include "src/agent/event.hpp"
#include "src/api/client.hpp"
#include "src/api/records.hpp"
#include "src/api/workspace_records.hpp"
#include "src/app/server_config.hpp"
#include "src/app/toast.hpp"
#include "src/chat/chat_state.hpp"
#include "src/core/error.hpp"
#include "src/core/json.hpp"
#include "src/socket/event.hpp"
#include "src/update/release.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace kestrine {
struct PixelImage;
}

namespace corvane::app {

// The list a successful change made stale, reloaded on AppMessage::Done.
enum class ReloadKind : uint8_t {
    Chats = 0,
    Folders = 1,
    Prompts = 2,
    Knowledge = 3,
    Memories = 4,
    Notes = 5,
    Users = 6,
    Archived = 7,
};

struct AppMessage {
    struct SignedIn {
        api::Client client;
        api::SessionUser user;
    };
    struct SignInFailed {
        std::string text;
    };
    struct SessionExpired {};
    struct ServerConfig {
        app::ServerConfig config;
    };
    struct UserSettings {
        json::Value settings;
    };
    struct Models {
        std::vector<api::Model> models;
    };
    struct Prompts {
        std::vector<api::Prompt> prompts;
    };
    struct Tools {
        std::vector<api::Tool> tools;
    };
    struct KnowledgeBases {
        std::vector<api::Knowledge> knowledge;
    };
    struct Folders {
        std::vector<api::Folder> folders;
    };
    // `asked` of the lists below: the App's count of list reads when this one was asked for.
    struct ChatPage {
        std::vector<api::ChatListItem> chats;
        int32_t page = 1;  // 1 = first
        // The page could not be read: the Warning toast's text; `chats` is empty.
        std::optional<std::string> failure;
        uint64_t asked = 0;
    };
    struct PinnedChats {
        std::vector<api::ChatListItem> chats;
        uint64_t asked = 0;
    };
    // A list of the sidebar (the folders or the pinned chats) could not be read.
    struct ListFailed {
        std::string what;   // what failed, in words: "Could not load your folders"
        std::string error;  // the error chain
    };
    struct FolderChats {
        std::string folder_id;
        std::vector<api::ChatListItem> chats;
        uint64_t asked = 0;
    };
    struct SearchResults {
        std::string query;  // the search text the task started with
        std::vector<api::ChatListItem> chats;
        uint64_t asked = 0;
    };
    struct ArchivedChats {
        std::vector<api::ChatListItem> chats;
    };
    struct ChatOpened {
        api::ChatRecord record;
        // The chat's state, built by the task so the GUI thread only swaps it in;
        // absent, it is built from the record.
        std::shared_ptr<chat::ChatState> state;
    };
    struct ChatCreated {
        std::string local_id;
        api::ChatRecord record;
    };
    struct Ack {};
    struct UpdateChecked {
        std::optional<update::ReleaseInfo> release;  // absent: no newer release
    };
    struct UpdateInstalled {
        bool failed = false;
        std::string text;  // the installed program's path, or the failure
    };
    struct AttachmentUploaded {
        std::string local_id;
        json::Value file;
    };
    struct AttachmentFailed {
        std::string local_id;
        std::string error;
    };
    struct ImageFetched {
        std::string url;  // as asked
        std::vector<uint8_t> bytes;
        std::string uri;  // the image-loader URI to register the bytes under
        std::shared_ptr<const kestrine::PixelImage> image;  // the bytes decoded
    };
    struct ImageFetchFailed {
        std::string url;
    };
    struct Memories {
        std::vector<api::Memory> memories;
    };
    struct Notes {
        std::vector<api::Note> notes;
    };
    struct NoteOpened {
        api::Note note;
    };
    struct Users {
        std::vector<api::UserRow> users;
    };
    struct KnowledgeFiles {
        std::string knowledge_id;
        std::vector<json::Value> files;
    };
    struct ApiKey {
        std::optional<std::string> key;
    };
    // The answer to a new or an updated rating.
    struct FeedbackSaved {
        std::string message_id;
        std::string feedback_id;
        std::optional<std::string> error;  // the whole error chain when the server refused
    };
    struct Done {
        ReloadKind reload;
    };
    // An empty text is shown by nobody (a cancelled dialog sends one).
    struct Toast {
        std::string text;
        ToastKind kind = ToastKind::Info;
    };
    struct ShareLink {
        std::string url;
    };
    struct ChatForked {
        std::string chat_id;  // server id of the new chat
    };
    struct SpeechFinished {
        std::string message_id;
        std::optional<std::string> error;
    };
    struct Transcribed {
        bool failed = false;
        std::string text;  // the recognised text, or the failure
    };
    struct FilePicked {
        std::filesystem::path path;
    };
    struct ChatTags {
        std::string chat_id;
        std::vector<std::string> tags;
    };
    struct Socket {
        socket::SocketEvent event;
    };
    struct ChatSendFailed {
        std::string message_id;  // the assistant message whose request failed
        std::string error;       // the whole error chain
    };
    struct ChatStatus {
        std::string chat_id;
        std::optional<api::ChatRecord> record;  // absent when reading the chat failed
        std::optional<bool> running;            // absent when the task list could not be read
        bool gone = false;                      // the server refused the chat as missing
        bool refused = false;                   // the task list or the chat was answered with 401
    };
    struct ChatRefreshed {
        api::ChatRecord record;
    };
    struct AnswerResolved {
        bool failed = false;
        // The task ids the server returned, or the error text when failed.
        std::variant<std::vector<std::string>, std::string> result;
        std::string chat_id;
        std::string message_id;
        std::string call_id;
    };
    struct ChatOpenFailed {
        std::string chat_id;
        std::string error;
    };
    struct Agent {
        std::string session_id;
        agent::AgentEvent event;
    };
    struct FolderPicked {
        std::filesystem::path path;
        // No folder dialog exists on this desktop: the folder is typed in the App, starting from `path`.
        bool type_in = false;
    };
    struct Compacted {
        Result<std::string> result;  // the summary, or the failure
        std::string session_id;
    };
    // The session check after a refusal with status 401 from another call.
    struct SessionChecked {
        bool expired = false;  // the check itself was refused with 401
    };
    // The server took a completion: the task ids it runs the reply under.
    struct CompletionAccepted {
        std::string message_id;
        std::vector<std::string> task_ids;
    };

    // The order is fixed: variant indices 0 to 49.
    using Kind = std::variant<SignedIn, SignInFailed, SessionExpired, ServerConfig, UserSettings, Models, Prompts,
                              Tools, KnowledgeBases, Folders, ChatPage, PinnedChats, FolderChats, SearchResults,
                              ArchivedChats, ChatOpened, ChatCreated, Ack, UpdateChecked, UpdateInstalled,
                              AttachmentUploaded, AttachmentFailed, ImageFetched, ImageFetchFailed, Memories, Notes,
                              NoteOpened, Users, KnowledgeFiles, ApiKey, FeedbackSaved, Done, Toast, ShareLink,
                              ChatForked, SpeechFinished, Transcribed, FilePicked, ChatTags, Socket, ChatSendFailed,
                              ChatStatus, ChatRefreshed, AnswerResolved, ChatOpenFailed, Agent, FolderPicked,
                              Compacted, SessionChecked, CompletionAccepted, ListFailed>;
    Kind kind;
    // The App's sign-in count when the work that sent it started; 0 for work that
    // belongs to no sign-in. A message of an earlier sign-in is dropped.
    std::uint64_t sign_in = 0;

    template <class T>
        requires std::is_constructible_v<Kind, T&&>
    AppMessage(T&& v) : kind(std::forward<T>(v)) {}

    template <class T>
    bool is() const { return std::holds_alternative<T>(kind); }
    template <class T>
    T* get() { return std::get_if<T>(&kind); }
    template <class T>
    const T* get() const { return std::get_if<T>(&kind); }
};

}  // namespace corvane::app
