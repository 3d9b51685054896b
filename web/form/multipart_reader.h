#pragma once
// The framing of a multipart body (RFC 2046 section 5.1) as a stream of parts: each part's header
// block, then its content, read through one buffer over the request body. Lines outside content are
// looked at up to 4096 bytes; content is scanned for the next delimiter in pieces as large as the
// buffer, so that a large body takes few reads and few copies.
//
// Framing rules:
// - The delimiter is "--" and the boundary. Lines before the first delimiter line are skipped.
// - A delimiter line is the delimiter, blanks and tabs, and CR LF. When the first delimiter line ends
//   in a bare LF, LF alone is the line end for the rest of the body, inside content too.
// - The closing delimiter line is the delimiter and "--", blanks and tabs, and a line end or the end
//   of the body. Nothing after it is read.
// - A part's content runs up to the line end before the next delimiter that is followed by a blank, a
//   tab, CR, LF, "--" or the end of the body; a delimiter followed by anything else is content.
//
// A PartReader borrows the body reader and is used by one thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "web/base/error.h"
#include "web/form/quoted_printable.h"
#include "web/http/header.h"
#include "web/http/request.h"

namespace web::multipart {

/// The longest line looked at outside content (delimiter lines, the preamble, stray lines).
inline constexpr size_t read_buffer_size = 4096;
/// The buffer through which the body is read and content is scanned. At least as large as the
/// connection's read buffer, so that its reads go straight from the socket into it.
inline constexpr size_t scan_buffer_size = 64 * 1024;

class PartReader {
public:
    PartReader(http::BodyReader& body, std::string boundary);
    PartReader(const PartReader&) = delete;
    PartReader& operator=(const PartReader&) = delete;

    enum class Next {
        part, ///< a part begins: its header block was read
        end,  ///< the closing delimiter line, or the body ended inside a header block
    };
    struct NextPart {
        Next next = Next::end;
        http::Header header;
        Error err;
    };

    /// Drops what is left of the current part and moves to the next one, reading its header block
    /// within the two allowances (bytes as header_block_size counts them, and lines).
    ///
    /// Errors: "multipart: boundary is empty"; "multipart: next part: " and the cause ("EOF" at the end
    /// of the body, the body's own error, or a line longer than the buffer) when no delimiter line is
    /// found; for a stray line after a part, one of these two, with the line quoted as the log quotes
    /// text:
    ///
    ///     multipart: expecting a new Part; got line "--b  z\r\n"
    ///     multipart: unexpected line after a part: "--b x\r\n"
    ///
    /// and the header block's errors (multipart_headers.h).
    NextPart next_part(int64_t memory_allowance, int64_t line_allowance);

    /// Decodes the current part's content from quoted-printable while it is read.
    void decode_quoted_printable();

    /// Reads the current part's content. Error::eof() at its end; "unexpected EOF" when the body ends
    /// first; the body's own error when it fails; the decoder's error for content that does not decode.
    ReadResult read(std::span<char> out);

    struct ContentView {
        std::string_view bytes; ///< some bytes, empty only with err
        Error err;
    };
    /// The same as read(), without the copy: at most max (> 0) bytes of content as a view into the
    /// reader's own buffer, valid until the next call.
    ContentView read_view(size_t max);

private:
    class Buffer {
    public:
        Buffer(http::BodyReader& body, size_t capacity);
        std::string_view data() const { return {buf_.get() + begin_, end_ - begin_}; }
        void consume(size_t n) { begin_ += n; }
        /// Reads more of the body behind what is buffered. False when nothing more can come: the body
        /// has ended or failed (ended() is then true), or the buffer is full.
        bool fill();
        bool ended() const { return static_cast<bool>(err_); }
        /// Error::eof() or the body's error, once ended.
        const Error& error() const { return err_; }

    private:
        http::BodyReader& body_;
        std::unique_ptr<char[]> buf_;
        size_t capacity_;
        size_t begin_ = 0;
        size_t end_ = 0;
        Error err_;
    };

    enum class LineStatus { ok, ended, too_long };
    /// The next line with its line end, of at most limit bytes; a view into the buffer, valid until
    /// the next read. At the end of the body: what is left, and ended.
    LineStatus read_line(std::string_view& line, size_t limit);
    /// The next line without its line end (LF or CR LF) into out, of any length up to max bytes.
    LineStatus read_long_line(std::string& out, int64_t max);
    std::optional<char> peek();

    bool is_delimiter_line(std::string_view line);
    bool is_closing_line(std::string_view line) const;
    NextPart read_header_block(int64_t memory_allowance, int64_t line_allowance);
    /// The outcome when the body ends or fails inside a header block.
    NextPart ended_in_header_block() const;
    Error next_part_failure(std::string_view cause) const;

    ContentView raw_view(size_t max);
    size_t held_back_tail(std::string_view data) const;

    Buffer buffer_;
    std::string boundary_;
    std::string dash_boundary_;    ///< "--" boundary
    std::string nl_;               ///< the line end: CR LF, or LF after a first delimiter line with LF
    std::string nl_dash_boundary_; ///< nl_ "--" boundary
    int64_t parts_read_ = 0;

    bool in_part_ = false;
    bool part_done_ = false;
    bool at_content_start_ = false;
    size_t known_content_ = 0; ///< buffered bytes at the front already found to be content
    std::optional<QuotedPrintableDecoder> qp_;
    bool qp_finished_ = false;
    std::string decoded_;
    size_t decoded_pos_ = 0;
};

} // namespace web::multipart
