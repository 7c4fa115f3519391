/*
 * Keeps the settings in a JSON file. Loading finds the file through the environment or the home
 * folder, checks and parses its text and fills a Config that starts from the defaults; text that
 * cannot be read is copied aside and the defaults are used. Saving builds the whole text anew and
 * puts it in place through a temporary file. The table in fields and the list in to_file_text name
 * the same settings in the same order and have to change together.
 */
#include "src/app/config.hpp"
#include "src/core/error_context.hpp"

#include "src/core/text.hpp"
#include "src/core/json.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>

#include <fmt/core.h>

namespace corvane::app {

using Json = json::Value;

// [SECTION] Enumeration names

namespace {
// Each list must follow its enumeration's order from zero, since positions are cast to values and
// back. The settings file stores these words too: after renaming one, a file with the old word
// fails to read as a whole.
constexpr std::array<std::string_view, 3> THEME_NAMES{"System", "Light", "Dark"};
constexpr std::array<std::string_view, 2> APP_MODE_NAMES{"Chat", "Code"};
constexpr std::array<std::string_view, 4> GLOW_NAMES{"Magical", "Fire", "Rainbow", "Radioactive"};

// The match is exact, capitals included: "Dark" gives index 2 of THEME_NAMES, "dark" gives
// nothing.
template <class E, size_t N>
std::optional<E> from_name(const std::array<std::string_view, N>& names, std::string_view name) {
    for (size_t i = 0; i < N; ++i) {
        if (names[i] == name) return static_cast<E>(i);
    }
    return std::nullopt;
}
}  // namespace

// The value is used as an index unchecked, so it must be one of the named enumerators.
std::string_view to_name(ThemeMode mode) { return THEME_NAMES[static_cast<size_t>(mode)]; }
std::string_view to_name(AppMode mode) { return APP_MODE_NAMES[static_cast<size_t>(mode)]; }
std::string_view to_name(GlowStyle style) { return GLOW_NAMES[static_cast<size_t>(style)]; }
std::optional<ThemeMode> theme_mode_from_name(std::string_view name) {
    return from_name<ThemeMode>(THEME_NAMES, name);
}
std::optional<AppMode> app_mode_from_name(std::string_view name) {
    return from_name<AppMode>(APP_MODE_NAMES, name);
}
std::optional<GlowStyle> glow_style_from_name(std::string_view name) {
    return from_name<GlowStyle>(GLOW_NAMES, name);
}

// [SECTION] Path

namespace {

// A variable set to nothing comes back as an empty string, not as absent; the callers decide what
// that means.
std::optional<std::string> env_value(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

std::optional<std::filesystem::path> home_folder() {
    if (auto home = env_value("HOME"); home && !home->empty()) return std::filesystem::path(*home);
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when there is no fixed limit; 16384 bytes are used then.
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && *found->pw_dir) {
        // pw_dir points into buffer, so the path takes its own copy before buffer goes away.
        return std::filesystem::path(found->pw_dir);
    }
    return std::nullopt;
}

}  // namespace

// CORVANE_CONFIG names the file itself, while the other sources give a base folder. A relative
// XDG_CONFIG_HOME is passed over. With HOME=/home/me and neither of the two set, the result is
// /home/me/.config/corvane/config.json.
std::optional<std::filesystem::path> Config::path() {
    if (auto explicit_path = env_value("CORVANE_CONFIG")) return std::filesystem::path(*explicit_path);
    std::filesystem::path base;
    if (auto xdg = env_value("XDG_CONFIG_HOME"); xdg && !xdg->empty() && (*xdg)[0] == '/') {
        base = *xdg;
    } else if (auto home = home_folder()) {
        base = *home / ".config";
    } else {
        return std::nullopt;
    }
    return base / "corvane" / "config.json";
}

// [SECTION] Reading

namespace {

Error wrong_type(const Json& v, std::string_view expected) {
    return Error(fmt::format("invalid type: {}, expected {}", json::describe(v), expected));
}

// Like the other readers below, it changes out only once the value has passed its checks.
Status read_string(const Json& v, std::string& out) {
    if (!v.is_string()) return wrong_type(v, "a string");
    out = v.get<std::string>();
    return {};
}

Status read_optional_string(const Json& v, std::optional<std::string>& out) {
    if (v.is_null()) {
        out.reset();
        return {};
    }
    if (!v.is_string()) return wrong_type(v, "a string or null");
    out = v.get<std::string>();
    return {};
}

Status read_bool(const Json& v, bool& out) {
    if (!v.is_boolean()) return wrong_type(v, "a boolean");
    out = v.get<bool>();
    return {};
}

Status read_f32(const Json& v, float& out) {
    if (!v.is_number()) return wrong_type(v, "f32");
    out = static_cast<float>(v.get<double>());
    return {};
}

Status read_paths(const Json& v, std::vector<std::filesystem::path>& out) {
    if (!v.is_array()) return wrong_type(v, "a sequence");
    // Gathered apart, so that a bad element halfway through leaves out as it was.
    std::vector<std::filesystem::path> paths;
    for (const Json& element : v) {
        if (!element.is_string()) return wrong_type(element, "a string");
        paths.emplace_back(element.get<std::string>());
    }
    out = std::move(paths);
    return {};
}

// An enumeration is its name, or an object whose only key is the name with a
// null value.
template <class E>
Status read_enum(const Json& v, E& out, std::optional<E> (*from_name)(std::string_view),
                 std::string_view type_name) {
    std::string name;
    if (v.is_string()) {
        name = v.get<std::string>();
    } else if (v.is_object() && v.size() == 1 && v.begin().value().is_null()) {
        name = v.begin().key();
    } else {
        return wrong_type(v, fmt::format("enum {}", type_name));
    }
    // This from_name is the parameter, which hides the template above. An unknown name is an error
    // rather than the default, so it fails the whole read.
    auto value = from_name(name);
    if (!value) return Error(fmt::format("unknown variant `{}` of {}", name, type_name));
    out = *value;
    return {};
}

// Ties a key of the file to the function that checks its value and stores it in a Config.
struct Field {
    std::string_view key;
    std::function<Status(const Json&, Config&)> read;
};

// Built on the first call and shared afterwards. Positions matter: a settings file in array form
// is matched by index, so a setting inserted in the middle would shift the meaning of the values
// after it.
const std::array<Field, Config::STORED_FIELD_COUNT>& fields() {
    static const std::array<Field, Config::STORED_FIELD_COUNT> table{{
        {"server_url", [](const Json& v, Config& c) { return read_string(v, c.server_url); }},
        {"email", [](const Json& v, Config& c) { return read_string(v, c.email); }},
        {"token", [](const Json& v, Config& c) { return read_optional_string(v, c.token); }},
        {"theme", [](const Json& v, Config& c) { return read_enum(v, c.theme, theme_mode_from_name, "ThemeMode"); }},
        {"ui_scale", [](const Json& v, Config& c) { return read_f32(v, c.ui_scale); }},
        {"send_on_enter", [](const Json& v, Config& c) { return read_bool(v, c.send_on_enter); }},
        {"auto_title", [](const Json& v, Config& c) { return read_bool(v, c.auto_title); }},
        {"follow_ups", [](const Json& v, Config& c) { return read_bool(v, c.follow_ups); }},
        {"show_usage", [](const Json& v, Config& c) { return read_bool(v, c.show_usage); }},
        {"sidebar_open", [](const Json& v, Config& c) { return read_bool(v, c.sidebar_open); }},
        {"widescreen", [](const Json& v, Config& c) { return read_bool(v, c.widescreen); }},
        {"app_mode", [](const Json& v, Config& c) { return read_enum(v, c.app_mode, app_mode_from_name, "AppMode"); }},
        {"code_folders", [](const Json& v, Config& c) { return read_paths(v, c.code_folders); }},
        {"code_permission", [](const Json& v, Config& c) {
             return read_enum(v, c.code_permission, agent::parse_permission_mode, "PermissionMode");
         }},
        {"code_model", [](const Json& v, Config& c) { return read_optional_string(v, c.code_model); }},
        {"notify_when_done", [](const Json& v, Config& c) { return read_bool(v, c.notify_when_done); }},
        {"keep_awake", [](const Json& v, Config& c) { return read_bool(v, c.keep_awake); }},
        {"reasoning_effort", [](const Json& v, Config& c) { return read_optional_string(v, c.reasoning_effort); }},
        {"scroll_speed", [](const Json& v, Config& c) { return read_f32(v, c.scroll_speed); }},
        {"seasonal", [](const Json& v, Config& c) { return read_bool(v, c.seasonal); }},
        {"max_glow", [](const Json& v, Config& c) { return read_enum(v, c.max_glow, glow_style_from_name, "GlowStyle"); }},
        {"check_updates", [](const Json& v, Config& c) { return read_bool(v, c.check_updates); }},
    }};
    return table;
}

// The efforts that load_from keeps. Config::read itself accepts any string here.
bool known_effort(const std::string& effort) {
    return effort == "none" || effort == "low" || effort == "high" || effort == "max";
}

}  // namespace

// Starts from the defaults and overwrites what the text holds, so a missing key keeps its default
// and an unknown key is ignored. One value of the wrong type fails the whole read, with the field
// named in the error. Besides an object it takes an array of values in the order of fields.
Result<Config> Config::read(std::string_view text) {
    auto parsed = json::parse(text);
    if (!parsed) return std::move(parsed).error();
    const Json& root = *parsed;
    Config config;
    if (root.is_object()) {
        for (const auto& field : fields()) {
            auto found = root.find(std::string(field.key));
            if (found == root.end()) continue;
            if (auto status = field.read(*found, config); !status) {
                return std::move(status).error().context(fmt::format("field `{}`", field.key));
            }
        }
    } else if (root.is_array()) {
        if (root.size() > STORED_FIELD_COUNT) {
            return Error(fmt::format("invalid length {}, expected struct Config with 22 elements", root.size()));
        }
        // A shorter array is accepted: three values set server_url, email and token, and the rest
        // keep their defaults.
        for (size_t i = 0; i < root.size(); ++i) {
            if (auto status = fields()[i].read(root[i], config); !status) {
                return std::move(status).error().context(fmt::format("field `{}`", fields()[i].key));
            }
        }
    } else {
        return wrong_type(root, "struct Config");
    }
    return config;
}

// [SECTION] Loading

std::filesystem::path broken_copy_path(const std::filesystem::path& config_path) {
    std::filesystem::path copy = config_path;
    // += adds to the name without a separator: config.json becomes config.json.broken in the same
    // folder.
    copy += ".broken";
    return copy;
}

// notice may be null. It is left untouched when there is no path or no file to open, so defaults
// alone do not mean that something was damaged.
Config Config::load(std::string* notice) {
    auto file = path();
    if (!file) return Config{};
    return load_from(*file, notice);
}

Config Config::load_from(const std::filesystem::path& file, std::string* notice) {
    // Clears what an interrupted save may have left. A bare file name has no parent path and skips
    // this.
    if (file.has_parent_path()) remove_stale_temporaries(file.parent_path(), file.filename().native() + ".tmp-");
    std::ifstream in(file, std::ios::binary);
    if (!in) return Config{};
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return Config{};

    // Text that is not UTF-8 is not parsed at all; both kinds of failure are handled alike below.
    Result<Config> read_result = core::is_valid_utf8(text) ? read(text) : Result<Config>(Error("invalid UTF-8"));
    if (!read_result) {
        // Keep what the user had; a blank file holds nothing worth keeping.
        if (core::is_blank(text)) return Config{};
        // A copy kept earlier is replaced. The damaged file itself stays in place until a later
        // save writes over it.
        const std::filesystem::path copy = broken_copy_path(file);
        const Status kept = write_file_atomically(copy, text);
        if (notice) {
            *notice = "The settings in " + file.string() + " could not be read, so the defaults are used; " +
                      (kept ? "the damaged file was kept as " + copy.string()
                            : "the damaged file could not be kept (" + kept.error().to_string() + ")");
        }
        return Config{};
    }
    Config config = std::move(read_result).value();
    // An unknown effort is dropped on its own, without a notice, and the other settings stay.
    if (config.reasoning_effort && !known_effort(*config.reasoning_effort)) config.reasoning_effort.reset();
    return config;
}

// [SECTION] Writing

std::string format_f32(float value) {
    // JSON has no form for infinity or NaN.
    if (!std::isfinite(value)) return "null";
    // Answered apart because the digit layout below assumes a nonzero first digit; signbit is
    // needed as -0.0 compares equal to 0.0.
    if (value == 0.0f) return std::signbit(value) ? "-0.0" : "0.0";
    // Shortest round-trip digits, laid out as d.ddde±x, then rearranged.
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    (void)ec;
    std::string_view sci(buffer, static_cast<size_t>(end - buffer));
    std::string out;
    if (sci.front() == '-') {
        out += '-';
        sci.remove_prefix(1);
    }
    size_t e = sci.find('e');
    std::string digits;
    for (char ch : sci.substr(0, e)) {
        if (ch != '.') digits += ch;
    }
    int exponent = 0;
    std::string_view exp_text = sci.substr(e + 1);
    // from_chars takes a minus but no plus, so the exponent of 1e+10 has to lose its sign first.
    if (exp_text.front() == '+') exp_text.remove_prefix(1);
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

    // kk says how many digits stand before the decimal point. 1.5 arrives as 1.5e+00: digits 15,
    // exponent 0, length 2, so k is -1 and kk is 1, and the point goes after the first digit.
    const int length = static_cast<int>(digits.size());
    const int k = exponent - (length - 1);  // value = digits × 10^k
    const int kk = length + k;              // 10^(kk-1) <= |value| < 10^kk
    // Whole numbers of up to 13 digits: 1e10 has digits 1 and k 10 and gives 10000000000.0.
    if (k >= 0 && kk <= 13) {
        out += digits;
        out.append(static_cast<size_t>(k), '0');
        out += ".0";
    } else if (kk > 0 && kk <= 13) {
        // k is negative here, so kk is below length and at least one digit follows the point.
        out += digits.substr(0, static_cast<size_t>(kk));
        out += '.';
        out += digits.substr(static_cast<size_t>(kk));
    } else if (kk > -6 && kk <= 0) {
        // 0.05 arrives as 5e-02, so kk is -1 and one zero goes between the point and the 5.
        out += "0.";
        out.append(static_cast<size_t>(-kk), '0');
        out += digits;
    } else {
        // Very large and very small values keep an exponent: 1.5e-7 has kk -6 and is written with
        // kk - 1 = -7, while 1e13 has kk 14 and a single digit, so it gets no point.
        out += digits.substr(0, 1);
        if (length > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += 'e';
        out += std::to_string(kk - 1);
    }
    return out;
}

namespace {

// A JSON string literal; bytes that are not valid UTF-8 become U+FFFD so that
// the file always reads back.
std::string json_string(std::string_view text) {
    std::string out = "\"";
    size_t pos = 0;
    while (pos < text.size()) {
        // The loop relies on decode_utf8 to move pos forward, also when it returns nothing.
        auto c = core::decode_utf8(text, pos);
        if (!c) {
            out += "\xEF\xBF\xBD";
            continue;
        }
        switch (*c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (*c < 0x20) {
                out += fmt::format("\\u{:04x}", static_cast<unsigned>(*c));
            } else {
                core::append_utf8(out, *c);
            }
        }
    }
    out += '"';
    return out;
}

std::string json_optional(const std::optional<std::string>& text) {
    return text ? json_string(*text) : "null";
}

std::string json_bool(bool value) { return value ? "true" : "false"; }

// A number too large for a float reads as infinity; written as null it would
// make the whole file unreadable on the next start, so the default goes there.
std::string stored_f32(float value, float fallback) {
    return format_f32(std::isfinite(value) ? value : fallback);
}

std::string json_paths(const std::vector<std::filesystem::path>& paths) {
    // Gathered before writing, because the comma depends on whether another kept path follows. The
    // pointers lead into paths and are used only during this call.
    std::vector<const std::string*> kept;
    for (const auto& path : paths) {
        // A path that is not UTF-8 cannot be stored; leaving it out keeps every
        // other setting saveable.
        if (core::is_valid_utf8(path.native())) kept.push_back(&path.native());
    }
    if (kept.empty()) return "[]";
    std::string out = "[\n";
    for (size_t i = 0; i < kept.size(); ++i) {
        // Four spaces here and two before the closing bracket, since the list sits one level
        // inside the settings object.
        out += "    ";
        out += json_string(*kept[i]);
        out += i + 1 < kept.size() ? ",\n" : "\n";
    }
    out += "  ]";
    return out;
}

}  // namespace

// Turns each value into JSON text first, then lays out one key per line. Keys must be spelled as
// in fields: read skips a key it does not know, and that setting would return to its default on
// the next load.
std::string Config::to_file_text() const {
    const std::array<std::pair<std::string_view, std::string>, STORED_FIELD_COUNT> entries{{
        {"server_url", json_string(server_url)},
        {"email", json_string(email)},
        {"token", json_optional(token)},
        {"theme", json_string(to_name(theme))},
        {"ui_scale", stored_f32(ui_scale, Config{}.ui_scale)},
        {"send_on_enter", json_bool(send_on_enter)},
        {"auto_title", json_bool(auto_title)},
        {"follow_ups", json_bool(follow_ups)},
        {"show_usage", json_bool(show_usage)},
        {"sidebar_open", json_bool(sidebar_open)},
        {"widescreen", json_bool(widescreen)},
        {"app_mode", json_string(to_name(app_mode))},
        {"code_folders", json_paths(code_folders)},
        {"code_permission", json_string(agent::permission_mode_name(code_permission))},
        {"code_model", json_optional(code_model)},
        {"notify_when_done", json_bool(notify_when_done)},
        {"keep_awake", json_bool(keep_awake)},
        {"reasoning_effort", json_optional(reasoning_effort)},
        {"scroll_speed", stored_f32(scroll_speed, Config{}.scroll_speed)},
        {"seasonal", json_bool(seasonal)},
        {"max_glow", json_string(to_name(max_glow))},
        {"check_updates", json_bool(check_updates)},
    }};
    std::string out = "{\n";
    for (size_t i = 0; i < entries.size(); ++i) {
        out += "  ";
        out += json_string(entries[i].first);
        out += ": ";
        out += entries[i].second;
        out += i + 1 < entries.size() ? ",\n" : "\n";
    }
    out += '}';
    return out;
}

// Writes a temporary file beside path and renames it over path, so a reader meets the old content
// or the new, not a mixture. Being in the same folder keeps both names on one file system, which
// rename needs. The failures after the file is created remove it again and leave path as it was.
Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
    // The file name is empty for an empty path and for one that ends in a slash.
    if (path.filename().empty()) return Error(fmt::format("{} is not a file path", path.string()));
    std::filesystem::path folder = path.parent_path();
    std::string pattern = ((folder.empty() ? std::filesystem::path(".") : folder) /
                           (path.filename().native() + ".tmp-XXXXXX"))
                              .native();
    // mkostemp puts the characters it chose in place of the six X, so from here on pattern holds
    // the real name.
    int fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return Error(std::strerror(errno)).context(fmt::format("creating a file beside {}", path.string()));
    auto fail = [&](const char* what) {
        // errno is read before close and unlink, which may change it.
        Error error = Error(std::strerror(errno)).context(fmt::format("{} {}", what, path.string()));
        ::close(fd);
        ::unlink(pattern.c_str());
        return error;
    };
    // The file holds the session token: owner only, whatever the umask says.
    if (::fchmod(fd, 0600) != 0) return fail("setting the mode of");
    size_t written = 0;
    while (written < bytes.size()) {
        // write may take fewer bytes than asked for, so the loop goes on from where it stopped; a
        // call interrupted by a signal is repeated.
        ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail("writing");
        }
        written += static_cast<size_t>(n);
    }
    // The bytes have to reach the disk before the rename, or a crash could leave path naming an
    // incomplete file.
    if (::fsync(fd) != 0) return fail("writing");
    if (::close(fd) != 0) {
        // fail is not used from here on, as it would close the descriptor a second time.
        Error error = core::context_writing(Error(std::strerror(errno)), path);
        ::unlink(pattern.c_str());
        return error;
    }
    if (::rename(pattern.c_str(), path.c_str()) != 0) {
        Error error = Error(std::strerror(errno)).context(fmt::format("replacing {}", path.string()));
        ::unlink(pattern.c_str());
        return error;
    }
    // This call's own file has its final name by now and no longer matches the prefix, so only
    // leftovers of other saves can go.
    remove_stale_temporaries(folder.empty() ? std::filesystem::path(".") : folder, path.filename().native() + ".tmp-");
    return {};
}

// Deletes files named prefix plus six letters or digits, the form write_file_atomically creates:
// for config.json.tmp- that is 16 + 6 = 22 characters. It is best effort: a listing error ends the
// walk, and a file that cannot be examined or removed stays.
void remove_stale_temporaries(const std::filesystem::path& folder, std::string_view prefix) {
    constexpr size_t kUnique = 6;
    const auto now = std::filesystem::file_time_type::clock::now();
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().native();
        if (name.size() != prefix.size() + kUnique || !name.starts_with(prefix)) continue;
        if (!std::all_of(name.end() - kUnique, name.end(), [](unsigned char c) { return std::isalnum(c) != 0; })) continue;
        struct stat st {};
        // Regular files only, never through a link.
        if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        std::error_code age_error;
        const auto changed = std::filesystem::last_write_time(it->path(), age_error);
        // A younger file may belong to a save still under way in another process. A time in the
        // future gives a negative age, so such a file is kept too.
        if (age_error || now - changed < std::chrono::minutes(1)) continue;
        ::unlink(it->path().c_str());
    }
}

Status Config::save_to(const std::filesystem::path& file) const {
    if (file.empty()) return Error("no settings path");
    if (file.has_parent_path()) {
        std::error_code ignored;
        // The error can be ignored because a folder that is still missing makes the write below
        // fail and report it.
        std::filesystem::create_directories(file.parent_path(), ignored);
    }
    return write_file_atomically(file, to_file_text());
}

// Finds the path the same way load does, so both use one file as long as the environment stays the
// same.
Status Config::save() const {
    auto file = path();
    if (!file) return Error("there is no folder for the settings file");
    return save_to(*file);
}

}  // namespace corvane::app
