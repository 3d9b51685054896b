/*
 * Turns the lines of a part's header block into a Header, charging each line against a memory and
 * a line allowance, and reads from a finished block the part's names and whether its content is
 * quoted-printable. HeaderBlockBuilder keeps a running size by the same rule that
 * header_block_size applies to a finished header, so the two must change together.
 */
#include "web/form/multipart_headers.h"

#include "web/http/tokens.h"
#include "web/text/media_params.h"
#include "web/text/quote.h"

namespace web::multipart {

namespace {

bool valid_name(std::string_view name) {
    for (char c : name) {
        // Blanks are let through for old clients; such a name keeps its letter case.
        if (c != ' ' && !http::is_token_char(static_cast<unsigned char>(c)))
            return false;
    }
    return true;
}

bool valid_value(std::string_view value) {
    for (char ch : value) {
        // Unsigned, so that bytes from 0x80 up pass; where char is signed they would be negative,
        // compare below 0x20 and be refused.
        auto c = static_cast<unsigned char>(ch);
        if ((c < 0x20 && c != '\t') || c == 0x7f)
            return false;
    }
    return true;
}

Error malformed_line(std::string_view line) {
    return Error("malformed MIME header line: " + std::string(line));
}

} // namespace

int64_t header_block_size(const http::Header& header) {
    // A block with just "Content-Type: text/plain" counts 400 + 12 + 200 + 10 = 622. A name with
    // several values pays for its length and the 200 once.
    int64_t size = header_block_overhead;
    for (const auto& entry : header.entries()) {
        size += static_cast<int64_t>(entry.name.size()) + header_entry_overhead;
        for (const auto& v : entry.values)
            size += static_cast<int64_t>(v.size());
    }
    return size;
}

int64_t header_value_count(const http::Header& header) {
    int64_t n = 0;
    for (const auto& entry : header.entries())
        n += static_cast<int64_t>(entry.values.size());
    return n;
}

HeaderBlockBuilder::HeaderBlockBuilder(int64_t memory_allowance, int64_t line_allowance)
    : memory_allowance_(memory_allowance), lines_left_(line_allowance) {}

Error HeaderBlockBuilder::add(std::string_view line) {
    // The first colon splits the line, so a value may hold more of them.
    size_t colon = line.find(':');
    if (colon == std::string_view::npos)
        return malformed_line(line);
    std::string_view name = line.substr(0, colon);
    std::string_view value = line.substr(colon + 1);
    if (!valid_name(name) || !valid_value(value))
        return malformed_line(line);

    // An allowance of 0 refuses the first line, one of 1 the second.
    if (--lines_left_ < 0)
        return Error(std::string(message_too_large));

    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    std::string key = http::canonical_header_key(name);
    // insert tells whether the name is new. Canonical keys are compared, so "content-type" after
    // "Content-Type" adds only its value's length.
    if (names_.insert(key).second)
        size_ += static_cast<int64_t>(key.size()) + header_entry_overhead;
    size_ += static_cast<int64_t>(value.size());
    if (size_ > memory_allowance_)
        return Error(std::string(message_too_large));
    fields_.add_raw(std::move(key), std::string(value));
    return {};
}

Error initial_line_error(std::string_view line) {
    return Error("malformed MIME header initial line: " + std::string(line));
}

Error missing_colon_error(std::string_view line) {
    return Error("malformed MIME header: missing colon: " + text::quote(line));
}

PartNames part_names(const http::Header& header) {
    const auto* values = header.values("Content-Disposition");
    if (!values || values->empty())
        return {};
    auto disposition = parse_media_type(values->front());
    if (!disposition || disposition->type != "form-data")
        return {};
    PartNames names;
    if (auto it = disposition->params.find("name"); it != disposition->params.end())
        names.name = it->second;
    if (auto it = disposition->params.find("filename"); it != disposition->params.end()) {
        names.file_name = it->second;
    }
    return names;
}

bool is_quoted_printable(const http::Header& header) {
    // When this is true, read_form deletes the header and switches the reader to decoding, so a
    // stored part's header no longer shows the encoding.
    return http::equal_fold(header.get("Content-Transfer-Encoding"), "quoted-printable");
}

} // namespace web::multipart
