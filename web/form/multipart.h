#pragma once
// Reading a multipart/form-data body (RFC 7578) into a form: the texts of its value parts and the
// file parts with their contents, within four allowances that bound the memory one request takes.
//
// File content is held in memory while the file-content allowance lasts; a file part that does not
// fit in what is left of it goes whole to the request's one temporary file, which the form owns and
// removes when it goes away (at the end of the request, after the answer has been flushed).

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "web/base/error.h"
#include "web/base/temp_file.h"
#include "web/http/header.h"
#include "web/http/request.h"

namespace web::multipart {

/// Form memory beyond the file-content allowance, for names, values and header blocks.
inline constexpr int64_t extra_form_memory = 10 << 20;
/// Parts in one form, counted also when they are skipped.
inline constexpr int64_t max_parts = 1000;
/// Header lines of all file parts together (each block is also bounded by what is left of it).
inline constexpr int64_t max_header_lines = 10000;
/// What each named part is charged besides its name.
inline constexpr int64_t name_overhead = 200;
/// What each file part is charged besides its header block.
inline constexpr int64_t file_part_overhead = 200 + 100;
/// The piece in which content goes to the temporary file, and to a stored file where it is copied
/// through user space.
inline constexpr size_t copy_piece_size = 32 * 1024;
/// The temporary file's name: this and the decimal digits of a random 32-bit number.
inline constexpr std::string_view temp_file_prefix = "multipart-";

/// A file part of a form.
struct FilePart {
    std::string file_name;              ///< the client's file name reduced to its last element; never empty
    http::Header header;                ///< the part's own header block
    int64_t size = 0;                   ///< content bytes
    std::optional<std::string> content; ///< the content, when it is held in memory (also when empty)
    std::string temp_path;              ///< the temporary file's full path, when the content lies there
    int64_t offset = 0;                 ///< where the content begins in the temporary file
    bool shared = false;                ///< more than one file part lies in the temporary file
};

/// A form that has been read. It is owned by the request (as its attachment) once read; the views and
/// pointers that handlers take into it live until the end of the request.
class Form final : public http::RequestAttachment {
public:
    /// Texts of the parts without a file name, per field name, in body order.
    std::map<std::string, std::vector<std::string>> values;
    /// File parts per field name, in body order.
    std::map<std::string, std::vector<FilePart>> files;
    /// The closed temporary file, when one was made; removed from the disk with the form.
    std::unique_ptr<TempFile> temp_file;
};

struct FormResult {
    std::unique_ptr<Form> form; ///< null on failure
    Error err;
};

/// Reads the form from the body with the given boundary. max_memory is the file-content allowance;
/// the form memory allowance is max_memory + extra_form_memory. temp_dir is where the temporary file
/// is made. On failure the temporary file, if one was made, has been removed already.
///
/// Errors: the framing and header-block errors (multipart_reader.h), "unexpected EOF" when the body
/// ends inside a value or file, the body's own error, the quoted-printable decoder's error, "multipart:
/// message too large" beyond an allowance, and the temporary file's "open", "createtemp", "write" and
/// "close" errors.
FormResult read_form(http::BodyReader& body, std::string boundary, int64_t max_memory,
                     const std::string& temp_dir);

} // namespace web::multipart
