#pragma once
// One run of the code-mode agent: it sends the session's conversation to the
// model with the local tools offered, streams the reply out as events, runs
// the tool calls the reply asks for (asking the user first where the
// permission mode says so) and asks again, until the model is done, the user
// denies an action, the context is full or a request fails for good. The run
// knows nothing of the App: everything goes out through `emit`.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/agent/approval.hpp"
#include "src/agent/event.hpp"
#include "src/agent/tool_call.hpp"
#include "src/agent/tools/local_tool.hpp"
#include "src/api/client.hpp"
#include "src/chat/completion_stream.hpp"
#include "src/core/error.hpp"
#include "src/core/runtime.hpp"

namespace corvane::agent {

using EventSink = std::function<void(AgentEvent)>;

// Transient failures are retried this often per turn, this far apart.
inline constexpr std::uint32_t RETRY_LIMIT = 10;
inline constexpr std::uint64_t RETRY_DELAY_SECS = 10;
// A model that keeps calling tools is stopped after this many requests in one run.
inline constexpr std::uint32_t REQUEST_LIMIT = 400;
// The most text, reasoning and arguments one reply may stream.
inline constexpr size_t REPLY_BYTES_LIMIT = size_t{32} << 20;
// Tool calls one reply may hold; fragments for further ones are dropped.
inline constexpr size_t REPLY_CALLS_LIMIT = 256;

struct AgentRun {
    api::Client client;
    std::string model;
    std::filesystem::path folder;
    // System message first; the run appends the replies and tool results.
    std::vector<nlohmann::json> messages;
    // The code session's id, sent as "X-Model-Queue-Tag".
    std::string queue_tag;
    std::shared_ptr<SharedText> live_sid;
    std::optional<std::string> reasoning_effort;
    std::shared_ptr<SharedPermissions> permissions;
    std::uint64_t budget = 0;
    EventSink emit;
    // The wait before a retry; tests shorten it.
    std::chrono::milliseconds retry_delay{RETRY_DELAY_SECS * 1000};
    std::uint32_t request_limit = REQUEST_LIMIT;
};

// A tool call being joined from streamed fragments.
struct PartialToolCall {
    std::string name;
    std::optional<std::string> id;
    std::string arguments;
};

struct UsageMark {
    std::uint64_t tokens = 0;
    std::uint64_t chars_at_request = 0;
};

// What one attempt collects while its reply streams in.
struct ReplyState {
    std::string text;
    std::vector<std::string> stream_errors;
    std::map<std::uint64_t, PartialToolCall> fragments;
    std::map<std::uint64_t, size_t> previews;  // arguments length at the last preview
    size_t bytes = 0;                           // text, reasoning and arguments so far
    // Shared with the whole run.
    std::optional<UsageMark>* usage_mark = nullptr;
    std::uint64_t chars_at_request = 0;
};

// Applies one part of a reply and sends its event, if any.
void on_stream_delta(ReplyState& state, const EventSink& emit, chat::StreamDelta delta);
// The reply's tool calls in ascending index; fragments that never got a name are dropped.
std::vector<ToolCall> finish_tool_calls(const std::map<std::uint64_t, PartialToolCall>& fragments);
// Reads a whole answer of the completion endpoint into the state.
rt::Task<Status> read_reply(http::Response& response, ReplyState& state, const EventSink& emit);

// The outcome of a tool job that ended without one.
tools::LocalToolOutput tool_error_text(std::string_view description);

// The request body of one turn, keys in sorted order.
nlohmann::json request_body(const AgentRun& run, const nlohmann::json& tools);

// The loop; every outcome is an event. A cancelled run stops at its current
// wait, kills a running command's process group and sends nothing more.
rt::Task<void> run_agent(AgentRun& run);
// The body of the spawned task: the loop, then everything it holds is dropped.
rt::Task<void> agent_task(AgentRun run);

}  // namespace corvane::agent
