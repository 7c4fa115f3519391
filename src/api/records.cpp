/*
 * Binds the signed-in user and the chat records to their field tables and reads them straight from
 * answer text. Each JsonReader specialisation hands its RecordSpec to record_from_text or
 * list_from_text, which do the walking and the error handling.
 */
#include "src/api/records.hpp"

#include "src/api/record_reader.hpp"

namespace corvane::api {

namespace {

// Field tables: the order is the order of the array form.

const Field<SessionUser> SESSION_USER_FIELDS[] = {
    {"id", &SessionUser::id},
    {"email", &SessionUser::email},
    {"name", &SessionUser::name},
    {"role", &SessionUser::role},
    {"profile_image_url", &SessionUser::profile_image_url},
    {"token", &SessionUser::token},
    {"permissions", &SessionUser::permissions},
};
// Holds only a span over the table, which therefore has to live as long as the spec.
const RecordSpec<SessionUser> SESSION_USER{"SessionUser", SESSION_USER_FIELDS};

// Swapping the two time rows would still compile but exchange the values in the array form: ["a",
// "T", 20, 10] means updated_at 20, created_at 10.
const Field<ChatListItem> CHAT_LIST_ITEM_FIELDS[] = {
    {"id", &ChatListItem::id},
    {"title", &ChatListItem::title},
    {"updated_at", &ChatListItem::updated_at},
    {"created_at", &ChatListItem::created_at},
};
const RecordSpec<ChatListItem> CHAT_LIST_ITEM{"ChatListItem", CHAT_LIST_ITEM_FIELDS};

// Member types decide about null: "pinned": null is accepted, "archived": null fails the record.
const Field<ChatRecord> CHAT_RECORD_FIELDS[] = {
    {"id", &ChatRecord::id},
    {"title", &ChatRecord::title},
    {"chat", &ChatRecord::chat},
    {"updated_at", &ChatRecord::updated_at},
    {"created_at", &ChatRecord::created_at},
    {"share_id", &ChatRecord::share_id},
    {"archived", &ChatRecord::archived},
    {"pinned", &ChatRecord::pinned},
    {"folder_id", &ChatRecord::folder_id},
    {"tasks", &ChatRecord::tasks},
};
const RecordSpec<ChatRecord> CHAT_RECORD{"ChatRecord", CHAT_RECORD_FIELDS};

}  // namespace

// No key is required, so {} succeeds with an empty token.
Result<SessionUser> JsonReader<SessionUser>::read(std::string_view text) {
    return record_from_text(text, SESSION_USER);
}

Result<ChatListItem> JsonReader<ChatListItem>::read(std::string_view text) {
    return record_from_text(text, CHAT_LIST_ITEM);
}

Result<std::vector<ChatListItem>> JsonReader<std::vector<ChatListItem>>::read(std::string_view text) {
    return list_from_text(text, CHAT_LIST_ITEM);
}

Result<ChatRecord> JsonReader<ChatRecord>::read(std::string_view text) {
    return record_from_text(text, CHAT_RECORD);
}

Result<std::vector<ChatRecord>> JsonReader<std::vector<ChatRecord>>::read(std::string_view text) {
    return list_from_text(text, CHAT_RECORD);
}

}  // namespace corvane::api
