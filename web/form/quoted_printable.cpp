/*
 * Runs a state machine over the input one character at a time, so an escape or line end cut
 * between two pieces resumes from the stored state. decode() feeds step(), which holds blanks in
 * blanks_ until a later character shows whether they end the line, and finish() settles what the
 * last piece left open. The first error is kept in failed_, and later calls return it.
 */
#include "web/form/quoted_printable.h"

#include "web/text/ascii.h"
#include "web/text/quote.h"

namespace web {

Error QuotedPrintableDecoder::fail(std::string_view what, std::string_view bytes) {
    std::string text = "quoted-printable: ";
    text += what;
    if (!bytes.empty())
        text.append(" ").append(text::quote(bytes));
    failed_ = Error(std::move(text));
    return failed_;
}

Error QuotedPrintableDecoder::decode(std::string_view in, std::string& out) {
    if (failed_)
        return failed_;
    for (char c : in) {
        // What was decoded before the failing character stays in out.
        if (Error err = step(c, out))
            return err;
    }
    return {};
}

Error QuotedPrintableDecoder::step(char c, std::string& out) {
    switch (state_) {
    case State::cr:
        state_ = State::text;
        if (c == '\n') {
            // Blanks before a line end are padding that the encoder may add (RFC 2045 6.7 rule 3).
            blanks_.clear();
            out += "\r\n";
            return {};
        }
        // A CR that ends no line is a byte of the text.
        out += blanks_;
        blanks_.clear();
        out += '\r';
        // state_ is already text here, so the recursion goes one level deep; a second CR simply
        // starts the cr state again.
        return step(c, out);
    case State::equals:
        if (text::hex_value(c) >= 0) {
            hex_ = c;
            state_ = State::equals_hex;
        } else if (text::is_blank(c)) {
            state_ = State::soft_blanks;
        } else if (c == '\r') {
            state_ = State::soft_cr;
        } else if (c == '\n') {
            state_ = State::text;
        } else {
            return fail("invalid escape", std::string{'=', c});
        }
        return {};
    case State::equals_hex:
        if (text::hex_value(c) < 0)
            return fail("invalid escape", std::string{'=', hex_, c});
        // For "=3D" this gives 3 * 16 + 13 = 61, the byte '=', which goes straight to out and
        // starts no new escape.
        out += static_cast<char>(text::hex_value(hex_) * 16 + text::hex_value(c));
        state_ = State::text;
        return {};
    case State::soft_blanks:
        if (text::is_blank(c))
            return {};
        if (c == '\r') {
            state_ = State::soft_cr;
        } else if (c == '\n') {
            state_ = State::text;
        } else {
            return fail("soft line break followed by text", std::string{c});
        }
        return {};
    case State::soft_cr:
        if (c != '\n')
            return fail("soft line break followed by text", std::string{'\r', c});
        state_ = State::text;
        return {};
    case State::text:
        break;
    }

    if (text::is_blank(c)) {
        if (blanks_.size() == max_pending_blanks)
            return fail("line too long", {});
        blanks_ += c;
        return {};
    }
    // blanks_ stays held here: only the character after the CR tells whether they are padding.
    if (c == '\r') {
        state_ = State::cr;
        return {};
    }
    if (c == '\n') {
        blanks_.clear();
        out += '\n';
        return {};
    }
    // Any other character proves that the held blanks were inside the line. That includes '=', so
    // blanks before a soft line break are kept: "a =\nb" gives "a b".
    out += blanks_;
    blanks_.clear();
    if (c == '=') {
        state_ = State::equals;
    } else {
        out += c;
    }
    return {};
}

Error QuotedPrintableDecoder::finish(std::string& out) {
    if (failed_)
        return failed_;
    switch (state_) {
    case State::text:
    case State::equals:      // a soft line break that ends the input
    case State::soft_blanks: // the same with padding
        break;
    case State::cr:
        // No LF can follow any more, so the CR and the blanks before it are text.
        out += blanks_;
        out += '\r';
        break;
    case State::equals_hex:
        return fail("input ends inside an escape", std::string{'=', hex_});
    case State::soft_cr:
        return fail("input ends inside a soft line break", "=\r");
    }
    // Blanks at the end of the input end the last line.
    blanks_.clear();
    state_ = State::text;
    return {};
}

} // namespace web
