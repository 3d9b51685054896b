/*
 * Turns template text into named trees by recursive descent over a token list that is lexed in
 * full beforehand. Top-level nodes collect in a root tree, while {{define}} and {{block}} bodies
 * become trees of their own. Control structures recurse through item_list(), and actions go down
 * from pipeline() to command(), operand() and term(). Failure travels through shared state: the
 * first error sets failed_, callers return null or an empty item, and the result then carries the
 * error without trees. Scope is checked during the parse through vars_ and range_depth_, and
 * constants are converted here too, by parse_number() and unquote().
 */
#include "web/template/parser.h"

#include <charconv>
#include <cmath>

#include "web/template/format.h"
#include "web/template/funcs.h"
#include "web/template/lexer.h"
#include "web/text/ascii.h"
#include "web/text/utf8.h"

namespace web::tmpl {

namespace {

// Integers in decimal, hexadecimal ("0x"), octal ("0o" or a leading "0") or binary ("0b"), with
// "_" between digits; floats in decimal with a fraction or an exponent.
bool parse_number(NumberNode& n, std::string& message) {
    // The underscores are dropped from a copy because n.text must stay as written: append_string()
    // prints it. "1_000" is converted as "1000".
    std::string t;
    for (char c : n.text) {
        if (c != '_')
            t.push_back(c);
    }
    bool negative = false;
    // The sign is split off by hand, since std::from_chars accepts no leading "+", and no "-" when
    // the result is unsigned.
    std::string_view body = t;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
        negative = body[0] == '-';
        body.remove_prefix(1);
    }
    int base = 10;
    if (body.size() > 1 && body[0] == '0') {
        // Setting bit 0x20 lower-cases a letter, so "0X1F" and "0x1F" take the same path.
        char p = static_cast<char>(body[1] | 0x20);
        if (p == 'x')
            base = 16;
        else if (p == 'o')
            base = 8;
        else if (p == 'b')
            base = 2;
        // std::from_chars does not skip a base prefix, so it is cut here. A plain leading zero
        // means octal unless a point or exponent follows: "017" gives 15, "08" stops at the 8 and
        // is refused, and "0.5" stays decimal.
        if (base != 10)
            body.remove_prefix(2);
        else if (body.find_first_of(".eE") == std::string_view::npos)
            base = 8;
    }
    // The test of the base comes first because "e" is also a hexadecimal digit: "0x1e" is the
    // integer 30.
    bool looks_float = base == 10 && body.find_first_of(".eE") != std::string_view::npos;
    if (!looks_float) {
        uint64_t u = 0;
        auto res = std::from_chars(body.data(), body.data() + body.size(), u, base);
        // The end pointer catches trailing characters, and the empty test catches a bare "0x". An
        // out-of-range number still moves the pointer past its digits, so it gets through to the
        // overflow message below.
        if (body.empty() || res.ec == std::errc::invalid_argument || res.ptr != body.data() + body.size()) {
            message = "illegal number syntax: \"" + n.text + "\"";
            return false;
        }
        // The limit depends on the sign, as int64_t reaches one further below zero:
        // "-9223372036854775808" is accepted, and the same digits without the sign overflow. Such
        // an overflow is an error and is not retried as a float.
        if (res.ec == std::errc::result_out_of_range ||
            u > (negative ? 9223372036854775808ULL : 9223372036854775807ULL)) {
            message = "integer overflow: \"" + n.text + "\"";
            return false;
        }
        n.is_int = true;
        // Negating in unsigned arithmetic wraps instead of overflowing. For "-5", 0 - 5 is 2^64 -
        // 5, which converts to -5; for 2^63 the result is the smallest int64_t, which could not be
        // reached by negating a signed value.
        n.int_value = negative ? static_cast<int64_t>(0 - u) : static_cast<int64_t>(u);
        // An integer fills both values, but is_float stays false, so the flags still tell how the
        // constant was written. Above 2^53 the double may be rounded.
        n.float_value = static_cast<double>(n.int_value);
        return true;
    }
    double d = 0;
    auto res = std::from_chars(body.data(), body.data() + body.size(), d);
    // A magnitude that a double cannot hold, such as "1e999", is reported with the syntax message
    // as well.
    if (body.empty() || res.ec != std::errc() || res.ptr != body.data() + body.size() || !std::isfinite(d)) {
        message = "illegal number syntax: \"" + n.text + "\"";
        return false;
    }
    n.is_float = true;
    n.float_value = negative ? -d : d;
    return true;
}

// One instance parses one text. References from peek() and next() point into tokens_, which does
// not change after construction, so a method may hold a token while it reads further ones. Scope
// and depth counters may be left unrestored after an error, so a failed parser must not be
// resumed.
class Parser {
public:
    Parser(std::string_view name, std::vector<Token> tokens, std::string lex_message)
        : name_(name), tokens_(std::move(tokens)), lex_message_(std::move(lex_message)) {}

    ParseResult run() {
        ParseResult result;
        auto root = std::make_unique<ListNode>(1);
        vars_ = {"$"};
        while (peek().type != TokenType::eof) {
            if (peek().type == TokenType::left_delim) {
                // Recognising a definition takes two tokens, so the position is saved and put back
                // when the keyword is a different one. No other place accepts {{define}}: inside a
                // list it reaches pipeline() as an unexpected token.
                size_t save = pos_;
                next();
                if (next_non_space().type == TokenType::kw_define) {
                    if (!parse_definition())
                        return fail_result();
                    continue;
                }
                pos_ = save;
            }
            Item item = text_or_action();
            if (failed_)
                return fail_result();
            // No control or body is open at the top level, so a marker has nothing to close here.
            // In nested lists item_list() receives it instead.
            if (item.marker != Marker::none) {
                error(item.line, item.marker == Marker::end ? "unexpected {{end}}" : "unexpected {{else}}");
                return fail_result();
            }
            if (item.node)
                root->nodes.push_back(std::move(item.node));
        }
        if (peek().type == TokenType::error) {
            error(peek().line, lex_message_);
            return fail_result();
        }
        // The root is added after the definitions, even when it is blank. If the text also defines
        // a template under this same name, add() settles it: a blank root leaves that definition
        // in place.
        if (!add(std::string(name_), std::move(root), peek().line))
            return fail_result();
        result.trees = std::move(trees_);
        return result;
    }

private:
    enum class Marker { none, end, else_ };
    // The outcome of one step in a list: a node, a marker that closes the list, or neither for a
    // comment. An item returned after an error can look like a comment, so callers test failed_
    // first.
    struct Item {
        NodePtr node;
        Marker marker = Marker::none;
        int line = 0;
    };

    // ---- tokens ----
    const Token& peek() const { return tokens_[pos_]; }
    // Does not move past eof, so repeated calls there return the same token.
    const Token& next() {
        const Token& t = tokens_[pos_];
        if (t.type != TokenType::eof)
            ++pos_;
        return t;
    }
    // Undoes one next() that consumed a token. Spaces skipped by next_non_space() before that
    // token stay consumed.
    void backup() { --pos_; }
    const Token& next_non_space() {
        while (peek().type == TokenType::space)
            next();
        return next();
    }
    // This moves pos_: the spaces are gone afterwards. Where a space has meaning, as between the
    // arguments of a command, use peek() or save pos_ and restore it.
    const Token& peek_non_space() {
        while (peek().type == TokenType::space)
            next();
        return peek();
    }

    // ---- errors ----
    void error(int line, std::string message) {
        // The first error is kept, since one raised later while callers unwind would hide the
        // cause.
        if (failed_)
            return;
        failed_ = true;
        err_ = Error("template: " + std::string(name_) + ":" + std::to_string(line) + ": " + message);
    }
    // An error token reports the lexer's message; anything else is unexpected here.
    void unexpected(const Token& t, std::string_view context) {
        if (t.type == TokenType::error) {
            error(t.line, lex_message_);
        } else {
            error(t.line, "unexpected " + describe(t) + " in " + std::string(context));
        }
    }
    bool expect(TokenType type, std::string_view context) {
        const Token& t = next_non_space();
        if (t.type != type) {
            unexpected(t, context);
            return false;
        }
        return true;
    }
    ParseResult fail_result() {
        // Trees collected before the error are left out, so callers do not see a partial set.
        ParseResult r;
        r.err = err_;
        return r;
    }

    // ---- variables ----
    bool has_var(std::string_view name) const {
        for (auto it = vars_.rbegin(); it != vars_.rend(); ++it) {
            if (*it == name)
                return true;
        }
        return false;
    }

    // ---- definitions ----
    bool add(std::string name, std::unique_ptr<ListNode> root, int line) {
        // Blank definitions give way to ones with content, in either order: a blank "a" followed
        // by {{define "a"}}x{{end}} keeps "x", and so does the reverse. Two with content clash.
        for (auto& t : trees_) {
            if (t.name != name)
                continue;
            if (is_empty_tree(t.root.get())) {
                t.root = std::move(root);
                return true;
            }
            if (is_empty_tree(root.get()))
                return true;
            error(line, "multiple definition of template \"" + name + "\"");
            return false;
        }
        trees_.push_back(ParsedTree{std::move(name), std::move(root)});
        return true;
    }

    bool template_name(const Token& t, std::string_view context, std::string& name) {
        if (t.type != TokenType::string && t.type != TokenType::raw_string) {
            unexpected(t, context);
            return false;
        }
        if (!unquote(t.value, name)) {
            error(t.line, "invalid quoted string " + std::string(t.value));
            return false;
        }
        return true;
    }

    // A template body: a new scope of variables in which only "$" is known.
    std::unique_ptr<ListNode> body(std::string_view context, int& end_line) {
        // The body becomes a template of its own, so it cannot use the variables or the range
        // around it: {{break}} in a {{block}} that stands in a {{range}} is refused. depth_ is not
        // reset, because the body still nests on the same call stack.
        auto saved_vars = std::move(vars_);
        int saved_range = range_depth_;
        vars_ = {"$"};
        range_depth_ = 0;
        Item end;
        auto list = item_list(end);
        vars_ = std::move(saved_vars);
        range_depth_ = saved_range;
        if (!list)
            return nullptr;
        // item_list() stops at {{else}} as well, which a body has no use for.
        if (end.marker != Marker::end) {
            error(end.line, "unexpected {{else}} in " + std::string(context));
            return nullptr;
        }
        end_line = end.line;
        return list;
    }

    // {{define "name"}} ... {{end}}, after "{{define".
    bool parse_definition() {
        const Token& t = next_non_space();
        std::string name;
        if (!template_name(t, "define clause", name))
            return false;
        if (!expect(TokenType::right_delim, "define clause"))
            return false;
        int end_line = 0;
        auto root = body("define clause", end_line);
        if (!root)
            return false;
        // A clash is reported at the line of the closing {{end}}, because the body must be parsed
        // before it is known whether it is blank.
        return add(std::move(name), std::move(root), end_line);
    }

    // ---- lists ----
    // Nodes up to the {{end}} or {{else}} that closes them (returned in `end`).
    std::unique_ptr<ListNode> item_list(Item& end) {
        // Lists and pipelines share this counter, which limits how deeply they nest in each other.
        // Error returns leave it raised, which does no harm as the parse ends there.
        if (++depth_ > max_parse_depth) {
            error(peek().line, "template nesting is deeper than " + std::to_string(max_parse_depth));
            return nullptr;
        }
        auto list = std::make_unique<ListNode>(peek().line);
        while (peek_non_space().type != TokenType::eof) {
            Item item = text_or_action();
            if (failed_)
                return nullptr;
            if (item.marker != Marker::none) {
                // The marker has been consumed, so the caller must decide whether it fits:
                // control() takes either kind, body() takes {{end}}. After "{{else if" the keyword
                // is still the next token.
                end = std::move(item);
                --depth_;
                return list;
            }
            if (item.node)
                list->nodes.push_back(std::move(item.node));
        }
        if (peek().type == TokenType::error)
            error(peek().line, lex_message_);
        else
            error(peek().line, "unexpected EOF");
        return nullptr;
    }

    // A comment gives an item without a node, which callers pass over. A keyword that is not
    // preceded by the left delimiter is an error here.
    Item text_or_action() {
        const Token& t = next_non_space();
        Item item;
        switch (t.type) {
        case TokenType::text:
            item.node = std::make_unique<TextNode>(t.line, std::string(t.value));
            return item;
        case TokenType::comment:
            return item;
        case TokenType::left_delim:
            return action();
        default:
            unexpected(t, "input");
            return item;
        }
    }

    // Dispatches on the first token after the left delimiter. For if, range, with and block the
    // call returns after the matching {{end}}, with the whole subtree in the node; end and else
    // come back as markers with the line of their keyword.
    Item action() {
        const Token& t = next_non_space();
        Item item;
        item.line = t.line;
        switch (t.type) {
        case TokenType::kw_block:
            item.node = block_control(t.line);
            return item;
        case TokenType::kw_break:
        case TokenType::kw_continue:
            item.node = loop_control(t);
            return item;
        case TokenType::kw_else: {
            // "{{else if ...}}" and "{{else with ...}}" leave the keyword for the enclosing control.
            TokenType p = peek_non_space().type;
            if (p != TokenType::kw_if && p != TokenType::kw_with && !expect(TokenType::right_delim, "else")) {
                return item;
            }
            item.marker = Marker::else_;
            return item;
        }
        case TokenType::kw_end:
            if (expect(TokenType::right_delim, "end"))
                item.marker = Marker::end;
            return item;
        case TokenType::kw_if:
            item.node = control(NodeType::if_, t.line);
            return item;
        case TokenType::kw_range:
            item.node = control(NodeType::range, t.line);
            return item;
        case TokenType::kw_with:
            item.node = control(NodeType::with, t.line);
            return item;
        case TokenType::kw_template:
            item.node = template_control(t.line);
            return item;
        default:
            break;
        }
        // The token already read is the first of the pipeline, so it is put back.
        backup();
        auto pipe = pipeline("command", TokenType::right_delim);
        if (pipe)
            item.node = std::make_unique<ActionNode>(t.line, std::move(pipe));
        return item;
    }

    NodePtr loop_control(const Token& t) {
        bool is_break = t.type == TokenType::kw_break;
        std::string what = is_break ? "{{break}}" : "{{continue}}";
        const Token& n = next_non_space();
        if (n.type != TokenType::right_delim) {
            unexpected(n, what);
            return nullptr;
        }
        if (range_depth_ == 0) {
            error(t.line, what + " outside {{range}}");
            return nullptr;
        }
        return std::make_unique<LoopControlNode>(is_break ? NodeType::break_ : NodeType::continue_, t.line);
    }

    // if, range and with, after their keyword.
    NodePtr control(NodeType type, int line) {
        std::string_view context = type == NodeType::if_ ? "if" : type == NodeType::range ? "range" : "with";
        // The mark is taken before the pipeline is parsed, so that variables declared there, as in
        // {{range $i, $v := .L}}, are known in both lists and dropped by the resize at the end.
        // Nested controls cut back to later marks and body() restores its caller's names, so vars_
        // is not shorter than the mark by then.
        size_t vars_mark = vars_.size();
        auto node = std::make_unique<BranchNode>(type, line);
        node->pipe = pipeline(context, TokenType::right_delim);
        if (!node->pipe)
            return nullptr;
        // Raised for the repeated list alone. The else list of a range is parsed after the
        // decrement, so a {{break}} there belongs to an outer range or is an error.
        if (type == NodeType::range)
            ++range_depth_;
        Item end;
        node->list = item_list(end);
        if (type == NodeType::range)
            --range_depth_;
        if (!node->list)
            return nullptr;
        if (end.marker == Marker::else_) {
            TokenType chained = type == NodeType::if_ ? TokenType::kw_if : TokenType::kw_with;
            // A chain must repeat its own keyword: if with if, with with with. Other mixes, and a
            // keyword after the {{else}} of a range, go to item_list(), which refuses the bare
            // keyword.
            if (type != NodeType::range && peek_non_space().type == chained) {
                // {{else if b}} reads as {{else}}{{if b}} ... {{end}}{{end}}: the inner control takes the
                // one {{end}}.
                const Token& kw = next();
                // {{if .A}}x{{else if .B}}y{{end}} gives an outer node whose else list holds one
                // inner if node, with "y" as its list and a null else list.
                node->else_list = std::make_unique<ListNode>(kw.line);
                auto inner = control(type, kw.line);
                if (!inner)
                    return nullptr;
                node->else_list->nodes.push_back(std::move(inner));
            } else {
                Item end2;
                node->else_list = item_list(end2);
                if (!node->else_list)
                    return nullptr;
                // item_list() returns a second {{else}} as a marker like the first, so it has to
                // be refused here.
                if (end2.marker != Marker::end) {
                    error(end2.line, "expected end; found {{else}}");
                    return nullptr;
                }
            }
        }
        vars_.resize(vars_mark);
        return node;
    }

    NodePtr template_control(int line) {
        const Token& t = next_non_space();
        std::string name;
        if (!template_name(t, "template clause", name))
            return nullptr;
        auto node = std::make_unique<TemplateNode>(line, std::move(name));
        // The pipeline is optional. {{template "a"}} ends here with a null pipe; otherwise the
        // token is put back and pipeline() consumes the closing delimiter.
        if (next_non_space().type != TokenType::right_delim) {
            backup();
            node->pipe = pipeline("template clause", TokenType::right_delim);
            if (!node->pipe)
                return nullptr;
        }
        return node;
    }

    // {{block "name" pipeline}} body {{end}}: defines the template and runs it in place.
    NodePtr block_control(int line) {
        const Token& t = next_non_space();
        std::string name;
        if (!template_name(t, "block clause", name))
            return nullptr;
        // Parsed before body() swaps the scope, so the argument may use the variables around the
        // block. Unlike in {{template}}, it is required.
        auto pipe = pipeline("block clause", TokenType::right_delim);
        if (!pipe)
            return nullptr;
        int end_line = 0;
        auto root = body("block clause", end_line);
        if (!root)
            return nullptr;
        // The name is copied because the call below needs it too. The call refers to the body by
        // name alone, and its target stays null here.
        if (!add(name, std::move(root), end_line))
            return nullptr;
        auto node = std::make_unique<TemplateNode>(line, std::move(name));
        node->pipe = std::move(pipe);
        return node;
    }

    // ---- pipelines ----
    std::unique_ptr<PipeNode> pipeline(std::string_view context, TokenType end) {
        // Reads through `end` and consumes it: the right delimiter for an action, ")" when called
        // from term(). The wrong closer falls to the default case below, so "{{(.A}}" is refused.
        // The context is more than message text, as it is compared with "range" to permit two
        // variables.
        if (++depth_ > max_parse_depth) {
            error(peek().line, "template nesting is deeper than " + std::to_string(max_parse_depth));
            return nullptr;
        }
        auto pipe = std::make_unique<PipeNode>(peek_non_space().line);
        // Declarations: "$x :=", "$x =", and in a range "$i, $v :=".
        for (;;) {
            if (peek_non_space().type != TokenType::variable)
                break;
            size_t save = pos_;
            const Token& v = next();
            const Token& after = peek_non_space();
            if (after.type == TokenType::declare || after.type == TokenType::assign) {
                next();
                pipe->is_assign = after.type == TokenType::assign;
                if (pipe->is_assign && !has_var(v.value)) {
                    error(v.line, "undefined variable \"" + std::string(v.value) + "\"");
                    return nullptr;
                }
                pipe->decls.push_back(
                    std::make_unique<VariableNode>(v.line, std::vector<std::string>{std::string(v.value)}));
                break;
            }
            if (after.type == TokenType::comma) {
                next();
                pipe->decls.push_back(
                    std::make_unique<VariableNode>(v.line, std::vector<std::string>{std::string(v.value)}));
                // For "$i, $v := .L", $i is stored at the comma, one declaration is held and a
                // variable follows, so the loop runs again and stores $v at ":=". A comma after $v
                // finds two declarations and is refused, as is a comma outside a range.
                if (context == "range" && pipe->decls.size() < 2) {
                    if (peek_non_space().type == TokenType::variable)
                        continue;
                    error(v.line, "range can only initialize variables");
                    return nullptr;
                }
                error(v.line, "too many declarations in " + std::string(context));
                return nullptr;
            }
            // The variable turned out to be an operand, so command() must read it again. Going
            // back also restores the space that peek_non_space() dropped, which separates "$x .F"
            // from "$x.F".
            pos_ = save;
            break;
        }
        // ":=" brings names into scope, "=" does not. They outlast this pipeline, so {{$x := 1}}
        // serves the actions after it until the enclosing control() or body() drops them.
        for (const auto& d : pipe->decls) {
            if (!pipe->is_assign)
                vars_.push_back(d->ident[0]);
        }
        for (;;) {
            const Token& t = next_non_space();
            if (t.type == end) {
                --depth_;
                if (pipe->cmds.empty()) {
                    error(t.line, "missing value for " + std::string(context));
                    return nullptr;
                }
                // The first stage may be a constant, but a later one must be able to take the
                // value passed to it. {{.A | 1}} fails at i = 1, reported as stage 2.
                for (size_t i = 1; i < pipe->cmds.size(); ++i) {
                    NodeType first = pipe->cmds[i]->args[0]->type;
                    if (first == NodeType::boolean || first == NodeType::dot || first == NodeType::nil ||
                        first == NodeType::number || first == NodeType::string) {
                        error(t.line, "non executable command in pipeline stage " + std::to_string(i + 1));
                        return nullptr;
                    }
                }
                return pipe;
            }
            switch (t.type) {
            case TokenType::boolean:
            case TokenType::dot:
            case TokenType::field:
            case TokenType::identifier:
            case TokenType::number:
            case TokenType::nil:
            case TokenType::raw_string:
            case TokenType::string:
            case TokenType::variable:
            case TokenType::left_paren: {
                // command() needs this token as the start of its first operand. It consumes a "|"
                // that ends the command but leaves a closer, which this loop then compares with
                // `end`.
                backup();
                auto cmd = command();
                if (!cmd)
                    return nullptr;
                pipe->cmds.push_back(std::move(cmd));
                break;
            }
            default:
                unexpected(t, context);
                return nullptr;
            }
        }
    }

    std::unique_ptr<CommandNode> command() {
        auto cmd = std::make_unique<CommandNode>(peek_non_space().line);
        // Space tokens separate arguments: ".F .A $x | .G" gives a command of three arguments, and
        // the second call gives one of a single argument.
        for (;;) {
            peek_non_space();
            auto operand = this->operand();
            if (failed_)
                return nullptr;
            // A null operand without an error is normal. In "{{.A }}" the space starts another
            // round, term() finds the closer and puts it back, and the token test below ends the
            // command.
            if (operand)
                cmd->args.push_back(std::move(operand));
            const Token& t = next();
            if (t.type == TokenType::space)
                continue;
            if (t.type == TokenType::right_delim || t.type == TokenType::right_paren) {
                backup();
            } else if (t.type != TokenType::pipe) {
                // Operands that touch, such as "a""b", end up here because no space token stands
                // between them.
                unexpected(t, "operand");
                return nullptr;
            }
            break;
        }
        // pipeline() reads args[0] of later stages without a check, so an empty command must not
        // be returned.
        if (cmd->args.empty()) {
            error(cmd->line, "empty command");
            return nullptr;
        }
        return cmd;
    }

    NodePtr operand() {
        NodePtr node = term();
        // peek() is used because a space matters: "$x.F" is one argument and "$x .F" is two.
        if (!node || peek().type != TokenType::field)
            return node;
        std::vector<std::string> fields;
        // The value of a field token starts with its dot, which is cut off.
        while (peek().type == TokenType::field)
            fields.emplace_back(next().value.substr(1));
        switch (node->type) {
        case NodeType::field: {
            // Further names join the existing node, so ".A.B" is one FieldNode with ident {"A",
            // "B"}, and "$x.F" one VariableNode with {"$x", "F"}.
            auto& f = static_cast<FieldNode&>(*node);
            for (auto& x : fields)
                f.ident.push_back(std::move(x));
            return node;
        }
        case NodeType::variable: {
            auto& v = static_cast<VariableNode&>(*node);
            for (auto& x : fields)
                v.ident.push_back(std::move(x));
            return node;
        }
        case NodeType::boolean:
        case NodeType::string:
        case NodeType::number:
        case NodeType::nil:
        case NodeType::dot:
            error(node->line, "unexpected . after term " + quote_text(node->to_string()));
            return nullptr;
        default: {
            // Function names and parenthesised pipelines are what remains. "(.A).B.C" becomes a
            // chain around the inner pipeline with fields B and C.
            auto chain = std::make_unique<ChainNode>(node->line, std::move(node));
            chain->fields = std::move(fields);
            return chain;
        }
        }
    }

    // Null has two meanings: with failed_ set it is an error, otherwise the token starts no term
    // and has been put back. command() tells them apart by testing failed_.
    NodePtr term() {
        const Token& t = next_non_space();
        switch (t.type) {
        case TokenType::identifier:
            if (!is_builtin(t.value)) {
                error(t.line, "function \"" + std::string(t.value) + "\" not defined");
                return nullptr;
            }
            return std::make_unique<IdentifierNode>(t.line, std::string(t.value));
        case TokenType::dot:
            return std::make_unique<DotNode>(t.line);
        case TokenType::nil:
            return std::make_unique<NilNode>(t.line);
        case TokenType::variable:
            if (!has_var(t.value)) {
                error(t.line, "undefined variable \"" + std::string(t.value) + "\"");
                return nullptr;
            }
            return std::make_unique<VariableNode>(t.line, std::vector<std::string>{std::string(t.value)});
        case TokenType::field:
            return std::make_unique<FieldNode>(t.line,
                                               std::vector<std::string>{std::string(t.value.substr(1))});
        case TokenType::boolean:
            return std::make_unique<BoolNode>(t.line, t.value == "true");
        case TokenType::number: {
            auto n = std::make_unique<NumberNode>(t.line, std::string(t.value));
            std::string message;
            if (!parse_number(*n, message)) {
                error(t.line, message);
                return nullptr;
            }
            return n;
        }
        case TokenType::left_paren:
            // Parentheses recurse into a full pipeline, which raises depth_, so a long run of "("
            // meets the nesting limit.
            return pipeline("parenthesized pipeline", TokenType::right_paren);
        case TokenType::string:
        case TokenType::raw_string: {
            std::string text;
            if (!unquote(t.value, text)) {
                error(t.line, "invalid quoted string " + std::string(t.value));
                return nullptr;
            }
            return std::make_unique<StringNode>(t.line, std::string(t.value), std::move(text));
        }
        default:
            break;
        }
        backup();
        return nullptr;
    }

    // A view of the caller's string, which works because the parser lives within one expression in
    // parse().
    std::string_view name_;
    std::vector<Token> tokens_;
    std::string lex_message_;
    size_t pos_ = 0;
    // Names in scope, innermost last. Redeclaring a name adds a duplicate, so that cutting the
    // vector to an earlier size ends the inner scope and keeps the outer name.
    std::vector<std::string> vars_;
    // Range lists open in the current template body; body() starts again from zero.
    int range_depth_ = 0;
    // Lists and pipelines open at present, counted across template bodies.
    int depth_ = 0;
    bool failed_ = false;
    Error err_;
    // In order of completion, so the tree of a {{block}} precedes the tree that contains it.
    std::vector<ParsedTree> trees_;
};

} // namespace

// Decodes a string token with its quotes still on. When it returns false, out may hold the part
// decoded so far, so callers must test the result first.
bool unquote(std::string_view q, std::string& out) {
    out.clear();
    // A lone quote character would otherwise pass as both the opening and the closing one.
    if (q.size() < 2)
        return false;
    if (q.front() == '`') {
        if (q.back() != '`')
            return false;
        // Carriage returns are dropped from raw strings, so that a file's line ends do not matter.
        for (char c : q.substr(1, q.size() - 2)) {
            if (c != '\r')
                out.push_back(c);
        }
        return true;
    }
    if (q.front() != '"' || q.back() != '"')
        return false;
    std::string_view s = q.substr(1, q.size() - 2);
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '"' || c == '\n')
            return false;
        if (c != '\\') {
            out.push_back(c);
            continue;
        }
        // A backslash in last place has escaped the closing quote, as in "a\", so the string is
        // not complete.
        if (++i == s.size())
            return false;
        char e = s[i];
        switch (e) {
        case 'a':
            out.push_back('\a');
            break;
        case 'b':
            out.push_back('\b');
            break;
        case 'f':
            out.push_back('\f');
            break;
        case 'n':
            out.push_back('\n');
            break;
        case 'r':
            out.push_back('\r');
            break;
        case 't':
            out.push_back('\t');
            break;
        case 'v':
            out.push_back('\v');
            break;
        case '\\':
            out.push_back('\\');
            break;
        case '"':
            out.push_back('"');
            break;
        case 'x':
            if (i + 2 >= s.size() || !text::is_hex_digit(s[i + 1]) || !text::is_hex_digit(s[i + 2]))
                return false;
            out.push_back(static_cast<char>(text::hex_value(s[i + 1]) * 16 + text::hex_value(s[i + 2])));
            i += 2;
            break;
        case 'u':
        case 'U': {
            // Eight hexadecimal digits just fill a uint32_t, so cp cannot overflow before its
            // range is tested.
            size_t n = e == 'u' ? 4 : 8;
            if (i + n >= s.size())
                return false;
            uint32_t cp = 0;
            for (size_t k = 1; k <= n; ++k) {
                if (!text::is_hex_digit(s[i + k]))
                    return false;
                cp = cp * 16 + static_cast<uint32_t>(text::hex_value(s[i + k]));
            }
            if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
                return false;
            text::append_utf8(out, cp);
            i += n;
            break;
        }
        default:
            if (e >= '0' && e <= '7') {
                // An octal escape has exactly three digits, and e is the first of them, so k
                // starts at 0 here but at 1 for hexadecimal. \101 gives 65, while \400 gives 256,
                // which does not fit in a byte.
                if (i + 2 >= s.size())
                    return false;
                int v = 0;
                for (size_t k = 0; k < 3; ++k) {
                    char d = s[i + k];
                    if (d < '0' || d > '7')
                        return false;
                    v = v * 8 + (d - '0');
                }
                if (v > 255)
                    return false;
                out.push_back(static_cast<char>(v));
                i += 2;
                break;
            }
            return false;
        }
    }
    return true;
}

ParseResult parse(std::string_view name, std::string_view text, std::string_view left_delim,
                  std::string_view right_delim) {
    // The text is lexed to the end before parsing starts, but a lexer error is reported when the
    // parser reaches its token, so a syntax error earlier in the text comes first. The nodes hold
    // their own strings.
    LexResult lexed = lex(text, left_delim, right_delim);
    return Parser(name, std::move(lexed.tokens), std::move(lexed.message)).run();
}

} // namespace web::tmpl
