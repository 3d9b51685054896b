#pragma once
// The template lexer: splits a template's text into text runs and the tokens of its actions.
// Actions stand between the left and the right delimiter; "{{- " and " -}}" (delimiter, dash and a
// blank) trim the white space beside them; "{{/* ... */}}" is a comment.

#include <string>
#include <string_view>
#include <vector>

namespace web::tmpl {

enum class TokenType {
    error, ///< lexing stopped; see LexResult::message
    eof,
    text,       ///< plain text between actions
    comment,    ///< a comment's text, delimiters included
    left_delim, ///< start of an action
    right_delim,
    left_paren,
    right_paren,
    space,   ///< a run of white space inside an action
    pipe,    ///< "|"
    assign,  ///< "="
    declare, ///< ":="
    comma,   ///< "," (between the two variables of a range)
    boolean, ///< true, false
    number,
    string,     ///< a quoted string, quotes included
    raw_string, ///< a back-quoted string, quotes included
    identifier, ///< a function name
    field,      ///< ".Name"
    variable,   ///< "$name" or "$"
    dot,        ///< "."
    nil,
    // Keywords.
    kw_block,
    kw_break,
    kw_continue,
    kw_define,
    kw_else,
    kw_end,
    kw_if,
    kw_range,
    kw_template,
    kw_with,
};

struct Token {
    TokenType type;
    /// A view into the lexed text (for errors: into the message).
    std::string_view value;
    /// 1-based line where the token starts.
    int line;
};

/// The tokens of a whole template text, ending with eof or, on the first fault, with an error token
/// (its value is empty; the message is in `message`). The tokens view `text`, which must outlive them.
struct LexResult {
    std::vector<Token> tokens;
    std::string message; ///< what the error token stands for
};

LexResult lex(std::string_view text, std::string_view left_delim, std::string_view right_delim);

/// How a token prints in parse errors: "<.Name>", "\"{{\"", "EOF" ...
std::string describe(const Token& t);

} // namespace web::tmpl
