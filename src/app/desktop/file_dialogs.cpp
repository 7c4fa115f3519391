/*
 * Shows the desktop's open, save and folder dialogs and returns the chosen paths. A request goes
 * first to the desktop portal over the session bus, which answers with file uris; when the portal
 * cannot be asked, zenity and then kdialog are tried and the paths they print are read back. An
 * empty answer means that nothing was chosen and ends the request, so that a cancelled dialog is
 * not followed by a second one. The calling thread is blocked until the answer comes. The command
 * builders and the two parsers depend on their arguments alone.
 */
#include "src/app/desktop/file_dialogs.hpp"
#include "src/system/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "src/system/gio_library.hpp"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <random>
#include <string_view>

extern char** environ;

namespace corvane::app {

namespace {

// [SECTION] Fallback programs

struct ProgramAnswer {
    // False tells `ask_programs` to go on to the next program: nothing could be run, or it ended
    // with 127.
    bool started = false;
    // Stays -1 when a signal ended the program, which `ask_programs` then takes as a cancel.
    int exit_code = -1;
    std::string output;
};

// Runs the program with its output read back; the longest answer kept is
// 1 MiB, the rest is read and dropped so the program never blocks.
ProgramAnswer run_program(const std::vector<std::string>& args) {
    ProgramAnswer answer;
    int out[2];
    // Close-on-exec keeps both pipe ends out of programs started elsewhere in the process; the
    // copy that `adddup2` puts on standard output does not carry the flag.
    if (::pipe2(out, O_CLOEXEC) != 0) return answer;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    // Runs after the copy to standard output, so the program starts with descriptors 0 to 2 only.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    std::vector<char*> argv;
    // The pointers lead into the strings of `args`, which must stay unchanged until the spawn has
    // returned.
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    spawn_with_default_signals(attr);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        return answer;
    }
    answer.started = true;
    char buf[4096];
    // End of file comes only once no write end is open, which is why the parent closes its own
    // copy before this loop.
    for (;;) {
        ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // The size is tested before the append, so a block is kept whole or dropped whole.
        if (answer.output.size() < (size_t{1} << 20)) answer.output.append(buf, static_cast<size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    // Collects the ended child so that it does not stay a zombie; a wait interrupted by a signal
    // is taken up again.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) answer.exit_code = WEXITSTATUS(status);
    // A program that exec could not start ends with 127: the next one is tried.
    if (answer.exit_code == 127) answer.started = false;
    return answer;
}

// One filter in zenity's form: the name "Images" with two patterns gives "Images | *.png *.jpg".
std::string zenity_filter(const FileFilter& f) {
    std::string text = f.name + " |";
    for (const auto& p : f.patterns) text += " " + p;
    return text;
}

// All filters in one argument, one per line, in kdialog's form: "Images (*.png *.jpg)", then "All
// (*)" on the next line.
std::string kdialog_filter(const std::vector<FileFilter>& filters) {
    std::string text;
    for (const auto& f : filters) {
        if (!text.empty()) text += "\n";
        text += f.name + " (";
        for (size_t i = 0; i < f.patterns.size(); ++i) text += (i ? " " : "") + f.patterns[i];
        text += ")";
    }
    return text;
}

// Tries each program in turn; the first that starts decides. Exit 0 is a
// choice, any other exit a cancel.
std::optional<std::string> ask_programs(const std::vector<std::vector<std::string>>& commands, bool& cancelled) {
    cancelled = false;
    for (const auto& args : commands) {
        ProgramAnswer answer = run_program(args);
        // A program that is not installed lands here; with none left, the result is empty and
        // `cancelled` stays false, which callers report as having no dialog.
        if (!answer.started) continue;
        if (answer.exit_code != 0) {
            cancelled = true;
            return std::nullopt;
        }
        return answer.output;
    }
    return std::nullopt;
}

// [SECTION] The desktop portal

struct PortalWait {
    // What the signal handler fills in for `ask_portal`. It lives on that function's stack, and
    // the handler runs while the same function iterates `context`, so no lock is needed.
    GMainContext* context = nullptr;
    bool answered = false;
    // Starts as non-zero because 0 is the value that stands for a choice.
    guint32 response = 2;
    std::vector<std::string> uris;
};

// Receives the portal's Response signal: copies the code and the uris into the PortalWait and
// marks it answered, which ends the loop in `ask_portal`.
void on_portal_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant* parameters, gpointer user) {
    auto* wait = static_cast<PortalWait*>(user);
    // `g_variant_get` requires a matching type, so a signal of another shape is passed over and
    // the wait goes on.
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
    GVariant* results = nullptr;
    g_variant_get(parameters, "(u@a{sv})", &wait->response, &results);
    if (results) {
        GVariant* uris = g_variant_lookup_value(results, "uris", G_VARIANT_TYPE_STRING_ARRAY);
        if (uris) {
            gsize n = 0;
            const gchar** list = g_variant_get_strv(uris, &n);
            // The strings belong to `uris`, so they are copied before it is released; `g_free`
            // frees only the array of pointers.
            for (gsize i = 0; i < n; ++i) wait->uris.emplace_back(list[i]);
            g_free(list);
            g_variant_unref(uris);
        }
        g_variant_unref(results);
    }
    wait->answered = true;
    g_main_context_wakeup(wait->context);
}

// Builds the portal's filter list, an array of names each with its patterns. The result is a
// floating reference, which the options builder takes over when it is added.
GVariant* portal_filters(const std::vector<FileFilter>& filters) {
    GVariantBuilder all;
    g_variant_builder_init(&all, G_VARIANT_TYPE("a(sa(us))"));
    for (const auto& f : filters) {
        GVariantBuilder patterns;
        g_variant_builder_init(&patterns, G_VARIANT_TYPE("a(us)"));
        for (const auto& p : f.patterns) g_variant_builder_add(&patterns, "(us)", 0u, p.c_str());
        g_variant_builder_add(&all, "(s@a(us))", f.name.c_str(), g_variant_builder_end(&patterns));
    }
    return g_variant_builder_end(&all);
}

// The uris the portal answered (empty when cancelled); none when there is no
// session bus or no portal on it.
struct PortalAsk {
    // One request to the portal. `multiple` and `directory` are sent for OpenFile only and
    // `current_name` for other methods only; an empty folder or filter list is left out.
    const char* method = "OpenFile";
    std::string title;
    bool multiple = false;
    bool directory = false;
    std::string current_name;
    std::string current_folder;
    std::vector<FileFilter> filters;
};

// Nothing means that the portal could not be asked and a dialog program should be tried; an empty
// list means that it was asked and nothing was chosen.
std::optional<std::vector<std::string>> ask_portal(const PortalAsk& ask) {
    const char* method = ask.method;
    const std::string& title = ask.title;
    const bool multiple = ask.multiple;
    const std::string& current_name = ask.current_name;
    const std::vector<FileFilter>& filters = ask.filters;
    const GioLibrary* g = gio_library();
    if (g == nullptr) return std::nullopt;
    GError* error = nullptr;
    GMainContext* context = g_main_context_new();
    // GDBus delivers signals to the context that was the thread's default when they were
    // subscribed, so this must come before the subscription. Each way out pops it again.
    g_main_context_push_thread_default(context);
    GDBusConnection* bus = open_session_bus(*g);
    if (bus == nullptr) {
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
        return std::nullopt;
    }
    std::optional<std::vector<std::string>> out;
    if (bus) {
        // The request's object path is worked out in advance from the connection's name and the
        // token: ":1.42" becomes "1_42", and the path ends in "/1_42/corvane" and the random
        // number.
        std::string sender = g->connection_get_unique_name(bus);
        if (!sender.empty() && sender.front() == ':') sender.erase(0, 1);
        for (char& c : sender) {
            if (c == '.') c = '_';
        }
        std::string token = "corvane" + std::to_string(std::random_device{}() % 1000000000u);
        std::string handle = "/org/freedesktop/portal/desktop/request/" + sender + "/" + token;
        PortalWait wait;
        wait.context = context;
        // Subscribed before the call, so that a quick answer is not missed.
        guint subscription = g->signal_subscribe(
            bus, "org.freedesktop.portal.Desktop", "org.freedesktop.portal.Request", "Response", handle.c_str(),
            nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_portal_response, &wait, nullptr);
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
        if (std::strcmp(method, "OpenFile") == 0) {
            g_variant_builder_add(&options, "{sv}", "multiple", g_variant_new_boolean(multiple));
            if (ask.directory) g_variant_builder_add(&options, "{sv}", "directory", g_variant_new_boolean(TRUE));
        } else if (!current_name.empty()) {
            g_variant_builder_add(&options, "{sv}", "current_name", g_variant_new_string(current_name.c_str()));
        }
        if (!ask.current_folder.empty()) {
            // A byte string with its terminating NUL, as the portal expects.
            g_variant_builder_add(&options, "{sv}", "current_folder",
                                  g_variant_new_bytestring(ask.current_folder.c_str()));
        }
        if (!filters.empty()) g_variant_builder_add(&options, "{sv}", "filters", portal_filters(filters));
        GVariant* reply = g->call_sync(
            bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
            "org.freedesktop.portal.FileChooser", method,
            g_variant_new("(ssa{sv})", "", title.c_str(), &options), G_VARIANT_TYPE("(o)"),
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
        if (reply) {
            const gchar* path = nullptr;
            g_variant_get(reply, "(&o)", &path);
            // Older portals choose the request path themselves.
            if (path && handle != path) {
                // The first subscription listens on a path that will stay silent, so it is
                // replaced by one on the path the portal returned.
                g->signal_unsubscribe(bus, subscription);
                subscription = g->signal_subscribe(
                    bus, "org.freedesktop.portal.Desktop", "org.freedesktop.portal.Request", "Response", path,
                    nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_portal_response, &wait, nullptr);
            }
            // `path` points into `reply`, so the reply is released only after the last use of the
            // path.
            g_variant_unref(reply);
            while (!wait.answered && !g->is_closed(bus)) g_main_context_iteration(context, TRUE);
            // Set even without a choice, and also when the bus closed during the wait: the dialog
            // had been requested, so no other program is started. A failed call leaves `out`
            // unset.
            out.emplace();
            if (wait.answered && wait.response == 0) *out = std::move(wait.uris);
        }
        g->signal_unsubscribe(bus, subscription);
        close_session_bus(*g, bus);
    }
    g_clear_error(&error);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    return out;
}

// Keeps no state of its own: each call asks the portal first and falls back to the programs.
// Choosing nothing is a successful empty result; an error means that no dialog could be shown.
class DesktopFileDialogs : public FileDialogs {
public:
    Result<std::vector<std::filesystem::path>> open_files(const OpenFilesOptions& options) override {
        if (auto uris = ask_portal({.method = "OpenFile", .title = options.title, .multiple = options.multiple,
                                    .filters = options.filters})) {
            std::vector<std::filesystem::path> paths;
            for (const auto& uri : *uris) {
                // A uri that does not name a local file is dropped, and the others are still
                // returned.
                if (auto p = path_from_file_uri(uri)) paths.push_back(std::move(*p));
            }
            return paths;
        }
        bool cancelled = false;
        auto output = ask_programs(open_files_commands(options), cancelled);
        if (output) return paths_from_output(*output);
        if (cancelled) return std::vector<std::filesystem::path>{};
        return no_dialog();
    }

    Result<std::optional<std::filesystem::path>> save_file(const SaveFileOptions& options) override {
        return ask_one_path({.method = "SaveFile", .title = options.title, .current_name = options.file_name,
                             .current_folder = options.folder ? options.folder->string() : std::string(),
                             .filters = options.filters},
                            save_file_commands(options));
    }

    Result<std::optional<std::filesystem::path>> pick_folder(const PickFolderOptions& options) override {
        return ask_one_path({.method = "OpenFile", .title = options.title, .directory = true,
                             .current_folder = options.start ? options.start->string() : std::string()},
                            pick_folder_commands(options));
    }

private:
    // Reached only when the portal could not be asked and no program started.
    static Error no_dialog() {
        return Error("no file dialog is available: install xdg-desktop-portal, zenity or kdialog");
    }

    // One path from the portal, else from the first dialog program that runs; none when cancelled.
    static Result<std::optional<std::filesystem::path>> ask_one_path(
        const PortalAsk& ask, const std::vector<std::vector<std::string>>& commands) {
        if (auto uris = ask_portal(ask)) {
            // The portal's empty list is a cancel; returning here keeps the programs from opening
            // another dialog.
            if (uris->empty()) return std::optional<std::filesystem::path>();
            return path_from_file_uri(uris->front());
        }
        bool cancelled = false;
        auto output = ask_programs(commands, cancelled);
        if (output) {
            auto paths = paths_from_output(*output);
            if (paths.empty()) return std::optional<std::filesystem::path>();
            return std::optional<std::filesystem::path>(paths.front());
        }
        if (cancelled) return std::optional<std::filesystem::path>();
        return no_dialog();
    }
};

// The value of one hexadecimal digit in either case, or -1 for another character, which callers
// must test before using it.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::shared_ptr<FileDialogs> desktop_file_dialogs() { return std::make_shared<DesktopFileDialogs>(); }

// Candidates in the order they are tried, zenity before kdialog. Each is a plain argument list
// that no shell reads, so spaces and quotes in titles and names need no escaping.
std::vector<std::vector<std::string>> open_files_commands(const OpenFilesOptions& options) {
    std::vector<std::string> zenity = {"zenity", "--file-selection"};
    if (options.multiple) {
        zenity.push_back("--multiple");
        // zenity would join several paths with "|"; line feeds are what `paths_from_output` splits
        // on.
        zenity.push_back("--separator=\n");
    }
    if (!options.title.empty()) zenity.push_back("--title=" + options.title);
    for (const auto& f : options.filters) zenity.push_back("--file-filter=" + zenity_filter(f));
    // The starting folder has to be given, as kdialog takes the filter by position, after it.
    std::vector<std::string> kdialog = {"kdialog", "--getopenfilename", "."};
    if (!options.filters.empty()) kdialog.push_back(kdialog_filter(options.filters));
    if (options.multiple) {
        kdialog.push_back("--multiple");
        // Prints one path per line, again for `paths_from_output`.
        kdialog.push_back("--separate-output");
    }
    if (!options.title.empty()) {
        kdialog.push_back("--title");
        kdialog.push_back(options.title);
    }
    return {zenity, kdialog};
}

std::vector<std::vector<std::string>> save_file_commands(const SaveFileOptions& options) {
    // The suggested name inside the starting folder; a trailing "/" opens the folder itself.
    std::string start = options.file_name;
    // Folder "/home/u" and name "notes.txt" give "/home/u/notes.txt"; without a folder the bare
    // name is passed on.
    if (options.folder) start = (*options.folder / options.file_name).string();
    if (options.folder && options.file_name.empty()) start += "/";
    std::vector<std::string> zenity = {"zenity", "--file-selection", "--save", "--confirm-overwrite"};
    if (!start.empty()) zenity.push_back("--filename=" + start);
    if (!options.title.empty()) zenity.push_back("--title=" + options.title);
    for (const auto& f : options.filters) zenity.push_back("--file-filter=" + zenity_filter(f));
    // "." holds the place of the start path when there is none, so that a filter is not taken for
    // it.
    std::vector<std::string> kdialog = {"kdialog", "--getsavefilename", start.empty() ? std::string(".") : start};
    if (!options.filters.empty()) kdialog.push_back(kdialog_filter(options.filters));
    if (!options.title.empty()) {
        kdialog.push_back("--title");
        kdialog.push_back(options.title);
    }
    return {zenity, kdialog};
}

// Returns the same two candidates as the other builders, without filters, since only folders can
// be chosen.
std::vector<std::vector<std::string>> pick_folder_commands(const PickFolderOptions& options) {
    std::vector<std::string> zenity = {"zenity", "--file-selection", "--directory"};
    // A trailing "/" makes zenity open inside the folder rather than select it.
    if (options.start) zenity.push_back("--filename=" + options.start->string() + "/");
    if (!options.title.empty()) zenity.push_back("--title=" + options.title);
    std::vector<std::string> kdialog = {"kdialog", "--getexistingdirectory",
                                        options.start ? options.start->string() : std::string(".")};
    if (!options.title.empty()) {
        kdialog.push_back("--title");
        kdialog.push_back(options.title);
    }
    return {zenity, kdialog};
}

// Splits a dialog program's output into paths, one per line, with or without a final line feed.
// Lines that do not begin with "/" are skipped, so a message printed among the paths is not taken
// for one.
std::vector<std::filesystem::path> paths_from_output(std::string_view output) {
    std::vector<std::filesystem::path> paths;
    while (!output.empty()) {
        size_t end = output.find('\n');
        std::string_view line = output.substr(0, end);
        output = end == std::string_view::npos ? std::string_view() : output.substr(end + 1);
        // "/a/b.txt\r" becomes "/a/b.txt"; otherwise the carriage return would be part of the file
        // name.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.empty() && line.front() == '/') paths.emplace_back(std::string(line));
    }
    return paths;
}

std::optional<std::filesystem::path> path_from_file_uri(std::string_view uri) {
    constexpr std::string_view scheme = "file://";
    if (uri.substr(0, scheme.size()) != scheme) return std::nullopt;
    uri.remove_prefix(scheme.size());
    size_t slash = uri.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    std::string_view host = uri.substr(0, slash);
    if (!host.empty() && host != "localhost") return std::nullopt;
    std::string path;
    for (size_t i = slash; i < uri.size(); ++i) {
        // Both digits must exist and be valid, or the "%" is kept as an ordinary character: "100%"
        // stays as it is, while "%41" gives 4 * 16 + 1 = 65, the letter "A".
        if (uri[i] == '%' && i + 2 < uri.size() && hex_value(uri[i + 1]) >= 0 && hex_value(uri[i + 2]) >= 0) {
            path += static_cast<char>(hex_value(uri[i + 1]) * 16 + hex_value(uri[i + 2]));
            // Skips the two digits; the loop's own step passes the "%".
            i += 2;
        } else {
            path += uri[i];
        }
    }
    // A NUL would cut the path short when it reaches the system.
    if (path.find('\0') != std::string::npos) return std::nullopt;
    return std::filesystem::path(path);
}

}  // namespace corvane::app
