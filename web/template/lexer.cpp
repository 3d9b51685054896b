/*
 * Cuts a template's text into tokens in one pass, switching between plain text and the inside of
 * an action. run alternates lex_text and lex_action, and a flag passed between them makes the text
 * step drop white space after a trimming right delimiter. The steps share two positions: start_ is
 * the end of what was emitted or dropped, pos_ the reading point, and emit or ignore closes the
 * gap while counting lines. A lexing step that returns false has gone through fail, which ends the
 * run with an error token and eof. Token values are views into the text, not copies.
 */
#include "web/template/lexer.h"

#include <cstdio>
#include <unordered_map>

namespace web::tmpl {

namespace {

constexpr std::string_view comment_open = "/*";
constexpr std::string_view comment_close = "*/";

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
// Bytes from 0x80 up count as letters, so names in UTF-8 pass through whole without being decoded.
bool is_alnum(char c) {
    auto u = static_cast<unsigned char>(c);
    return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           u >= 0x80;
}

// Expects a whole word, so "iffy" is an identifier although it starts with "if". Since nil, true
// and false are in the table too, they do not come out as function names.
TokenType keyword(std::string_view word) {
    static const std::unordered_map<std::string_view, TokenType> table = {
        {"block", TokenType::kw_block},
        {"break", TokenType::kw_break},
        {"continue", TokenType::kw_continue},
        {"define", TokenType::kw_define},
        {"else", TokenType::kw_else},
        {"end", TokenType::kw_end},
        {"if", TokenType::kw_if},
        {"range", TokenType::kw_range},
        {"template", TokenType::kw_template},
        {"with", TokenType::kw_with},
        {"nil", TokenType::nil},
        {"true", TokenType::boolean},
        {"false", TokenType::boolean},
    };
    auto it = table.find(word);
    return it == table.end() ? TokenType::identifier : it->second;
}

// Describes a single byte: 'A' gives "U+0041 'A'", and a byte outside printable ASCII gives its
// number alone. The step through unsigned char keeps bytes from 0x80 up from turning negative
// where char is signed.
std::string describe_char(char c) {
    char buf[32];
    auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7f)
        std::snprintf(buf, sizeof buf, "U+%04X '%c'", u, c);
    else
        std::snprintf(buf, sizeof buf, "U+%04X", u);
    return buf;
}

// Holds views of the text and of both delimiters, so all three must stay alive during the run.
// Neither delimiter may be empty; lex sees to that.
class Lexer {
public:
    Lexer(std::string_view text, std::string_view left, std::string_view right)
        : text_(text), left_(left), right_(right) {}

    // Good for one call, since the tokens and the message are moved out at the end. done_ is set
    // by lex_text alone, when it finds no further left delimiter.
    LexResult run() {
        bool ok = true;
        bool trim_next = false;
        while (ok && !done_) {
            ok = lex_text(trim_next);
            trim_next = false;
            if (!ok || done_)
                break;
            ok = lex_action(trim_next);
        }
        return LexResult{std::move(tokens_), std::move(message_)};
    }

private:
    // Past the end this gives a zero byte, which is no blank, dash, digit or letter, so the tests
    // built on it fail there without a check of their own.
    char peek(size_t k = 0) const { return pos_ + k < text_.size() ? text_[pos_ + k] : '\0'; }
    bool at_end() const { return pos_ >= text_.size(); }
    bool has_prefix(std::string_view p) const { return text_.substr(pos_).starts_with(p); }

    // The token is stored before ignore counts its line feeds, so it carries the line on which it
    // starts, even when a text or raw string spans several.
    void emit(TokenType type) {
        tokens_.push_back(Token{type, text_.substr(start_, pos_ - start_), line_});
        ignore();
    }
    // Drops the bytes since the last token, counting their lines.
    void ignore() {
        for (size_t i = start_; i < pos_; ++i) {
            if (text_[i] == '\n')
                ++line_;
        }
        start_ = pos_;
    }
    // The line reported is that of start_, where the piece being read begins. Tokens found so far
    // stay in the list, and eof follows the error, so the list ends with eof in either case.
    bool fail(std::string message) {
        tokens_.push_back(Token{TokenType::error, {}, line_});
        tokens_.push_back(Token{TokenType::eof, {}, line_});
        message_ = std::move(message);
        return false;
    }

    // "-" and a blank right after the left delimiter.
    bool left_trim_marker() const { return peek() == '-' && is_space(peek(1)); }
    // A blank and "-" followed by the right delimiter.
    bool right_trim_marker() const {
        // The first two tests also protect substr, which throws when its start lies beyond the
        // end: a dash at pos_ + 1 proves that pos_ + 2 is at most the size.
        return is_space(peek()) && peek(1) == '-' && text_.substr(pos_ + 2).starts_with(right_);
    }
    bool at_right_delim() const { return right_trim_marker() || has_prefix(right_); }

    // Emits the text before the next left delimiter and leaves pos_ on that delimiter, or ends the
    // lexing when there is none. An empty run gives no token.
    bool lex_text(bool trim_leading) {
        if (trim_leading) {
            while (!at_end() && is_space(peek()))
                ++pos_;
            ignore();
        }
        size_t x = text_.find(left_, pos_);
        if (x == std::string_view::npos) {
            pos_ = text_.size();
            if (pos_ > start_)
                emit(TokenType::text);
            tokens_.push_back(Token{TokenType::eof, {}, line_});
            done_ = true;
            return true;
        }
        size_t after = x + left_.size();
        // Makes the test of left_trim_marker ahead of time, because blanks before the delimiter
        // must be cut off before the text is emitted. The blank after the dash is required:
        // "{{-3}}" holds the number -3 and trims nothing.
        bool trim = after + 1 < text_.size() && text_[after] == '-' && is_space(text_[after + 1]);
        size_t end = x;
        if (trim) {
            while (end > pos_ && is_space(text_[end - 1]))
                --end;
        }
        pos_ = end;
        if (pos_ > start_)
            emit(TokenType::text);
        // Moving to the delimiter and calling ignore drops the trimmed blanks but still counts
        // their line feeds, which keeps later line numbers right.
        pos_ = x;
        ignore();
        return true;
    }

    // From a left delimiter through the matching right delimiter.
    bool lex_action(bool& trim_next) {
        pos_ += left_.size();
        bool trim = left_trim_marker();
        size_t marker = trim ? 2 : 0;
        // A comment must start directly after the delimiter, or after the dash and its one blank.
        // The test comes before left_delim is emitted, as a comment yields a single comment token
        // without delimiters around it.
        if (text_.substr(pos_ + marker).starts_with(comment_open)) {
            pos_ += marker;
            ignore();
            return lex_comment(trim_next);
        }
        emit(TokenType::left_delim);
        pos_ += marker;
        ignore();
        paren_depth_ = 0;
        for (;;) {
            // This has to be tested before lex_inside_action: on a single blank before "-}}" that
            // method would step back to where it began and never advance. A delimiter inside a
            // quoted string is not seen here, since the string is taken whole.
            if (at_right_delim()) {
                if (paren_depth_ != 0)
                    return fail("unclosed left paren");
                bool trim_right = right_trim_marker();
                if (trim_right) {
                    // Drops the blank and the dash, so that the token's value is the bare
                    // delimiter.
                    pos_ += 2;
                    ignore();
                }
                pos_ += right_.size();
                emit(TokenType::right_delim);
                trim_next = trim_right;
                return true;
            }
            if (at_end())
                return fail("unclosed action");
            if (!lex_inside_action())
                return false;
        }
    }

    bool lex_comment(bool& trim_next) {
        pos_ += comment_open.size();
        size_t x = text_.find(comment_close, pos_);
        if (x == std::string_view::npos)
            return fail("unclosed comment");
        pos_ = x + comment_close.size();
        bool trim_right = right_trim_marker();
        if (!trim_right && !has_prefix(right_))
            return fail("comment ends before closing delimiter");
        emit(TokenType::comment);
        if (trim_right)
            pos_ += 2;
        pos_ += right_.size();
        ignore();
        trim_next = trim_right;
        return true;
    }

    // Tells whether a name may end here. "=" is not in the set, so "$x=1" is refused while "$x:=1"
    // and "$x = 1" pass.
    bool at_terminator() const {
        char c = peek();
        if (at_end() || is_space(c))
            return true;
        switch (c) {
        case '.':
        case ',':
        case '|':
        case ':':
        case ')':
        case '(':
            return true;
        default:
            break;
        }
        return has_prefix(right_);
    }

    bool lex_inside_action() {
        char c = peek();
        // With two blanks before "-}}", the first becomes a space token and the second is given
        // back, since right_trim_marker needs a blank in front of the dash.
        if (is_space(c)) {
            while (!at_end() && is_space(peek()))
                ++pos_;
            // The last blank before "-}}" belongs to the trim marker.
            if (peek() == '-' && text_.substr(pos_ + 1).starts_with(right_))
                --pos_;
            if (pos_ > start_)
                emit(TokenType::space);
            return true;
        }
        switch (c) {
        case '=':
            ++pos_;
            emit(TokenType::assign);
            return true;
        case ':':
            if (peek(1) != '=')
                return fail("expected :=");
            pos_ += 2;
            emit(TokenType::declare);
            return true;
        case '|':
            ++pos_;
            emit(TokenType::pipe);
            return true;
        case ',':
            ++pos_;
            emit(TokenType::comma);
            return true;
        case '"':
            return lex_quote();
        case '`':
            return lex_raw_quote();
        case '$':
            return lex_field_or_variable(TokenType::variable);
        case '.':
            // A dot with a digit behind it starts a number such as ".5".
            if (peek(1) >= '0' && peek(1) <= '9')
                return lex_number();
            return lex_field_or_variable(TokenType::field);
        case '(':
            ++pos_;
            ++paren_depth_;
            emit(TokenType::left_paren);
            return true;
        case ')':
            ++pos_;
            // The depth starts at zero in each action, so a parenthesis opened in one action
            // cannot be closed in another.
            if (--paren_depth_ < 0)
                return fail("unexpected right paren");
            emit(TokenType::right_paren);
            return true;
        default:
            break;
        }
        if (c == '+' || c == '-' || (c >= '0' && c <= '9'))
            return lex_number();
        if (is_alnum(c))
            return lex_identifier();
        return fail("unrecognized character in action: " + describe_char(c));
    }

    bool lex_identifier() {
        while (!at_end() && is_alnum(peek()))
            ++pos_;
        if (!at_terminator())
            return fail("bad character " + describe_char(peek()));
        emit(keyword(text_.substr(start_, pos_ - start_)));
        return true;
    }

    // "$", "$name", "." or ".Name".
    bool lex_field_or_variable(TokenType type) {
        // A dot ends a name, so "$x.Name" comes out as two tokens, "$x" and ".Name", with no space
        // token between them.
        ++pos_;
        if (at_terminator() && !is_alnum(peek())) {
            emit(type == TokenType::variable ? TokenType::variable : TokenType::dot);
            return true;
        }
        while (!at_end() && is_alnum(peek()))
            ++pos_;
        if (!at_terminator())
            return fail("bad character " + describe_char(peek()));
        emit(type);
        return true;
    }

    // A miss consumes nothing, which lets lex_number try one prefix after another.
    bool accept(std::string_view set) {
        if (!at_end() && set.find(peek()) != std::string_view::npos) {
            ++pos_;
            return true;
        }
        return false;
    }
    void accept_run(std::string_view set) {
        while (accept(set)) {
        }
    }

    // Finds where a number ends without working out its value. A leading zero with x, o or b
    // changes the digit set and rules out an exponent, because "e" is a hexadecimal digit: "0x1e3"
    // is one run of digits, "1e3" a decimal with an exponent. Underscores pass as digits.
    bool lex_number() {
        accept("+-");
        std::string_view digits = "0123456789_";
        bool decimal = true;
        if (accept("0")) {
            if (accept("xX")) {
                digits = "0123456789abcdefABCDEF_";
                decimal = false;
            } else if (accept("oO")) {
                digits = "01234567_";
                decimal = false;
            } else if (accept("bB")) {
                digits = "01_";
                decimal = false;
            }
        }
        accept_run(digits);
        if (accept("."))
            accept_run(digits);
        if (decimal && accept("eE")) {
            accept("+-");
            accept_run("0123456789_");
        }
        // A letter or digit left over means that the number runs into a word. One more byte is
        // taken so that the message shows it: "12ab" is reported as "12a".
        if (!at_end() && is_alnum(peek())) {
            ++pos_;
            return fail("bad number syntax: \"" + std::string(text_.substr(start_, pos_ - start_)) + "\"");
        }
        emit(TokenType::number);
        return true;
    }

    // Escapes stay undecoded; a backslash just makes the next byte be skipped, so an escaped quote
    // does not end the string. A line feed before the closing quote is an error, even behind a
    // backslash.
    bool lex_quote() {
        ++pos_;
        for (;;) {
            if (at_end() || peek() == '\n')
                return fail("unterminated quoted string");
            char c = text_[pos_++];
            if (c == '\\') {
                if (at_end() || peek() == '\n')
                    return fail("unterminated quoted string");
                ++pos_;
            } else if (c == '"') {
                break;
            }
        }
        emit(TokenType::string);
        return true;
    }

    // Backslashes mean nothing here and line feeds are allowed; the next back quote ends the
    // string.
    bool lex_raw_quote() {
        size_t x = text_.find('`', pos_ + 1);
        if (x == std::string_view::npos)
            return fail("unterminated raw quoted string");
        pos_ = x + 1;
        emit(TokenType::raw_string);
        return true;
    }

    std::string_view text_, left_, right_;
    size_t pos_ = 0;
    // Stays at or before pos_, and line_ belongs to this position, not to pos_.
    size_t start_ = 0;
    int line_ = 1;
    int paren_depth_ = 0;
    bool done_ = false;
    std::vector<Token> tokens_;
    std::string message_;
};

} // namespace

// Empty delimiters must be replaced: an empty left one would be found at every position, and an
// empty right one would end each action at once.
LexResult lex(std::string_view text, std::string_view left_delim, std::string_view right_delim) {
    return Lexer(text, left_delim.empty() ? "{{" : left_delim, right_delim.empty() ? "}}" : right_delim)
        .run();
}

std::string describe(const Token& t) {
    switch (t.type) {
    case TokenType::eof:
        return "EOF";
    case TokenType::error:
        return "error";
    case TokenType::space:
        return "space";
    case TokenType::left_delim:
    case TokenType::right_delim:
        return "\"" + std::string(t.value) + "\"";
    default:
        break;
    }
    // Relies on the keywords standing last in TokenType, so a new kind of token that is no keyword
    // has to go before kw_block.
    if (t.type >= TokenType::kw_block)
        return "<" + std::string(t.value) + ">";
    // Longer values are cut to ten bytes, with the dots outside the quotes: abcdefghijkl prints as
    // "abcdefghij"...
    if (t.value.size() > 10)
        return "\"" + std::string(t.value.substr(0, 10)) + "\"...";
    return "\"" + std::string(t.value) + "\"";
}

} // namespace web::tmpl
