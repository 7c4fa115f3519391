/*
 * Describes the workspace records, models and user rows by field tables and reads them by two
 * routes. Folders, prompts, tools, memories and notes go directly from text, where a list must be
 * a top-level array. Knowledge, user and model lists are parsed into a json::Value first, since
 * their array may also sit under a key of an enclosing object.
 */
#include "src/api/workspace_records.hpp"

#include "src/api/record_reader.hpp"

namespace corvane::api {

namespace {

// Field tables: the order is the order of the array form.

const Field<Folder> FOLDER_FIELDS[] = {
    {"id", &Folder::id},
    {"name", &Folder::name},
    {"parent_id", &Folder::parent_id},
    {"is_expanded", &Folder::is_expanded},
};
// The name appears in error texts, as in "expected struct Folder".
const RecordSpec<Folder> FOLDER{"Folder", FOLDER_FIELDS};

const Field<Prompt> PROMPT_FIELDS[] = {
    {"id", &Prompt::id},
    {"command", &Prompt::command},
    {"name", &Prompt::name},
    {"content", &Prompt::content},
};
const RecordSpec<Prompt> PROMPT{"Prompt", PROMPT_FIELDS};

const Field<Tool> TOOL_FIELDS[] = {
    {"id", &Tool::id},
    {"name", &Tool::name},
    {"meta", &Tool::meta},
};
const RecordSpec<Tool> TOOL{"Tool", TOOL_FIELDS};

const Field<Knowledge> KNOWLEDGE_FIELDS[] = {
    {"id", &Knowledge::id},
    {"name", &Knowledge::name},
    {"description", &Knowledge::description},
    {"updated_at", &Knowledge::updated_at},
};
const RecordSpec<Knowledge> KNOWLEDGE{"Knowledge", KNOWLEDGE_FIELDS};

const Field<Memory> MEMORY_FIELDS[] = {
    {"id", &Memory::id},
    {"content", &Memory::content},
    {"updated_at", &Memory::updated_at},
};
const RecordSpec<Memory> MEMORY{"Memory", MEMORY_FIELDS};

const Field<Note> NOTE_FIELDS[] = {
    {"id", &Note::id},
    {"title", &Note::title},
    {"data", &Note::data},
    {"updated_at", &Note::updated_at},
};
const RecordSpec<Note> NOTE{"Note", NOTE_FIELDS};

// model_context_length draws on info, meta and context_length together, so dropping one of these
// rows would silently remove a source.
const Field<Model> MODEL_FIELDS[] = {
    {"id", &Model::id},
    {"name", &Model::name},
    {"owned_by", &Model::owned_by},
    {"info", &Model::info},
    {"meta", &Model::meta},
    {"context_length", &Model::context_length},
};
const RecordSpec<Model> MODEL{"Model", MODEL_FIELDS};

const Field<UserRow> USER_ROW_FIELDS[] = {
    {"id", &UserRow::id},
    {"name", &UserRow::name},
    {"email", &UserRow::email},
    {"role", &UserRow::role},
    {"profile_image_url", &UserRow::profile_image_url},
    {"last_active_at", &UserRow::last_active_at},
    {"created_at", &UserRow::created_at},
};
const RecordSpec<UserRow> USER_ROW{"UserRow", USER_ROW_FIELDS};

// R is deduced from the function passed in. When the text does not parse, that error is returned
// and the list reader is not called.
template <class R>
Result<std::vector<R>> list_through_value(std::string_view text, Result<std::vector<R>> (*read)(const json::Value&)) {
    // A repeated key is tolerated on this route and its last value wins, whereas read_record
    // refuses one in the records read directly from text.
    auto answer = json::parse(text, json::DuplicateKeys::KeepLast);
    if (!answer) return std::move(answer).error();
    return read(*answer);
}

}  // namespace

// Also serves as the per-element reader that list_from_value calls through a function pointer.
Result<Knowledge> knowledge_from_value(const json::Value& v) { return record_from_value(v, KNOWLEDGE); }
Result<UserRow> user_from_value(const json::Value& v) { return record_from_value(v, USER_ROW); }
Result<Model> model_from_value(const json::Value& v) { return record_from_value(v, MODEL); }

// Takes {"items": [...]} or a bare array. An object without "items" is itself treated as the list
// and fails with "expected a sequence".
Result<std::vector<Knowledge>> knowledge_list_from_value(const json::Value& answer) {
    return list_from_value(answer, "items", knowledge_from_value);
}
Result<std::vector<UserRow>> user_list_from_value(const json::Value& answer) {
    return list_from_value(answer, "users", user_from_value);
}
// The same rule with the array under "data"; one bad model fails the whole list.
Result<std::vector<Model>> model_list_from_value(const json::Value& answer) {
    return list_from_value(answer, "data", model_from_value);
}

Result<std::vector<Folder>> JsonReader<std::vector<Folder>>::read(std::string_view text) {
    return list_from_text(text, FOLDER);
}
Result<std::vector<Prompt>> JsonReader<std::vector<Prompt>>::read(std::string_view text) {
    // PROMPT has no "title" field, so this pass skips that key; the text is parsed a second time
    // below to get at it.
    auto prompts = list_from_text(text, PROMPT);
    if (!prompts) return prompts;
    // Older servers name a prompt by "title" and give it no "name".
    auto answer = json::parse(text);
    // The fallback is optional: if the second parse fails or differs in shape, the prompts already
    // read are returned as they are. Equal sizes guarantee that index i means the same prompt in
    // both lists.
    if (!answer || !answer->is_array() || answer->size() != prompts->size()) return prompts;
    for (size_t i = 0; i < prompts->size(); ++i) {
        const json::Value& item = (*answer)[i];
        // A "name" key that is present wins, even when its text is empty. Prompts in array form
        // have no keys and are left alone.
        if (!item.is_object() || item.contains("name")) continue;
        // {"title": "Greet"} thus gets the name "Greet"; a title that is not a string leaves the
        // name unchanged.
        if (auto title = item.find("title"); title != item.end() && title->is_string()) {
            (*prompts)[i].name = title->get<std::string>();
        }
    }
    return prompts;
}
Result<std::vector<Tool>> JsonReader<std::vector<Tool>>::read(std::string_view text) {
    return list_from_text(text, TOOL);
}
Result<std::vector<Memory>> JsonReader<std::vector<Memory>>::read(std::string_view text) {
    return list_from_text(text, MEMORY);
}
Result<std::vector<Note>> JsonReader<std::vector<Note>>::read(std::string_view text) {
    return list_from_text(text, NOTE);
}
// Expects one note as the whole text; anything after it but white space fails in finish().
Result<Note> JsonReader<Note>::read(std::string_view text) { return record_from_text(text, NOTE); }

// Goes through a parsed value because the array may be wrapped in an object, which list_from_text
// does not accept.
Result<std::vector<Knowledge>> JsonReader<std::vector<Knowledge>>::read(std::string_view text) {
    return list_through_value(text, knowledge_list_from_value);
}
Result<std::vector<UserRow>> JsonReader<std::vector<UserRow>>::read(std::string_view text) {
    return list_through_value(text, user_list_from_value);
}
Result<std::vector<Model>> JsonReader<std::vector<Model>>::read(std::string_view text) {
    return list_through_value(text, model_list_from_value);
}

}  // namespace corvane::api
