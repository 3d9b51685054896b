#pragma once
// Decoding of the quoted-printable transfer encoding (RFC 2045 section 6.7) as a stream: the encoded
// bytes may arrive in pieces of any size and the result does not depend on where they are split.
//
// Decoding rules: "=" and two hexadecimal digits (either letter case) stand for one byte; "=" at the
// end of a line, optionally followed by blanks and tabs, is a soft line break and stands for nothing;
// blanks and tabs at the end of a line are removed; line ends (CR LF or a bare LF) are kept as they
// are, and every other byte stands for itself. The end of the input ends the last line.

#include <cstddef>
#include <string>
#include <string_view>

#include "web/base/error.h"

namespace web {

class QuotedPrintableDecoder {
public:
    /// Longest run of blanks and tabs held back while waiting to see whether it ends a line. A
    /// quoted-printable line has at most 76 characters, so a longer run is not quoted-printable.
    static constexpr size_t max_pending_blanks = 4096;

    /// Decodes the next piece of input, appending the decoded bytes to out. After an error the decoder
    /// stays failed and gives the same error again.
    Error decode(std::string_view in, std::string& out);
    /// Ends the input: decides what was held back. Error when the input ends inside an escape.
    Error finish(std::string& out);

private:
    enum class State {
        text,        ///< within a line
        cr,          ///< after a CR that may begin a CR LF line end
        equals,      ///< after "="
        equals_hex,  ///< after "=" and one hexadecimal digit
        soft_blanks, ///< after "=" and blanks or tabs: only a line end may follow
        soft_cr,     ///< after "=" (and blanks) and a CR: only LF may follow
    };

    Error fail(std::string_view what, std::string_view bytes);
    Error step(char c, std::string& out);

    State state_ = State::text;
    std::string blanks_; ///< blanks and tabs held back at the end of the line so far
    char hex_ = 0;       ///< the first digit of an escape
    Error failed_;
};

} // namespace web
