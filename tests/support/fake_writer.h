#pragma once
// A connection answer for tests: records the status sent, the header set as it was when the status was
// sent, and the body bytes.

#include <optional>
#include <string>

#include "web/http/header.h"
#include "web/http/response_writer.h"

namespace testing_support {

class FakeWriter : public web::http::ResponseWriter {
public:
    web::http::Header& header() override { return header_; }
    void write_header(int status) override {
        if (status_)
            return;
        status_ = status;
        sent_header_ = header_;
    }
    web::WriteResult write(std::string_view bytes) override {
        if (!status_)
            write_header(200);
        if (fail_writes)
            return {0, web::Error("write tcp 127.0.0.1:8080->127.0.0.1:4242: write: broken pipe", 32,
                                  web::ErrorKind::network)};
        body.append(bytes);
        return {bytes.size(), {}};
    }

    /// The status sent, 0 when none was.
    int status() const { return status_.value_or(0); }
    /// The header set as it stood when the status was sent.
    const web::http::Header& sent_header() const { return sent_header_; }

    std::string body;
    bool fail_writes = false;

private:
    web::http::Header header_;
    web::http::Header sent_header_;
    std::optional<int> status_;
};

} // namespace testing_support
