#pragma once
// The header block of a form part (RFC 2046 section 5.1.1, in the MIME header form of RFC 5322
// section 2.2) and the name and file name that its Content-Disposition gives (RFC 7578 section 4.2).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "web/base/error.h"
#include "web/http/header.h"

namespace web::multipart {

/// The error text of every allowance that a form goes beyond.
inline constexpr std::string_view message_too_large = "multipart: message too large";

/// What a header block is charged: 400, plus the length and 200 for each distinct name, plus the
/// length of each value.
inline constexpr int64_t header_block_overhead = 400;
inline constexpr int64_t header_entry_overhead = 200;
int64_t header_block_size(const http::Header& header);

/// The number of values in a header block.
int64_t header_value_count(const http::Header& header);

/// Builds a part's header block from its lines. The caller joins continuation lines (lines that begin
/// with a blank or a tab) to the line they continue and hands over one line per field, without its
/// line end; it refuses a block whose first line begins with a blank or a tab (initial_line_error)
/// and a first physical line without a colon (missing_colon_error).
class HeaderBlockBuilder {
public:
    /// memory_allowance: the block fails once its size (header_block_size) exceeds it.
    /// line_allowance: the block fails once it has more lines than that.
    HeaderBlockBuilder(int64_t memory_allowance, int64_t line_allowance);

    /// Adds one field line: "name: value". Errors: "malformed MIME header line: " and the line, for a
    /// name with a character other than token characters and blanks, or a value with a control byte
    /// other than the tab; "multipart: message too large" beyond an allowance.
    Error add(std::string_view line);

    /// The block's size so far, as header_block_size counts it.
    int64_t size() const { return size_; }
    http::Header take() { return fields_.build(); }

private:
    // Up to the line allowance of fields, in an order the sender picks: collected unsorted and sorted
    // once by take(). The names seen so far tell which line brings a new name, which the size counts.
    http::Header::Builder fields_;
    std::unordered_set<std::string> names_;
    int64_t memory_allowance_;
    int64_t lines_left_;
    int64_t size_ = header_block_overhead;
};

/// "malformed MIME header initial line: " and the line.
Error initial_line_error(std::string_view line);
/// "malformed MIME header: missing colon: " and the line as a quoted text.
Error missing_colon_error(std::string_view line);

/// The name and file name of a form part.
struct PartNames {
    std::string name;      ///< empty when the part has none: it is then skipped
    std::string file_name; ///< the raw "filename" parameter; empty for a value part
};

/// The names from a part's Content-Disposition (its first value). A missing or unusable header, or a
/// disposition type other than "form-data" (any letter case), gives no name.
PartNames part_names(const http::Header& header);

/// True when the part's Content-Transfer-Encoding is quoted-printable (any letter case).
bool is_quoted_printable(const http::Header& header);

} // namespace web::multipart
