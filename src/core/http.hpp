#pragma once
// The HTTP transport: one thread drives every transfer; requests are submitted from
// any thread and awaited from coroutines; bodies arrive chunk by chunk.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "src/core/error.hpp"
#include "src/core/runtime.hpp"

namespace corvane::http {

enum class Method { Get, Post, Put, Patch, Delete };
const char* method_name(Method m);

struct Header {
    std::string name;
    std::string value;
    // Kept out of every debug or error text.
    bool sensitive = false;
};

struct FormPart {
    std::string name;
    std::string data;
    std::string filename;      // empty: a plain field
    std::string content_type;  // empty: left to the transport
    // Non-empty: the part's bytes are read from this file while they are sent,
    // never held whole in memory (`data` is then unused).
    std::string file_path;
};

// How far a request's upload got, shared with whoever shows it; setting
// `cancel` ends the transfer with the error "cancelled".
struct Progress {
    std::atomic<uint64_t> sent{0};
    std::atomic<uint64_t> total{0};
    std::atomic<bool> cancel{false};
};

// Scheme, host and port of an address, lower-cased, with the scheme's default port filled in.
struct Origin {
    std::string scheme, host, port;
    bool operator==(const Origin&) const = default;
};
std::optional<Origin> origin_of(const std::string& url);

// Why a transfer failed, in words (curl's result `code` for `url`): a server that cannot be
// reached, a name not found, a certificate not trusted, ...; other failures read as `cause`,
// the HTTP client's own text.
std::string transport_failure_text(int code, const std::string& url, const std::string& cause);

// How long a server may send nothing before a request ends.
inline constexpr std::chrono::milliseconds DEFAULT_SILENCE{60'000};

// The longest whole answer read into memory.
inline constexpr size_t MAX_ANSWER_BYTES = size_t{64} << 20;

struct Request {
    Method method = Method::Get;
    std::string url;
    std::vector<Header> headers;
    std::optional<std::string> body;
    std::vector<FormPart> form;  // non-empty: sent as multipart/form-data
    // A redirect with exactly one Location is followed, up to 10 hops; one that
    // cannot be followed (no address, several, a 304 or 305) fails the request. A
    // request with a body or an Authorization header never leaves its origin.
    // False: a 3xx is handed out as the answer.
    bool follow_redirects = true;
    // Asked before each redirect is followed, with the address it leads to; a text refuses it,
    // and the request fails with that text.
    std::function<std::optional<std::string>(const std::string& target)> check_redirect;
    // How long the server may send nothing before the request ends; the
    // transport's own limit when absent.
    std::optional<std::chrono::milliseconds> silence_limit;
    // Upload progress and cancellation, when someone watches.
    std::shared_ptr<Progress> progress;
    // Set when the request cannot be sent; send() reports it as a transport failure.
    std::optional<std::string> failure;

    Request& header(std::string name, std::string value, bool sensitive = false);
    Request& json_body(std::string text);
    Request& multipart(std::vector<FormPart> parts);
    // Method, URL and headers with sensitive values masked.
    std::string describe() const;
};

class Response {
public:
    struct Transfer;
    explicit Response(std::shared_ptr<Transfer> t);
    Response(Response&&) noexcept;
    Response& operator=(Response&&) noexcept;
    // An unfinished transfer is abandoned at once.
    ~Response();

    int status() const;
    // The address that answered, after redirects.
    const std::string& url() const;
    // The last value of a header of the final answer, by case-insensitive name.
    std::optional<std::string> header(std::string_view name) const;

    // The next piece of the body as it arrives; nullopt at its end.
    rt::Task<Result<std::optional<std::string>>> next_chunk();
    // The rest of the body; fails once it grows past `limit` bytes (the
    // transport's answer limit when absent).
    rt::Task<Result<std::string>> text(std::optional<size_t> limit = std::nullopt);

private:
    std::shared_ptr<Transfer> t_;
};

struct Settings {
    std::string user_agent;
    std::chrono::milliseconds connect_timeout{15000};
    std::chrono::seconds keepalive_idle{10};
    std::chrono::seconds keepalive_interval{5};
    int keepalive_probes = 3;
    // Bytes held for a slow reader before the transfer is paused.
    size_t max_buffered = 1 << 20;
    // A request during which the server sends nothing for this long ends with
    // "the server stopped answering"; a paused transfer is not silent.
    std::chrono::milliseconds silence = DEFAULT_SILENCE;
    // The longest whole answer read by Response::text.
    size_t answer_limit = MAX_ANSWER_BYTES;
};

// Shared by every copy of a client; safe to use from any thread.
class Transport {
public:
    struct Impl;
    static Result<std::shared_ptr<Transport>> create(Settings settings);
    ~Transport();

    // Resumes once the final status and headers arrived (or the transfer failed
    // before that); the error text is the transport's own cause.
    rt::Task<Result<Response>> send(Request request);

private:
    explicit Transport(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> impl_;
};

}  // namespace corvane::http
