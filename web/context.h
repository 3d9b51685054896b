#pragma once
// The Request context: what every handler of a chain receives for one request. It is owned by the
// context pool and belongs to one request from dispatch until the chain has returned and the header
// has been sent; nothing of it may be kept after that.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "web/base/error.h"
#include "web/base/json.h"
#include "web/http/request.h"
#include "web/http/response_writer.h"

namespace web {

class Context;
class Server;

using HandlerFunc = std::function<void(Context&)>;

/// A chain handler with the name that route lines print.
struct Handler {
    std::string name;
    HandlerFunc fn;
};

/// A handler chain, built once at registration and only read afterwards.
using HandlerChain = std::vector<Handler>;

/// Largest number of handlers in one chain; the chain position after an abort is one more.
inline constexpr int max_chain_handlers = 62;
inline constexpr int8_t abort_index = 63;

struct Param {
    std::string key;
    std::string value;
};

/// One error recorded for a request. Every record this system makes is of the private kind.
struct ErrorRecord {
    static constexpr uint64_t kind_private = 1;
    Error error;
    uint64_t kind = kind_private;
};

/// The answer writer: every byte sent to the client passes through it. Wraps the connection's response.
/// As a plain ResponseWriter (for file answers), write_header records a status and write sends the
/// header first when it has not gone out.
class AnswerWriter final : public http::ResponseWriter {
public:
    /// Binds the writer to a request's connection response: status 200, nothing sent.
    void reset(http::ResponseWriter* connection);

    http::Header& header() override;
    /// Records a status: 0 or less, or the recorded one, is ignored; after the header went out the
    /// status stays (debug mode prints a warning line).
    void write_header(int status) override;
    /// Sends the header if needed, then the bytes; size grows by the count reported.
    WriteResult write(std::string_view bytes) override;
    /// Sends the header if needed, then what the connection takes of the file; size grows by that.
    int64_t send_file(int fd, int64_t count) override;

    /// Sends the header with the recorded status unless it went out already.
    void write_header_now();

    int status() const { return status_; }
    int64_t size() const { return size_; }
    bool written() const { return size_ != -1; }

private:
    http::ResponseWriter* connection_ = nullptr;
    int64_t size_ = -1;
    int status_ = 200;
};

/// A body kind of the Answer operation (JSON, plain text, HTML page).
class BodyKind {
public:
    virtual ~BodyKind() = default;
    virtual std::string_view content_type() const = 0;
    /// Places the content type and writes the body through the writer.
    virtual Error produce(AnswerWriter& w) = 0;
};

/// Makes the HTML answers of page templates; the context's page answer asks its server's renderer.
class PageRenderer {
public:
    virtual ~PageRenderer() = default;
    /// The HTML body kind for the named template and data; may panic (a reloading renderer whose
    /// re-parse fails).
    virtual std::unique_ptr<BodyKind> make_html(std::string_view name, const DataMap& data) = 0;
};

/// Puts the content type into the header set unless it has a Content-Type value already.
void place_content_type(http::Header& header, std::string_view content_type);

class Context {
public:
    /// A context of the server; `renderer` is the server's page renderer, which may be set later.
    Context(Server& server, const std::unique_ptr<PageRenderer>& renderer, size_t max_params);
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    /// Resets the context for a new request on the given connection response.
    void reset(http::ResponseWriter* connection, http::Request* request);

    AnswerWriter writer;
    http::Request* request = nullptr;
    std::vector<Param> params;
    const HandlerChain* handlers = nullptr;
    int8_t index = -1;
    std::vector<ErrorRecord> errors;

    Server& server() const { return *server_; }

    /// Value of the first route parameter with that key, or the empty text.
    std::string_view param(std::string_view key) const;

    /// Runs the rest of the chain: the handlers after the running one, re-reading chain and position
    /// at every step.
    void next();
    void abort() { index = abort_index; }
    bool is_aborted() const { return index >= abort_index; }
    void abort_with_status(int status);

    /// Records an error of the private kind. An absent error is a programming fault: it panics
    /// with "err is nil".
    ErrorRecord& error(const Error& err);
    /// "Error #01: text\n" per record; empty when nothing was recorded.
    std::string errors_text() const;

    /// The Answer operation: records the status, then sends a body of the given kind (none for
    /// 1xx, 204 and 304). A failure producing the body is recorded and aborts the chain.
    void render(int status, BodyKind& body);
    void json(int status, const DataMap& data);
    /// The plain-text answer of a finished text, written unchanged.
    void string(int status, std::string_view text);
    /// The page answer: the server's page renderer makes the HTML answer of the named template.
    void html(int status, std::string_view name, const DataMap& data);

private:
    Server* server_;
    const std::unique_ptr<PageRenderer>* renderer_;
};

} // namespace web
