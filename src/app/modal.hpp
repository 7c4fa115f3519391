#pragma once
// The App's one dialog slot. A screen opens a dialog by writing a variant with
// its data into App::modal:
//
//     app.modal = app::Modal::RenameChat{chat.id, chat.title};
//
// and never draws it itself: the modal layer (ui::modals::show) draws whatever
// the slot holds every frame, closes it on Escape, a backdrop click or the
// dialog's own buttons, and empties the slot then. Writing the slot replaces
// the dialog that was open, with what was typed into it.

#include "src/app/chat/change_watch.hpp"
#include "src/app/settings_form.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace corvane::app {

struct Modal {
    struct None {};
    struct Settings {
        SettingsForm form;  // what its tabs hold while it is open
    };
    struct ArchivedChats {};
    struct RenameChat {
        std::string chat_id;
        std::string title;  // the field's text, edited in place
        ChangeWatch save;   // the rename waiting for the server
    };
    struct DeleteChat {
        std::string chat_id;
        std::string title;
    };
    struct NewFolder {
        std::string name;                      // the field's text
        std::optional<std::string> parent_id;  // none: at the top level
        ChangeWatch save;
    };
    struct EditFolder {
        std::string folder_id;
        std::string name;  // the field's text; starts as the current name
        ChangeWatch save;
    };
    struct DeleteFolder {
        std::string folder_id;
        std::string name;
    };
    struct ShareChat {
        std::string url;
    };
    struct DeleteAllChats {};
    struct SearchChats {};
    struct Shortcuts {};
    struct RenameSession {
        std::string session_id;
        std::string title;  // the field's text; starts as the current title
    };
    struct DeleteSession {
        std::string session_id;
        std::string title;
    };
    // A preview that waits for the web-engine pack being downloaded.
    struct PreviewRequest {
        std::filesystem::path file;
        std::string title;
        std::string url;  // the file's, for the browser
    };
    struct PreviewEngine {
        PreviewRequest request;
    };
    // A project folder typed or pasted in, where the desktop has no folder dialog.
    struct FolderPath {
        std::string path;     // the field's text
        std::string problem;  // why the last path was not taken
        bool caret_placed = false;  // the caret went to the end of the starting path
    };

    // The order is fixed; the index names the dialog's window.
    using Kind = std::variant<None, Settings, ArchivedChats, RenameChat, DeleteChat, NewFolder, EditFolder,
                              DeleteFolder, ShareChat, DeleteAllChats, SearchChats, Shortcuts, RenameSession,
                              DeleteSession, PreviewEngine, FolderPath>;
    Kind kind;

    Modal() = default;
    template <class T>
        requires std::is_constructible_v<Kind, T&&> && (!std::is_same_v<std::decay_t<T>, Modal>)
    Modal(T&& v) : kind(std::forward<T>(v)) {}

    template <class T>
    bool is() const { return std::holds_alternative<T>(kind); }
    template <class T>
    T* get() { return std::get_if<T>(&kind); }
    template <class T>
    const T* get() const { return std::get_if<T>(&kind); }
    bool empty() const { return is<None>(); }
    size_t index() const { return kind.index(); }
};

}  // namespace corvane::app
