/*
 * Repeats turns over one growing message history: a turn estimates the context size, sends the
 * whole history, folds the streamed deltas into a ReplyState, appends the assistant message, then
 * runs its tool calls and appends one tool message for each, which the next request carries.
 * ReplyState is cleared before every attempt, while the messages and the usage mark last for the
 * whole run. Tools block, so they run through rt::run_blocking while the coroutine waits. An
 * ending the loop decides on sends Finished as its last event; a cancellation instead travels up
 * as an operation_aborted exception and sends nothing.
 */
#include "src/agent/run.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <cstdio>
#include <exception>

#include <fmt/format.h>

#include "src/agent/reply_helpers.hpp"
#include "src/agent/tools/definitions.hpp"
#include "src/agent/tools/file_change.hpp"
#include "src/agent/tools/run_command.hpp"
#include "src/chat/markup.hpp"
#include "src/core/json.hpp"
#include "src/core/text.hpp"

// g++ 12 pairs Asio's coroutine frames with the wrong operator delete when it
// inlines them (a false alarm).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace corvane::agent {

namespace asio = boost::asio;

namespace {

// Both texts become the content of tool messages, so the model reads them only when a later run
// sends the history again; the run that writes them ends after that tool phase.
constexpr std::string_view DENIED_TEXT = "The user denied this action. Do not retry it; wait for their instructions.";
constexpr std::string_view SKIPPED_TEXT = "Skipped: the user denied an earlier action in this step.";
// Bytes a call's arguments must grow by before another ToolPreparing event goes out for it.
constexpr size_t PREVIEW_STEP = 200;

bool is_cancellation(const boost::system::system_error& e) {
    return e.code() == asio::error::operation_aborted;
}

// Ends the task at once when the App stopped it; checked after work that a
// stop does not interrupt.
rt::Task<void> throw_if_stopped() {
    auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) {
        // The same exception an aborted Asio wait raises, so is_cancellation recognises both and
        // agent_task needs one rule for them.
        throw boost::system::system_error(asio::error::operation_aborted);
    }
}

void send_output(const EventSink& emit, const std::string& id, std::string text) {
    if (emit) emit(AgentEvent::CommandOutput{id, std::move(text)});
}

// Runs the shell tool off the I/O threads, sending its output as it grows. A
// stop of the run stops the command at once, which kills its whole process
// group.
rt::Task<tools::LocalToolOutput> run_command_stoppable(const std::filesystem::path& folder,
                                                        const nlohmann::json& args, const std::string& call_id,
                                                        const EventSink& emit) {
    // Owned jointly by the waiting coroutine, its guard and the spawned job, so the stop flag and
    // the output slot stay valid whichever of them ends first.
    struct Shared {
        tools::CommandStop stop;
        // Filled before done is notified, with the tool's result or with the text of its
        // exception; the waiter dereferences it without a check.
        std::optional<tools::LocalToolOutput> output;
        std::shared_ptr<rt::Signal> done = rt::Signal::make();
        // Its own copy: the command's thread may outlive the run that started it.
        EventSink emit;
        std::string call_id;
    };
    auto shared = std::make_shared<Shared>();
    shared->emit = emit;
    shared->call_id = call_id;
    auto executor = co_await asio::this_coro::executor;
    // The job is a coroutine of its own, and detached gives it no cancellation slot, so a stop of
    // the run does not abort it directly but reaches it through the shared stop flag. The lambda
    // captures nothing and takes its data as parameters: the closure is gone after this statement,
    // whereas parameters are kept in the coroutine frame.
    asio::co_spawn(
        executor,
        [](std::shared_ptr<Shared> s, std::filesystem::path folder, nlohmann::json args) -> rt::Task<void> {
            // An exception leaving this coroutine would be dropped by detached and skip the
            // notify, and the run would wait for ever; it is turned into a failed output instead.
            try {
                s->output = co_await rt::run_blocking([&] {
                    tools::CommandOptions options{.stop = &s->stop};
                    // The run waits for the command meanwhile, so nothing else sends at the same time.
                    options.on_output = [&s](std::string text) {
                        // Output that still arrives after a stop is swallowed, because a cancelled
                        // run must send nothing more.
                        if (!s->stop.stopped()) send_output(s->emit, s->call_id, std::move(text));
                    };
                    return tools::run_command(folder, args, options);
                });
            } catch (const std::exception& e) {
                s->output = tool_error_text(e.what());
            }
            s->done->notify();
        }(shared, folder, args),
        asio::detached);
    // Also when the task is destroyed with its runtime, so that nothing waits for the command.
    struct StopUnlessDone {
        std::shared_ptr<Shared> shared;
        bool done = false;
        // Runs on every way out of the wait: after a normal end done is true and nothing happens,
        // while an exception or the destruction of the frame leaves it false and stops the
        // command.
        ~StopUnlessDone() {
            if (!done) shared->stop.stop();
        }
    } guard{shared};
    co_await shared->done->wait();
    guard.done = true;
    co_return std::move(*shared->output);
}

// Exceptions are caught inside the blocking job and carried out as text, so a crashing tool gives
// the model an error result rather than ending the run.
rt::Task<tools::LocalToolOutput> run_file_tool(const std::string& name, const std::filesystem::path& folder,
                                               const nlohmann::json& args) {
    std::optional<tools::LocalToolOutput> output;
    std::string crash;
    co_await rt::run_blocking([&] {
        try {
            output = tools::run_local_tool(name, folder, args);
        } catch (const std::exception& e) {
            crash = e.what();
        }
    });
    // The tool may already have changed files by now; the throw only keeps its result out of the
    // messages and events of a stopped run.
    co_await throw_if_stopped();
    // The output is empty only when the tool threw, and then crash holds the reason.
    if (!output) co_return tool_error_text(crash);
    co_return std::move(*output);
}

// Gives a diff only when the call succeeded and its result holds one; a failure, an absent preview
// and an exception all read as no diff, so the approval question is asked in each case.
rt::Task<std::optional<std::string>> preview_diff(const std::string& name, const std::filesystem::path& folder,
                                                  const nlohmann::json& args) {
    std::optional<std::string> diff;
    co_await rt::run_blocking([&] {
        try {
            auto preview = tools::preview_file_change(folder, name, args);
            if (preview && *preview) diff = std::move(**preview);
        } catch (const std::exception&) {
            // No preview; the call is still asked about.
        }
    });
    co_await throw_if_stopped();
    co_return diff;
}

// Events and messages are built in plain functions: g++ 12 may destroy a
// braced temporary inside a coroutine body twice.
void send_event(const EventSink& emit, AgentEvent event) {
    // Calling an empty std::function throws, so a run without a sink drops its events here.
    if (emit) emit(std::move(event));
}
void send_started(const EventSink& emit, const std::string& id) { send_event(emit, AgentEvent::ToolStarted{id}); }
void send_finished(const EventSink& emit, const std::string& id, ToolCallStatus status, std::string text,
                   std::optional<std::string> diff, std::optional<nlohmann::json> undo) {
    send_event(emit, AgentEvent::ToolFinished{id, status, std::move(text), std::move(diff), std::move(undo)});
}
// The sending half of the answer channel travels inside the event; run_tool_phase keeps the other
// half and waits on it.
void send_approval(const EventSink& emit, const std::string& id, std::optional<std::string> diff,
                   rt::OneShotSender<ApprovalAnswer> answer) {
    send_event(emit, AgentEvent::ApprovalNeeded{id, std::move(diff), std::move(answer)});
}
void send_error(const EventSink& emit, std::string text) { send_event(emit, AgentEvent::Error{std::move(text)}); }
void send_reply_done(const EventSink& emit, std::vector<ToolCall> calls) {
    send_event(emit, AgentEvent::ReplyDone{std::move(calls)});
}
void send_replaced(const EventSink& emit, std::string text) { send_event(emit, AgentEvent::TextReplaced{std::move(text)}); }
// The attempt is the number of the retry about to be made, from 1 to RETRY_LIMIT. The delay
// reported is the constant, even when run.retry_delay was set to something else.
void send_reconnecting(const EventSink& emit, std::uint32_t attempt) {
    send_event(emit, AgentEvent::Reconnecting{RETRY_DELAY_SECS, attempt, RETRY_LIMIT});
}
void send_assistant_started(const EventSink& emit) { send_event(emit, AgentEvent::AssistantStarted{}); }
void send_context_full(const EventSink& emit) { send_event(emit, AgentEvent::ContextFull{}); }
void send_end(const EventSink& emit) { send_event(emit, AgentEvent::Finished{}); }
// Closes the reply that AssistantStarted opened when the request came to nothing, so it has to go
// out before the error or context event that explains it.
void send_failed_reply(const EventSink& emit) { send_reply_done(emit, {}); }
void send_stopped(const EventSink& emit, const std::string& failure) {
    send_error(emit, "the agent stopped: " + failure);
    send_end(emit);
}

// The stored content has passed through strip_think_blocks and can therefore differ from the text
// streamed out as events. The tool_calls key is left out when there are no calls.
nlohmann::json assistant_message(const std::string& text, const std::vector<ToolCall>& calls) {
    nlohmann::json message = {{"role", "assistant"}, {"content", chat::strip_think_blocks(text)}};
    if (!calls.empty()) message["tool_calls"] = tool_calls_json(calls);
    return message;
}

std::string request_text(const AgentRun& run, const nlohmann::json& tools) { return json::write_compact(request_body(run, tools)); }

std::string stream_errors_text(const std::vector<std::string>& errors) {
    std::string joined;
    for (size_t i = 0; i < errors.size(); ++i) {
        if (i) joined += '\n';
        joined += errors[i];
    }
    return joined;
}

std::string request_limit_text(std::uint32_t limit) {
    return fmt::format("Stopped after {} requests to the model in one run without an answer; send a message to go on.",
                       limit);
}

std::string invalid_arguments_text(const Error& error) {
    return fmt::format("Error: the arguments are not valid JSON ({}). Call the tool again with valid JSON.",
                       error.to_string());
}

// The id repeats the one in the assistant message's tool_calls; that is how the model matches a
// result to its call.
nlohmann::json tool_message(const ToolCall& call, const std::string& content) {
    return {{"role", "tool"}, {"tool_call_id", call.id}, {"name", call.name}, {"content", content}};
}

// Runs the reply's calls one after the other; true when the user denied one.
rt::Task<bool> run_tool_phase(AgentRun& run, const std::vector<ToolCall>& calls) {
    // Once set it stays set for the rest of the reply. Later calls are not run but still get a
    // message, since the chat format expects a result for each call id. With calls A, B and C and
    // a denial of B, A has run, B gets DENIED_TEXT and C gets SKIPPED_TEXT.
    bool denied = false;
    for (const ToolCall& call : calls) {
        std::string text;
        ToolCallStatus status = ToolCallStatus::Done;
        std::optional<std::string> diff;
        std::optional<nlohmann::json> undo;
        Result<nlohmann::json> args = json::parse(call.arguments);
        if (denied) {
            text = SKIPPED_TEXT;
            status = ToolCallStatus::Denied;
        } else if (!args) {
            // The user is not asked about a call that cannot be read; the parse error goes back as
            // the result, and the model can correct itself in the next turn.
            text = invalid_arguments_text(args.error());
            status = ToolCallStatus::Error;
        } else {
            const ToolActionKind kind = tool_action_kind(call.name);
            // Read anew for each call, so an AllowAll given for one call already covers the later
            // ones of the same reply.
            const SessionPermissions permissions = run.permissions ? run.permissions->get() : SessionPermissions();
            bool allowed = true;
            if (needs_approval(kind, permissions)) {
                std::optional<std::string> preview = co_await preview_diff(call.name, run.folder, *args);
                auto channel = rt::oneshot<ApprovalAnswer>();
                send_approval(run.emit, call.id, std::move(preview), std::move(channel.first));
                std::optional<ApprovalAnswer> received = co_await channel.second.receive();
                // A channel that closes without an answer counts as a denial.
                const ApprovalAnswer answer = received ? *received : ApprovalAnswer::Deny;
                // AllowAll also allows the present call, because allowed stays true; only edits
                // and commands have a lasting permission to store.
                if (answer == ApprovalAnswer::AllowAll && run.permissions) {
                    if (kind == ToolActionKind::Edit) run.permissions->allow_all_edits();
                    if (kind == ToolActionKind::Command) run.permissions->allow_all_commands();
                }
                if (answer == ApprovalAnswer::Deny) {
                    allowed = false;
                    denied = true;
                    text = DENIED_TEXT;
                    status = ToolCallStatus::Denied;
                }
            }
            if (allowed) {
                send_started(run.emit, call.id);
                tools::LocalToolOutput output;
                // Only the shell command can be stopped midway. Every other name goes to
                // run_file_tool, which notices a stop after the tool has returned.
                if (call.name == "run_command") {
                    output = co_await run_command_stoppable(run.folder, *args, call.id, run.emit);
                } else {
                    output = co_await run_file_tool(call.name, run.folder, *args);
                }
                text = std::move(output.text);
                diff = std::move(output.diff);
                undo = std::move(output.undo);
                // A failed tool does not end the phase; the remaining calls still run and the
                // model sees the error text.
                status = output.failed ? ToolCallStatus::Error : ToolCallStatus::Done;
            }
        }
        // Must come before the event, which moves the text away.
        run.messages.push_back(tool_message(call, text));
        send_finished(run.emit, call.id, status, std::move(text), std::move(diff), std::move(undo));
    }
    co_return denied;
}

// A cancellation during the wait surfaces as a system_error with operation_aborted, thrown by
// use_awaitable.
rt::Task<void> wait_for(std::chrono::milliseconds delay) {
    asio::steady_timer timer(co_await asio::this_coro::executor, delay);
    co_await timer.async_wait(asio::use_awaitable);
}

// The line is built whole and written by length in one call, so it stays together and a zero byte
// in the payload does not cut it.
void echo_payload(std::string_view payload) {
    std::string line = "[stream] ";
    line += payload;
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

// Only text, reasoning and arguments count towards bytes, which read_reply checks against the
// limit. Stream errors are collected without an event, because run_agent can judge them only once
// the whole reply is known.
void on_stream_delta(ReplyState& state, const EventSink& emit, chat::StreamDelta delta) {
    std::visit(
        [&](auto&& d) {
            using D = std::decay_t<decltype(d)>;
            if constexpr (std::is_same_v<D, chat::StreamDelta::Text>) {
                state.bytes += d.text.size();
                state.text += d.text;
                emit(AgentEvent::TextDelta{std::move(d.text)});
            } else if constexpr (std::is_same_v<D, chat::StreamDelta::Reasoning>) {
                state.bytes += d.text.size();
                emit(AgentEvent::ReasoningDelta{std::move(d.text)});
            } else if constexpr (std::is_same_v<D, chat::StreamDelta::Usage>) {
                // Pairs the token count with the history length that was sent, the base for the
                // next turn's estimate. A report without a usable count leaves the earlier mark in
                // place, and a later one replaces it.
                if (auto tokens = usage_tokens(d.usage); tokens && state.usage_mark) {
                    *state.usage_mark = UsageMark{*tokens, state.chars_at_request};
                }
                emit(AgentEvent::Usage{std::move(d.usage)});
            } else if constexpr (std::is_same_v<D, chat::StreamDelta::Error>) {
                if (state.stream_errors.size() < REPLY_CALLS_LIMIT) state.stream_errors.push_back(std::move(d.message));
            } else if constexpr (std::is_same_v<D, chat::StreamDelta::ToolCall>) {
                // Fragments are joined by index, as the id and the name need not come with every
                // piece.
                auto found = state.fragments.find(d.index);
                if (found == state.fragments.end()) {
                    // Only a new index is refused at the limit; calls already known keep growing.
                    if (state.fragments.size() >= REPLY_CALLS_LIMIT) return;
                    found = state.fragments.emplace(d.index, PartialToolCall{}).first;
                }
                PartialToolCall& entry = found->second;
                // The first id and the first non-empty name win, while arguments are appended from
                // every fragment.
                if (!entry.id && d.id) entry.id = std::move(d.id);
                if (entry.name.empty() && d.name && !d.name->empty()) entry.name = std::move(*d.name);
                state.bytes += d.arguments.size();
                entry.arguments += d.arguments;
                if (entry.name.empty()) return;
                auto shown = state.previews.find(d.index);
                // The first event goes out as soon as the name is known. If the arguments were
                // empty then, the next one waits for 200 bytes; if they have reached 210 by that
                // time, the one after waits for 410.
                if (shown != state.previews.end() && entry.arguments.size() < shown->second + PREVIEW_STEP) return;
                state.previews[d.index] = entry.arguments.size();
                std::optional<std::string> detail;
                // The first key in this order whose string value is complete supplies the detail,
                // so path is preferred to pattern when both are there.
                for (const char* key : {"path", "command", "pattern"}) {
                    if ((detail = partial_json_field(entry.arguments, key))) break;
                }
                emit(AgentEvent::ToolPreparing{entry.name, std::move(detail), entry.arguments.size()});
            }
        },
        delta.value);
}

std::vector<ToolCall> finish_tool_calls(const std::map<std::uint64_t, PartialToolCall>& fragments) {
    std::vector<ToolCall> calls;
    for (const auto& [index, entry] : fragments) {
        if (entry.name.empty()) continue;
        ToolCall call;
        // The tool message must refer to the call by id, so a call streamed without one gets a
        // generated id.
        call.id = entry.id.value_or(new_call_id());
        call.name = entry.name;
        // Blank arguments become an empty object, since run_tool_phase parses them as JSON and
        // would otherwise report a call without parameters as invalid.
        call.arguments = core::trim(entry.arguments).empty() ? std::string("{}") : entry.arguments;
        calls.push_back(std::move(call));
    }
    return calls;
}

rt::Task<Status> read_reply(http::Response& response, ReplyState& state, const EventSink& emit) {
    const chat::StreamFormat format = chat::stream_format(response.header("Content-Type"));
    chat::CompletionStreamReader::Echo echo;
    if (format == chat::StreamFormat::Lines && chat::debug_stream_enabled()) echo = echo_payload;
    // The callback holds references to state and emit; the reader lives only in this frame, so
    // both outlast it.
    chat::CompletionStreamReader reader(
        format, [&](chat::StreamDelta delta) { on_stream_delta(state, emit, std::move(delta)); }, std::move(echo));
    const auto too_large = [&] {
        return Error(fmt::format("the reply is larger than {} MiB", REPLY_BYTES_LIMIT >> 20));
    };
    for (;;) {
        auto piece = co_await response.next_chunk();
        if (!piece) co_return std::move(piece).error().context(std::string(STREAM_INTERRUPTED_CONTEXT));
        // An empty optional marks the end of the body, as opposed to the error handled above.
        if (!*piece) break;
        const bool more = reader.feed(**piece);
        // Checked after feeding, so the state can pass the limit by what one chunk adds. It comes
        // before the test of more, so an oversized reply fails even if that chunk also completes
        // it.
        if (state.bytes > REPLY_BYTES_LIMIT) co_return too_large();
        if (!more) {
            if (reader.failure()) co_return *reader.failure();
            co_return Status();
        }
    }
    Status finished = reader.finish();
    if (!finished) co_return std::move(finished).error().context(std::string(UNREADABLE_ANSWER_CONTEXT));
    // Checked once more so that deltas delivered by finish count too.
    if (state.bytes > REPLY_BYTES_LIMIT) co_return too_large();
    co_return Status();
}

// Carries no diff and no undo; the last value marks it as failed, which run_tool_phase reports as
// status Error.
tools::LocalToolOutput tool_error_text(std::string_view description) {
    return {"Error: the tool crashed: " + std::string(description), std::nullopt, std::nullopt, true};
}

// include_usage asks the endpoint for the token counts that feed the usage mark. A chosen effort
// is written both at the top level and under params, with "max" sent as "xhigh"; without one,
// neither key appears.
nlohmann::json request_body(const AgentRun& run, const nlohmann::json& tools) {
    nlohmann::json body = {{"model", run.model},
                           {"messages", run.messages},
                           {"tools", tools},
                           {"stream", true},
                           {"stream_options", {{"include_usage", true}}}};
    if (run.reasoning_effort) {
        const std::string effort = *run.reasoning_effort == "max" ? "xhigh" : *run.reasoning_effort;
        body["reasoning_effort"] = effort;
        body["params"] = {{"reasoning_effort", effort}};
    }
    return body;
}

rt::Task<void> run_agent(AgentRun& run) {
    const nlohmann::json tools = tools::tool_schemas();
    std::uint32_t turn = 0;
    std::optional<UsageMark> usage_mark;
    const EventSink& emit = run.emit;

    for (;;) {
        const std::uint64_t chars = history_chars(run.messages);
        // Without a usage report three characters count as one token, so 30000 characters give
        // 10000. With a mark of 12000 tokens taken at 30000 characters and a history now at 36000,
        // only the growth is estimated: 12000 + 6000 / 3 = 14000.
        std::uint64_t estimate = chars / 3;
        if (usage_mark) {
            // The values are unsigned; a history shorter than at the mark must count as no growth
            // instead of wrapping round to a huge number.
            const std::uint64_t growth = chars > usage_mark->chars_at_request ? chars - usage_mark->chars_at_request : 0;
            estimate = usage_mark->tokens + growth / 3;
        }
        // Tested before each request, so a budget of 0 ends the run without sending any.
        if (estimate >= run.budget) {
            send_context_full(emit);
            send_end(emit);
            co_return;
        }
        // Counts turns, not retries: with a limit of 400 the 400th turn still goes out and the
        // next is refused.
        if (turn >= run.request_limit) {
            send_error(emit, request_limit_text(run.request_limit));
            send_end(emit);
            co_return;
        }
        send_assistant_started(emit);
        const bool continued = turn > 0;
        ++turn;
        std::uint32_t retries = 0;
        // Written once per turn; the messages do not change during the retries, so each attempt
        // sends the same body.
        const std::string body = request_text(run, tools);
        const std::uint64_t chars_at_request = history_chars(run.messages);

        ReplyState state;
        Status attempt;
        for (;;) {
            // A retry starts from nothing, otherwise the partial text and fragments of the broken
            // attempt would mix with the new reply. Events already sent are not taken back.
            state.text.clear();
            state.stream_errors.clear();
            state.fragments.clear();
            state.previews.clear();
            state.bytes = 0;
            state.usage_mark = &usage_mark;
            state.chars_at_request = chars_at_request;
            // Built anew for each attempt because send consumes the request; the live connection
            // id is read again too, as it may have changed during the wait.
            http::Request request = run.client.request(http::Method::Post, "/api/chat/completions");
            request.header("Accept", "text/event-stream");
            const std::optional<std::string> live = run.live_sid ? run.live_sid->get() : std::nullopt;
            const auto headers = queue_headers(live, run.queue_tag, continued || retries > 0);
            for (const auto& header : headers) request.header(header.first, header.second);
            request.json_body(body);
            Result<http::Response> response = co_await run.client.send(std::move(request));
            if (!response) {
                attempt = std::move(response).error();
            } else {
                attempt = co_await read_reply(*response, state, emit);
            }
            // Ends on success, on a failure not worth retrying, or after the tenth retry, which
            // makes at most eleven attempts per turn.
            if (attempt || retries >= RETRY_LIMIT || !is_transient_error(attempt.error())) break;
            ++retries;
            send_reconnecting(emit, retries);
            co_await wait_for(run.retry_delay);
        }

        // An overflow can arrive as a failed request or as an error inside a stream that otherwise
        // ended well. Both are tested before the general failure below, so they are reported as a
        // full context; of the stream errors only the first is looked at.
        std::optional<std::string> overflow_text;
        if (!attempt) {
            overflow_text = attempt.error().to_string();
        } else if (!state.stream_errors.empty()) {
            overflow_text = state.stream_errors.front();
        }
        if (overflow_text && is_context_overflow(*overflow_text)) {
            send_failed_reply(emit);
            send_context_full(emit);
            send_end(emit);
            co_return;
        }
        if (!attempt) {
            send_failed_reply(emit);
            send_error(emit, attempt.error().to_string());
            send_end(emit);
            co_return;
        }

        std::vector<ToolCall> calls = finish_tool_calls(state.fragments);
        // Calls written into the text are looked for only when the reply held no structured ones.
        // The text without the blocks then replaces both what was shown and what goes into the
        // history.
        if (calls.empty()) {
            TextToolCalls found = parse_text_tool_calls(state.text);
            if (!found.calls.empty()) {
                state.text = std::move(found.text);
                send_replaced(emit, state.text);
                calls = std::move(found.calls);
            }
        }
        send_reply_done(emit, calls);
        // Stream errors end the run only when the reply brought neither calls nor text; otherwise
        // the reply is used and they are passed over.
        if (calls.empty() && core::trim(state.text).empty() && !state.stream_errors.empty()) {
            send_error(emit, stream_errors_text(state.stream_errors));
            send_end(emit);
            co_return;
        }
        // Has to precede the tool phase, whose messages refer to the calls listed here. Turns that
        // failed above have appended nothing.
        run.messages.push_back(assistant_message(state.text, calls));
        if (calls.empty()) {
            send_end(emit);
            co_return;
        }
        const bool denied = co_await run_tool_phase(run, calls);
        // The denial and skip results are already in the history, but no request follows; the user
        // speaks next.
        if (denied) {
            send_end(emit);
            co_return;
        }
    }
}

// Takes the run by value, so the coroutine frame owns it for as long as the loop and its tools
// hold references into it.
rt::Task<void> agent_task(AgentRun run) {
    std::optional<std::string> failure;
    try {
        co_await run_agent(run);
    } catch (const boost::system::system_error& e) {
        // A stop passes on without an event, while every other exception becomes an error followed
        // by Finished. This handler must stand first, as system_error is itself a std::exception.
        if (is_cancellation(e)) throw;
        failure = e.what();
    } catch (const std::exception& e) {
        failure = e.what();
    }
    if (failure) send_stopped(run.emit, *failure);
}

}  // namespace corvane::agent
