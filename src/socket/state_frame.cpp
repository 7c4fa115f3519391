#include "src/socket/state_frame.hpp"

#include <simdjson.h>

#include <cstring>

namespace corvane::socket {
namespace {

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool is_state_type(std::string_view type, StateField field) {
    if (field == StateField::Output) return type == "chat:completion";
    return type == "chat:completion" || type == "chat:message" || type == "replace";
}

// Reads the envelope of a frame by the fixed shape of full-state events. Only the routing texts
// are read; the one big value is stepped over by looking for where it ends.
class Skimmer {
public:
    explicit Skimmer(std::string_view s) : s_(s) {}

    std::optional<StateRoute> run() {
        StateRoute route;
        if (!take('[')) return std::nullopt;
        auto name = plain_string();
        if (!name || *name != "events" || !take(',')) return std::nullopt;
        bool chat = false, message = false, data = false;
        auto ok = members([&](std::string_view key) {
            if (key == "chat_id" && !chat) return chat = routing_text(route.chat_id);
            if (key == "message_id" && !message) return message = routing_text(route.message_id);
            if (key == "data" && !data) return data = envelope_data(route);
            return false;
        });
        if (!ok || !chat || !message || !data || !take(']')) return std::nullopt;
        skip_ws();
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
        if (!take('"')) return std::nullopt;
        const size_t begin = i_;
        for (; i_ < s_.size(); ++i_) {
            const auto c = static_cast<unsigned char>(s_[i_]);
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
        ++depth_;
        if (take('}')) return --depth_, true;
        for (;;) {
            auto key = plain_string();
            if (!key || !take(':') || !member(*key)) return false;
            if (take(',')) continue;
            if (!take('}')) return false;
            --depth_;
            return true;
        }
    }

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
            const void* hit = std::memchr(s_.data() + i_, '"', s_.size() - i_);
            if (hit == nullptr) return false;
            const size_t at = static_cast<size_t>(static_cast<const char*>(hit) - s_.data());
            size_t slashes = 0;
            while (at - slashes > i_ && s_[at - slashes - 1] == '\\') ++slashes;
            i_ = at + 1;
            if (slashes % 2 == 0) return true;
        }
    }

    // Steps over an array or object, counting brackets outside strings.
    bool step_over_nested() {
        const int base = depth_;
        while (i_ < s_.size()) {
            const char c = s_[i_];
            if (c == '"') {
                if (!step_over_string()) return false;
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

simdjson::ondemand::parser& parser() {
    thread_local simdjson::ondemand::parser p;
    return p;
}

Error decode_error(simdjson::error_code code) {
    return Error(std::string("unreadable reply event: ") + simdjson::error_message(code));
}

}  // namespace

std::optional<StateRoute> skim_state_event(std::string_view text) {
    if (text.size() > kMaxFrameBytes || text.substr(0, 2) != "42") return std::nullopt;
    return Skimmer(text.substr(2)).run();
}

StateFrame make_state_frame(std::string frame, StateRoute route) {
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
    simdjson::padded_string copy;
    simdjson::padded_string_view input;
    if (frame.frame.capacity() - frame.frame.size() >= simdjson::SIMDJSON_PADDING) {
        input = simdjson::padded_string_view(text.data(), text.size(), text.size() + simdjson::SIMDJSON_PADDING);
    } else {
        copy = simdjson::padded_string(text);
        input = copy;
    }

    using namespace simdjson;
    ondemand::document doc;
    if (auto e = parser().iterate(input).get(doc)) return decode_error(e);
    ondemand::array packet;
    if (auto e = doc.get_array().get(packet)) return decode_error(e);
    StateEvent out;
    size_t index = 0;
    bool has_content = false;
    for (auto element : packet) {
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
                    if (key == "content" && frame.field == StateField::Content) {
                        if (auto e = value.get_string().get(text_value)) return decode_error(e);
                        out.content.assign(text_value);
                        has_content = true;
                    } else if (key == "output" && frame.field == StateField::Output) {
                        ondemand::array items;
                        std::string_view raw;
                        if (auto e = value.get_array().get(items)) return decode_error(e);
                        if (auto e = items.raw_json().get(raw)) return decode_error(e);
                        // The items go through the shared reader: its nesting limit and number rules.
                        Result<json::Value> parsed = json::parse(raw);
                        if (!parsed) return Error("unreadable reply event: " + parsed.error().to_string());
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
