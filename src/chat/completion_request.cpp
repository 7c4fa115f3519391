/*
 * Sends one completion request and pushes the body, piece by piece, through a
 * `CompletionStreamReader`, which does the parsing and gathers the text returned at the end.
 */
#include "src/chat/completion_request.hpp"

namespace corvane::chat {

rt::Task<Result<std::string>> read_completion(api::Client client, json::Value body, DeltaSink sink) {
    http::Request request = client.request(http::Method::Post, "/api/chat/completions");
    request.header("Accept", "text/event-stream");
    request.json_body(json::write_compact(body));
    auto response = co_await client.send(std::move(request));
    if (!response) co_return std::move(response).error();

    StreamFormat format = stream_format(response->header("Content-Type"));
    // The debug flag is read once per request, as line reading starts.
    CompletionStreamReader::Echo echo;
    if (format == StreamFormat::Lines && debug_stream_enabled()) echo = echo_stream_payload;
    CompletionStreamReader reader(format, std::move(sink), std::move(echo));
    for (;;) {
        auto piece = co_await response->next_chunk();
        if (!piece) co_return std::move(piece).error().context("stream interrupted");
        // An empty piece marks the end of the body, so `finish` still has to handle what is
        // buffered.
        if (!*piece) break;
        // `feed` returns false both after "[DONE]" and on a failure, so the failure has to be
        // checked before the text counts as the answer.
        if (!reader.feed(**piece)) {
            if (reader.failure()) co_return *reader.failure();
            co_return reader.text();
        }
    }
    Status finished = reader.finish();
    if (!finished) co_return std::move(finished).error();
    co_return reader.text();
}

}  // namespace corvane::chat
