#pragma once
// List-building rules: each builds a new list from one its caller holds,
// never changes its input and keeps input order
// unless its comment says otherwise.
//
// Rules over records are templates that read only the fields named in their
// comment, so they serve the record types of the api, chat, agent and ui
// modules alike.

#include "src/api/record_helpers.hpp"
#include "src/api/workspace_records.hpp"
#include "src/chat/list_rules.hpp"
#include "src/core/text.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "src/core/json.hpp"

namespace corvane::app {
using Json = json::Value;

// "> {line}" per line of the text; an empty line becomes ">" alone.
std::vector<std::string> quote_lines(std::string_view text);

// Model ids of a chat that equal the `id` of a loaded model; duplicates stay.
template <class Model>
std::vector<std::string> collect_known_models(const std::vector<std::string>& ids, const std::vector<Model>& models) {
    return retain_loaded_models(ids, models);
}

// The server file records of the attachments whose upload finished, read with
// `file_of` (an optional record, absent before the upload answered).
template <class Attachment, class FileOf>
std::vector<Json> collect_attachment_files(const std::vector<Attachment>& attachments, FileOf file_of) {
    std::vector<Json> files;
    for (const auto& attachment : attachments) {
        const auto& file = file_of(attachment);
        if (file) files.push_back(*file);
    }
    return files;
}

// The program's arguments without the first (its own path).
std::vector<std::string> collect_relaunch_args(const std::vector<std::string>& args);

// Display names (`name`, else the id) of the selected models whose first
// loaded record lacks the "vision" capability; unknown ids are skipped.
template <class Model, class HasVision>
std::vector<std::string> collect_models_without_vision(const std::vector<std::string>& ids,
                                                       const std::vector<Model>& models, HasVision has_vision) {
    std::vector<std::string> names;
    for (const auto& id : ids) {
        auto found = std::find_if(models.begin(), models.end(), [&](const Model& m) { return m.id == id; });
        if (found == models.end() || has_vision(*found)) continue;
        names.push_back(found->name.empty() ? id : found->name);
    }
    return names;
}

// The same for the loaded models, by their "vision" capability.
std::vector<std::string> collect_models_without_vision(const std::vector<std::string>& ids,
                                                       const std::vector<api::Model>& models);


}  // namespace corvane::app


namespace corvane::ui::modals {

inline constexpr size_t DIALOG_ROW_LIMIT = 30;

}  // namespace corvane::ui::modals

namespace corvane::ui::workspace {

// True when the search text is empty or the field lower-cased contains it
// lower-cased.
bool matches_query(std::string_view search, std::string_view field);

// The records of which any search field (as `fields_of` lists them) matches.
template <class Record, class FieldsOf>
std::vector<Record> collect_workspace_rows(const std::vector<Record>& records, std::string_view search,
                                           FieldsOf fields_of) {
    std::vector<Record> rows;
    for (const auto& record : records) {
        const auto fields = fields_of(record);
        if (std::any_of(fields.begin(), fields.end(), [&](const auto& f) { return matches_query(search, f); })) {
            rows.push_back(record);
        }
    }
    return rows;
}

// The fields each workspace list is searched in.
std::vector<std::string_view> search_fields(const api::Note& note);
std::vector<std::string_view> search_fields(const api::Tool& tool);
std::vector<std::string_view> search_fields(const api::Model& model);  // display name, then id
std::vector<std::string_view> search_fields(const api::Prompt& prompt);
std::vector<std::string_view> search_fields(const api::Knowledge& knowledge);

template <class Record>
std::vector<Record> collect_workspace_rows(const std::vector<Record>& records, std::string_view search) {
    return collect_workspace_rows(records, search, [](const Record& r) { return search_fields(r); });
}

}  // namespace corvane::ui::workspace

namespace corvane::ui::code {


}  // namespace corvane::ui::code
