/*
 * Runs a request's handler chain and sends its answer. reset() binds a context to one connection
 * and request, next() steps through the handlers, and the answer methods wrap their data in a body
 * object and pass it to render(). Output goes through the writer, which holds the status back
 * until the first byte or an explicit send, so headers and status can change until then. Failures
 * in producing a body are collected in the context and stop the chain.
 */
#include "web/context.h"

#include <cstdio>

#include "web/base/panic.h"
#include "web/run_mode.h"

namespace web {

// ---- answer writer ----

void AnswerWriter::reset(http::ResponseWriter* connection) {
    connection_ = connection;
    // A size of -1 means that the header has not gone out; 0 means that it has, with no body bytes
    // yet.
    size_ = -1;
    status_ = 200;
}

http::Header& AnswerWriter::header() {
    return connection_->header();
}

void AnswerWriter::write_header(int status) {
    if (status <= 0 || status == status_)
        return;
    if (written()) {
        debug_print("[WARNING] Headers were already written. Wanted to override status code %d with %d",
                    status_, status);
        return;
    }
    status_ = status;
}

void AnswerWriter::write_header_now() {
    if (size_ != -1)
        return;
    size_ = 0;
    connection_->write_header(status_);
}

WriteResult AnswerWriter::write(std::string_view bytes) {
    write_header_now();
    WriteResult r = connection_->write(bytes);
    size_ += static_cast<int64_t>(r.n);
    return r;
}

int64_t AnswerWriter::send_file(int fd, int64_t count) {
    write_header_now();
    const int64_t sent = connection_->send_file(fd, count);
    size_ += sent;
    return sent;
}

void place_content_type(http::Header& header, std::string_view content_type) {
    if (!header.has("Content-Type"))
        header.set("Content-Type", content_type);
}

// ---- body kinds ----

namespace {

bool status_allows_body(int status) {
    return !((status >= 100 && status <= 199) || status == 204 || status == 304);
}

class JsonBody final : public BodyKind {
public:
    explicit JsonBody(const DataMap& data) : data_(data) {}
    std::string_view content_type() const override { return "application/json; charset=utf-8"; }
    Error produce(AnswerWriter& w) override {
        // The content type must be in place before the write, because the first write sends the
        // header. A type that a handler has set already is kept.
        place_content_type(w.header(), content_type());
        std::string text;
        append_json(text, &data_);
        return w.write(text).err;
    }

private:
    // Only a reference is held, so the map must outlive the body; json() keeps the body on its
    // stack for a single render().
    const DataMap& data_;
};

class PlainTextBody final : public BodyKind {
public:
    explicit PlainTextBody(std::string_view text) : text_(text) {}
    std::string_view content_type() const override { return "text/plain; charset=utf-8"; }
    Error produce(AnswerWriter& w) override {
        place_content_type(w.header(), content_type());
        return w.write(text_).err;
    }

private:
    std::string_view text_;
};

} // namespace

// ---- request context ----

Context::Context(Server& server, const std::unique_ptr<PageRenderer>& renderer, size_t max_params)
    : server_(&server), renderer_(&renderer) {
    params.reserve(max_params);
}

void Context::reset(http::ResponseWriter* connection, http::Request* req) {
    writer.reset(connection);
    request = req;
    // Clearing keeps the vector's capacity, so the space reserved by the constructor serves later
    // requests as well.
    params.clear();
    handlers = nullptr;
    index = -1;
    errors.clear();
}

std::string_view Context::param(std::string_view key) const {
    for (const auto& p : params) {
        if (p.key == key)
            return p.value;
    }
    return {};
}

// Nested calls share the index. In a chain of three whose first handler calls next(), the inner
// call runs 1 and 2 and leaves the index at 3; the outer loop then moves to 4 and ends, so nothing
// runs twice. After abort() the index is at least 63, beyond the longest chain of 62.
void Context::next() {
    ++index;
    while (handlers && index < static_cast<int>(handlers->size())) {
        (*handlers)[static_cast<size_t>(index)].fn(*this);
        ++index;
    }
}

void Context::abort_with_status(int status) {
    writer.write_header(status);
    writer.write_header_now();
    abort();
}

ErrorRecord& Context::error(const Error& err) {
    if (!err)
        panic("err is nil");
    errors.push_back(ErrorRecord{err, ErrorRecord::kind_private});
    // The reference is valid until another error is recorded or the context is reset, since the
    // vector may move its records.
    return errors.back();
}

std::string Context::errors_text() const {
    std::string out;
    char num[32];
    for (size_t i = 0; i < errors.size(); ++i) {
        if (!(errors[i].kind & ErrorRecord::kind_private))
            continue;
        // The number is the record's position in the list, counted from 1, so skipped records
        // leave gaps.
        std::snprintf(num, sizeof num, "Error #%02zu: ", i + 1);
        out.append(num);
        out.append(errors[i].error.message());
        out.push_back('\n');
    }
    return out;
}

void Context::render(int status, BodyKind& body) {
    writer.write_header(status);
    // For a status such as 304 the body is never produced; its content type is still placed, and
    // the header is sent here because no write will do it.
    if (!status_allows_body(status)) {
        place_content_type(writer.header(), body.content_type());
        writer.write_header_now();
        return;
    }
    if (Error err = body.produce(writer)) {
        error(err);
        abort();
    }
}

void Context::json(int status, const DataMap& data) {
    JsonBody body(data);
    render(status, body);
}

void Context::string(int status, std::string_view text) {
    PlainTextBody body(text);
    render(status, body);
}

void Context::html(int status, std::string_view name, const DataMap& data) {
    // The server's pointer is read at each call, so a renderer that is set after this context was
    // made is found.
    PageRenderer* renderer = renderer_->get();
    if (!renderer)
        panic("no page templates loaded");
    auto body = renderer->make_html(name, data);
    render(status, *body);
}

} // namespace web
