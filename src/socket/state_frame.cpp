/*
 * Recognises full-state frames with a light scan, keeps their text undecoded, and reads it in full
 * only on request. skim_state_event runs a Skimmer over the envelope to get the route;
 * make_state_frame or share_state_frame then joins route and text, and decode_state_event parses
 * that text with simdjson. The skimmer checks shape alone, so a broken escape or a malformed item
 * inside the big value surfaces as an Error from the decoder. Frame strings circulate:
 * FramePool::copy hands one out, and the deleter of a shared frame gives it back. The pool is
 * shared under a mutex, while the simdjson parser belongs to one thread.
 */
#include "src/socket/state_frame.hpp"

#include <algorithm>

#include <simdjson.h>

#include <cstring>

namespace corvane::socket {
namespace {

// The four whitespace characters JSON allows between tokens; std::isspace would accept more and
// depends on the locale.
bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// An output list is accepted with one type only, content with three. The answer depends on both
// type and field, so it can be given only once the whole envelope has been read.
bool is_state_type(std::string_view type, StateField field) {
    if (field == StateField::Output) return type == "chat:completion";
    return type == "chat:completion" || type == "chat:message" || type == "replace";
}

// Reads the envelope of a frame by the fixed shape of full-state events. Only the routing texts
// are read; the one big value is stepped over by looking for where it ends.
class Skimmer {
public:
    explicit Skimmer(std::string_view s) : s_(s) {}

    // Fills the route while walking the envelope and returns it only if the entire text fits the
    // shape; a half-filled route is dropped with the failure.
    std::optional<StateRoute> run() {
        StateRoute route;
        if (!take('[')) return std::nullopt;
        auto name = plain_string();
        if (!name || *name != "events" || !take(',')) return std::nullopt;
        bool chat = false, message = false, data = false;
        auto ok = members([&](std::string_view key) {
            // Each flag serves twice: a key seen before falls through to `return false`, so a
            // repeated member refuses the frame, and the assigned result of the read is also what
            // tells members() whether to go on.
            if (key == "chat_id" && !chat) return chat = routing_text(route.chat_id);
            if (key == "message_id" && !message) return message = routing_text(route.message_id);
            if (key == "data" && !data) return data = envelope_data(route);
            return false;
        });
        // members() accepts an object that lacks some keys, even `{}`, so the three flags are what
        // make all of them required.
        if (!ok || !chat || !message || !data || !take(']')) return std::nullopt;
        skip_ws();
        // Only whitespace may follow the closing bracket. The type is checked this late because
        // "type" may stand after the payload in the text.
        if (i_ != s_.size() || !is_state_type(route.type, route.field)) return std::nullopt;
        return route;
    }

private:
    void skip_ws() {
        while (i_ < s_.size() && is_ws(s_[i_])) ++i_;
    }
    bool take(char c) {
        skip_ws();
        if (i_ >= s_.size() || s_[i_] != c) return false;
        ++i_;
        return true;
    }

    // A string without escapes or control characters, as written.
    std::optional<std::string_view> plain_string() {
        // The returned view points into s_, so it must be copied if it is to outlive the frame
        // text; routing_text does that.
        if (!take('"')) return std::nullopt;
        const size_t begin = i_;
        for (; i_ < s_.size(); ++i_) {
            // Without the unsigned cast, bytes from 0x80 up could be negative where char is
            // signed, compare below 0x20, and refuse any non-ASCII text.
            const auto c = static_cast<unsigned char>(s_[i_]);
            // The length is taken before i_ steps past the closing quote. For `"type"` at offset
            // 0, begin is 1 and the quote is at 5, giving length 4 and leaving i_ at 6.
            if (c == '"') return s_.substr(begin, i_++ - begin);
            if (c == '\\' || c < 0x20) return std::nullopt;
        }
        return std::nullopt;
    }
    bool routing_text(std::string& out) {
        auto text = plain_string();
        if (!text) return false;
        out.assign(*text);
        return true;
    }

    // An object whose members `member` reads, one key at a time.
    template <class F>
    bool members(F&& member) {
        if (!take('{')) return false;
        // A failing return leaves depth_ raised, which does no harm because every failure ends the
        // whole run.
        ++depth_;
        if (take('}')) return --depth_, true;
        for (;;) {
            auto key = plain_string();
            // `member` must leave i_ just past the value it read, or the comma and brace checks
            // below fail. After a comma the loop demands another key, so `{"a":"b",}` is refused.
            if (!key || !take(':') || !member(*key)) return false;
            if (take(',')) continue;
            if (!take('}')) return false;
            --depth_;
            return true;
        }
    }

    // Same pattern as the envelope: either order of "type" and "data", each exactly once, nothing
    // else.
    bool envelope_data(StateRoute& route) {
        bool type = false, inner = false;
        return members([&](std::string_view key) {
                   if (key == "type" && !type) return type = routing_text(route.type);
                   if (key == "data" && !inner) return inner = payload(route);
                   return false;
               }) &&
               type && inner;
    }

    bool payload(StateRoute& route) {
        // One member is allowed: a second key of any name fails on `seen`, and an empty object
        // fails on the final check.
        bool seen = false;
        return members([&](std::string_view key) {
                   if (seen) return false;
                   seen = true;
                   if (key == "content") {
                       route.field = StateField::Content;
                       return step_over_string();
                   }
                   if (key == "output") {
                       route.field = StateField::Output;
                       skip_ws();
                       // step_over_nested has to start on an opening bracket and would step over
                       // an object as well, so the `[` is checked first.
                       return i_ < s_.size() && s_[i_] == '[' && step_over_nested();
                   }
                   return false;
               }) &&
               seen;
    }

    // Finds the closing quote of the string at i_: the first quote after an even run of
    // backslashes. Its content is checked by the decoder, not here.
    bool step_over_string() {
        if (!take('"')) return false;
        for (;;) {
            // memchr lets a long content string be crossed quickly, stopping only at quotes. With
            // nothing left the length is 0 and the result is null, which means an unterminated
            // string.
            const void* hit = std::memchr(s_.data() + i_, '"', s_.size() - i_);
            if (hit == nullptr) return false;
            const size_t at = static_cast<size_t>(static_cast<const char*>(hit) - s_.data());
            // Counts the backslashes directly before the quote, never going back past i_. In `a\"`
            // there is one, so the quote is escaped and the search goes on; in `a\\"` there are
            // two, so the string ends. Moving i_ past an escaped quote loses nothing, since that
            // quote ends any earlier run of backslashes.
            size_t slashes = 0;
            while (at - slashes > i_ && s_[at - slashes - 1] == '\\') ++slashes;
            i_ = at + 1;
            if (slashes % 2 == 0) return true;
        }
    }

    // Steps over an array or object, counting brackets outside strings.
    bool step_over_nested() {
        // At the output array depth_ is already 4: packet array, envelope, data, payload. For
        // `[{"a":"]"}]` it goes 5, 6, skips the string, then 5 and back to 4, where the scan
        // stops. Both bracket kinds share one counter; whether they pair up is left to the
        // decoder.
        const int base = depth_;
        while (i_ < s_.size()) {
            const char c = s_[i_];
            if (c == '"') {
                if (!step_over_string()) return false;
                // step_over_string has already moved past the closing quote, so the increment at
                // the bottom must be skipped.
                continue;
            }
            if (c == '[' || c == '{') {
                if (++depth_ > json::MAX_DEPTH) return false;
            } else if (c == ']' || c == '}') {
                if (--depth_ == base) {
                    ++i_;
                    return true;
                }
            }
            ++i_;
        }
        return false;
    }

    std::string_view s_;
    size_t i_ = 0;
    int depth_ = 1;  // inside the packet's array
};

// One parser per thread keeps its buffers between frames without locking. A document read through
// it is invalidated by the next iterate call, so results have to be copied out before then.
simdjson::ondemand::parser& parser() {
    thread_local simdjson::ondemand::parser p;
    return p;
}

Error decode_error(simdjson::error_code code) {
    return Error(std::string("unreadable reply event: ") + simdjson::error_message(code));
}

// Builds the value in the same pass that reads it, by the shared reader's rules: its nesting
// limit, numbers read as it reads them, duplicate keys refused.
Result<json::Value> build_value(simdjson::ondemand::value value, int depth) {
    using namespace simdjson;
    ondemand::json_type type;
    if (auto e = value.type().get(type)) return decode_error(e);
    switch (type) {
    case ondemand::json_type::null: {
        bool null = false;
        if (auto e = value.is_null().get(null)) return decode_error(e);
        // type() judges by the first character, so a token that merely starts like `null` is
        // caught here.
        if (!null) return Error("unreadable reply event: invalid literal");
        return json::Value(nullptr);
    }
    case ondemand::json_type::boolean: {
        bool b = false;
        if (auto e = value.get_bool().get(b)) return decode_error(e);
        return json::Value(b);
    }
    case ondemand::json_type::number: {
        // The token goes to the shared reader instead of simdjson's number parsing, so integer and
        // floating values are told apart by the same rules as elsewhere.
        const std::string_view token = value.raw_json_token();
        json::Reader reader(token);
        Result<json::Number> n = reader.read_number();
        if (!n) return Error("unreadable reply event: " + n.error().to_string());
        switch (n->type) {
        case json::Number::Type::Unsigned: return json::Value(n->u);
        case json::Number::Type::Signed: return json::Value(n->i);
        default: return json::Value(n->f);
        }
    }
    case ondemand::json_type::string: {
        std::string_view text;
        if (auto e = value.get_string().get(text)) return decode_error(e);
        // The view lies in the parser's string buffer, which the next frame overwrites, hence the
        // copy.
        return json::Value(std::string(text));
    }
    case ondemand::json_type::array: {
        // `depth` is the number of lists and objects around this value within the output, which
        // also bounds the recursion. If the limit were 3, `[[[1]]]` would pass with arrays at
        // depths 0, 1 and 2, and a fourth level would be refused. Scalars are not limited.
        if (depth >= json::MAX_DEPTH) return Error("unreadable reply event: nested too deeply");
        ondemand::array items;
        if (auto e = value.get_array().get(items)) return decode_error(e);
        json::Value out = json::Value::array();
        auto& list = out.get_ref<json::Value::array_t&>();
        for (auto item : items) {
            ondemand::value v;
            if (auto e = item.get(v)) return decode_error(e);
            // The on-demand API only moves forward, so each item is built completely before the
            // loop advances.
            Result<json::Value> built = build_value(v, depth + 1);
            if (!built) return built;
            list.push_back(std::move(*built));
        }
        return out;
    }
    case ondemand::json_type::object: {
        if (depth >= json::MAX_DEPTH) return Error("unreadable reply event: nested too deeply");
        ondemand::object members;
        if (auto e = value.get_object().get(members)) return decode_error(e);
        json::Value out = json::Value::object();
        auto& map = out.get_ref<json::Value::object_t&>();
        for (auto member : members) {
            std::string_view key;
            if (auto e = member.unescaped_key().get(key)) return decode_error(e);
            std::string name(key);
            if (map.count(name)) return Error("unreadable reply event: duplicate field `" + name + "`");
            ondemand::value v;
            if (auto e = member.value().get(v)) return decode_error(e);
            Result<json::Value> built = build_value(v, depth + 1);
            if (!built) return built;
            map.emplace(std::move(name), std::move(*built));
        }
        return out;
    }
    }
    return Error("unreadable reply event: unknown value");
}

}  // namespace

// The Skimmer expects `[` right after the "42", so a packet with an acknowledgement id such as
// `4217[...]` yields none.
std::optional<StateRoute> skim_state_event(std::string_view text) {
    if (text.size() > kMaxFrameBytes || text.substr(0, 2) != "42") return std::nullopt;
    return Skimmer(text.substr(2)).run();
}

// FramePool::copy reserves kFramePadding while the decoder needs SIMDJSON_PADDING. If the
// library's value were larger, pooled frames would lack room, so the build stops instead.
static_assert(kFramePadding >= simdjson::SIMDJSON_PADDING);

std::string FramePool::copy(std::string_view text) {
    std::string out;
    {
        // The lock covers only taking a string out; copying up to a whole frame happens after it
        // is released.
        std::lock_guard lock(mutex_);
        if (!free_.empty()) {
            out = std::move(free_.back());
            free_.pop_back();
        }
    }
    // A pooled string still holds its old text. clear() drops that but keeps the capacity, and
    // reserving before the append means at most one allocation.
    out.clear();
    out.reserve(text.size() + kFramePadding);
    out.append(text);
    return out;
}

void FramePool::give(std::string used) {
    // 16 MiB over 4 strings gives 4 MiB each: a string with more capacity is freed instead of
    // kept, so the pool holds at most 16 MiB.
    if (used.capacity() > kMaxBytes / kMaxStrings) return;
    std::lock_guard lock(mutex_);
    if (free_.size() < kMaxStrings) free_.push_back(std::move(used));
}

std::shared_ptr<const StateFrame> share_state_frame(std::string frame, StateRoute route,
                                                    const std::shared_ptr<FramePool>& pool) {
    auto* made = new StateFrame(make_state_frame(std::move(frame), std::move(route)));
    if (!pool) return std::shared_ptr<const StateFrame>(made);
    // The deleter holds its own reference to the pool, so the pool outlives every frame made with
    // it. It takes a non-const StateFrame because it moves the string out before deleting the
    // rest, and it runs on whichever thread drops the last reference.
    return std::shared_ptr<const StateFrame>(made, [pool](StateFrame* done) {
        pool->give(std::move(done->frame));
        delete done;
    });
}

StateFrame make_state_frame(std::string frame, StateRoute route) {
    // Strings from FramePool::copy already have the room, so this reallocates only for a frame
    // that came from elsewhere.
    if (frame.capacity() < frame.size() + simdjson::SIMDJSON_PADDING) {
        frame.reserve(frame.size() + simdjson::SIMDJSON_PADDING);
    }
    return StateFrame{std::move(frame), std::move(route.chat_id), std::move(route.message_id),
                      std::move(route.type), route.field};
}

Result<StateEvent> decode_state_event(const StateFrame& frame) {
    std::string_view text(frame.frame);
    if (text.size() < 2 || text.substr(0, 2) != "42") return Error("unreadable reply event: not an event packet");
    text.remove_prefix(2);
    // Declared outside the branch because `input` may point into it until decoding ends.
    simdjson::padded_string copy;
    simdjson::padded_string_view input;
    // simdjson may read past the end of the text, up to its padding. Removing the "42" prefix
    // leaves the end where it was, so the string's spare capacity is exactly the room after
    // `text`; if it is too small, a padded copy is parsed instead.
    if (frame.frame.capacity() - frame.frame.size() >= simdjson::SIMDJSON_PADDING) {
        input = simdjson::padded_string_view(text.data(), text.size(), text.size() + simdjson::SIMDJSON_PADDING);
    } else {
        copy = simdjson::padded_string(text);
        input = copy;
    }

    using namespace simdjson;
    // A streamed reply's frames grow by a few bytes each: the parser's buffers grow by
    // doubling, not to each new size, so they are not made again for every frame.
    ondemand::parser& p = parser();
    if (p.capacity() < text.size()) {
        // With a capacity of 1 MiB and a text a few bytes longer, this grows to 2 MiB. From 40 MiB
        // with a 41 MiB text, doubling is cut to the 64 MiB frame limit. The result is never below
        // the text size.
        const size_t grown = std::min(std::max(text.size(), 2 * p.capacity()), std::max(text.size(), kMaxFrameBytes));
        if (auto e = p.allocate(grown, p.max_depth())) return decode_error(e);
    }
    ondemand::document doc;
    if (auto e = p.iterate(input).get(doc)) return decode_error(e);
    ondemand::array packet;
    if (auto e = doc.get_array().get(packet)) return decode_error(e);
    StateEvent out;
    size_t index = 0;
    bool has_content = false;
    for (auto element : packet) {
        // `index` counts elements seen, this one included: the name leaves it at 1, the data
        // object at 2, and a third element trips the check below.
        if (index++ == 0) {
            std::string_view name;
            if (auto e = element.get_string().get(name)) return decode_error(e);
            if (name != "events") return Error("unreadable reply event: not an \"events\" packet");
            continue;
        }
        if (index > 2) return Error("unreadable reply event: more than one data value");
        ondemand::object envelope;
        if (auto e = element.get_object().get(envelope)) return decode_error(e);
        for (auto member : envelope) {
            std::string_view key;
            if (auto e = member.unescaped_key().get(key)) return decode_error(e);
            ondemand::value value;
            if (auto e = member.value().get(value)) return decode_error(e);
            std::string_view text_value;
            if (key == "chat_id" || key == "message_id") {
                if (auto e = value.get_string().get(text_value)) return decode_error(e);
                (key == "chat_id" ? out.chat_id : out.message_id).assign(text_value);
                continue;
            }
            if (key != "data") return Error("unreadable reply event: unexpected member");
            ondemand::object data;
            if (auto e = value.get_object().get(data)) return decode_error(e);
            for (auto inner : data) {
                // `key` and `value` are reused from the outer loop, which is fine because the
                // outer value has already been turned into `data`.
                if (auto e = inner.unescaped_key().get(key)) return decode_error(e);
                if (auto e = inner.value().get(value)) return decode_error(e);
                if (key == "type") {
                    if (auto e = value.get_string().get(text_value)) return decode_error(e);
                    out.type.assign(text_value);
                    continue;
                }
                if (key != "data") return Error("unreadable reply event: unexpected member");
                ondemand::object payload;
                if (auto e = value.get_object().get(payload)) return decode_error(e);
                for (auto field : payload) {
                    if (auto e = field.unescaped_key().get(key)) return decode_error(e);
                    if (auto e = field.value().get(value)) return decode_error(e);
                    // The payload must be of the kind the route recorded; content in an Output
                    // frame, or the reverse, ends in the error branch.
                    if (key == "content" && frame.field == StateField::Content) {
                        if (auto e = value.get_string().get(text_value)) return decode_error(e);
                        out.content.assign(text_value);
                        has_content = true;
                    } else if (key == "output" && frame.field == StateField::Output) {
                        // The items are decoded once, here; the array counts as the first level.
                        Result<json::Value> parsed = build_value(value, 0);
                        if (!parsed) return std::move(parsed).error();
                        if (!parsed->is_array()) return Error("unreadable reply event: output is not a list");
                        // Even an empty list sets the optional, so it counts as content at the
                        // end, just as has_content lets an empty string count.
                        out.output = std::move(parsed->get_ref<json::Value::array_t&>());
                    } else {
                        return Error("unreadable reply event: unexpected member");
                    }
                }
            }
        }
    }
    if (index < 2 || (!has_content && !out.output)) return Error("unreadable reply event: no content");
    return out;
}

}  // namespace corvane::socket
