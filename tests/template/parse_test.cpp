// The template parser: each template text against the debug form of its tree, or the exact error.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "web/template/lexer.h"
#include "web/template/parser.h"

namespace {

using web::tmpl::parse;

// One template that has to parse. The label goes into the failure message, because many texts are
// too alike to tell which row failed.
struct TreeCase {
    const char* label;
    const char* text;
    // Definitions taken out of the text do not show here, so the "block" row expects just the
    // {{template "b" .}} call that stands where the block was.
    const char* tree; // debug form of the text's own tree
};

// The debug form is normalized, not a copy of the source: blanks inside an action, comments and
// trimmed white space are gone, and {{else if .B}} becomes an if nested in the else branch with
// its own {{end}}, which is why that row ends in two. Trimming needs a blank beside the dash: "a
// {{- .X -}}  \n b" gives "a{{.X}}b", while the dash of {{-3}} is a minus sign.
const TreeCase tree_cases[] = {
    {"empty", "", ""},
    {"text only", "<p>hello</p>\n", "<p>hello</p>\n"},
    {"dot", "{{.}}", "{{.}}"},
    {"field chain", "{{.A.b.C}}", "{{.A.b.C}}"},
    {"spaces inside", "{{   .A   }}", "{{.A}}"},
    {"newline inside action", "{{.A\n}}", "{{.A}}"},
    {"variable root", "{{$}}", "{{$}}"},
    {"declare", "{{$x := .A}}{{$x}}", "{{$x := .A}}{{$x}}"},
    {"assign", "{{$x := 1}}{{$x = 2}}", "{{$x := 1}}{{$x = 2}}"},
    {"variable fields", "{{$x := .}}{{$x.A.B}}", "{{$x := .}}{{$x.A.B}}"},
    {"pipeline", "{{.A | printf \"%s\" | html}}", "{{.A | printf \"%s\" | html}}"},
    {"parenthesized", "{{print (len .A) (index .B 1)}}", "{{print (len .A) (index .B 1)}}"},
    {"chain after parens", "{{(index . 0).Name}}", "{{(index . 0).Name}}"},
    {"literals", "{{print 1 -2 0x1F 1.5 1e3 true false nil \"s\" `r`}}",
     "{{print 1 -2 0x1F 1.5 1e3 true false nil \"s\" `r`}}"},
    {"if", "{{if .A}}a{{end}}", "{{if .A}}a{{end}}"},
    {"if else", "{{if .A}}a{{else}}b{{end}}", "{{if .A}}a{{else}}b{{end}}"},
    {"else if", "{{if .A}}a{{else if .B}}b{{else}}c{{end}}",
     "{{if .A}}a{{else}}{{if .B}}b{{else}}c{{end}}{{end}}"},
    {"with else with", "{{with .A}}a{{else with .B}}b{{end}}",
     "{{with .A}}a{{else}}{{with .B}}b{{end}}{{end}}"},
    {"range two variables", "{{range $i, $v := .L}}{{$i}}{{$v}}{{end}}",
     "{{range $i, $v := .L}}{{$i}}{{$v}}{{end}}"},
    {"range else", "{{range .L}}x{{else}}none{{end}}", "{{range .L}}x{{else}}none{{end}}"},
    {"break continue", "{{range .L}}{{if .}}{{break}}{{end}}{{continue}}{{end}}",
     "{{range .L}}{{if .}}{{break}}{{end}}{{continue}}{{end}}"},
    {"template call", "{{template \"x\"}}{{template \"y\" .A}}", "{{template \"x\"}}{{template \"y\" .A}}"},
    {"block", "a{{block \"b\" .}}inner{{end}}c", "a{{template \"b\" .}}c"},
    {"define is taken out", "a{{define \"d\"}}D{{end}}b", "ab"},
    {"comment dropped", "a{{/* note */}}b", "ab"},
    {"trim both sides", "a  {{- .X -}}  \n b", "a{{.X}}b"},
    {"trim comment", "a \n{{- /* c */ -}}\n b", "ab"},
    {"dash without blank is a number", "{{-3}}", "{{-3}}"},
    {"variables of an if end with it", "{{if $x := 1}}{{$x}}{{end}}{{$y := 2}}{{$y}}",
     "{{if $x := 1}}{{$x}}{{end}}{{$y := 2}}{{$y}}"},
};

// Parses each row under the name "t" and compares the tree of that name, since a row with a define
// or block yields further trees.
TEST(TemplateParse, Trees) {
    for (const auto& c : tree_cases) {
        auto r = parse("t", c.text);
        ASSERT_FALSE(r.err) << c.label << ": " << r.err.message();
        // back() on an empty vector is undefined, so an empty result has to end the test here.
        ASSERT_FALSE(r.trees.empty()) << c.label;
        // The last tree is just a starting value that keeps the pointer valid; the loop below
        // replaces it with the tree named "t" wherever that stands.
        const auto* own = &r.trees.back();
        for (const auto& t : r.trees) {
            if (t.name == "t")
                own = &t;
        }
        EXPECT_EQ(own->root->to_string(), c.tree) << c.label;
    }
}

// Both define and block yield a separate tree, but they differ in what stays behind: define leaves
// nothing, block leaves a call to the template it defined.
TEST(TemplateParse, DefinitionsAreTreesOfTheirOwn) {
    auto r = parse("index.html", "{{define \"a\"}}A{{.}}{{end}}top{{block \"b\" .}}B{{end}}");
    ASSERT_FALSE(r.err) << r.err.message();
    std::vector<std::string> names;
    for (const auto& t : r.trees)
        names.push_back(t.name + "=" + t.root->to_string());
    // Vector equality makes the order part of the check: definitions come first in the order of
    // the text, and the file's own tree comes last.
    EXPECT_EQ(names, (std::vector<std::string>{"a=A{{.}}", "b=B", "index.html=top{{template \"b\" .}}"}));
}

// A body of nothing but white space counts as empty and never clashes with another definition of
// the same name. Here "a" is blank, then "full", then a newline: the full one replaces the blank
// before it and is not overwritten by the blank after it. Two full bodies are an error, as the
// "defined twice" row shows.
TEST(TemplateParse, EmptyDefinitionGivesWayToFullOne) {
    auto r = parse("t", "{{define \"a\"}} {{end}}{{define \"a\"}}full{{end}}{{define \"a\"}}\n{{end}}");
    ASSERT_FALSE(r.err) << r.err.message();
    // The three definitions of "a" have become one tree. This must hold before trees[0] is read.
    ASSERT_EQ(r.trees.size(), 2u);
    EXPECT_EQ(r.trees[0].name, "a");
    EXPECT_EQ(r.trees[0].root->to_string(), "full");
}

// Outside its define the file holds just a newline, so its own tree is empty and gives way to the
// definition of the same name, leaving one tree. With real text outside, as in the row "file
// defines itself too", the same shape is an error.
TEST(TemplateParse, FileWithOnlyADefinitionOfItself) {
    auto r = parse("index.html", "{{define \"index.html\"}}page{{end}}\n");
    ASSERT_FALSE(r.err) << r.err.message();
    ASSERT_EQ(r.trees.size(), 1u);
    EXPECT_EQ(r.trees[0].root->to_string(), "page");
}

// One template that has to fail. The error is the complete message, prefix and line number
// included, so any change of wording in the parser has to be repeated here.
struct ErrorCase {
    const char* label;
    const char* text;
    const char* error;
};

const ErrorCase error_cases[] = {
    {"unclosed action", "line one\n{{.A", "template: index.html:2: unclosed action"},
    {"unclosed action at end", "{{", "template: index.html:1: unclosed action"},
    {"unclosed comment", "{{/* x", "template: index.html:1: unclosed comment"},
    {"comment without delimiter", "{{/* x */ .A}}",
     "template: index.html:1: comment ends before closing delimiter"},
    {"unknown function", "\n\n{{foo .A}}", "template: index.html:3: function \"foo\" not defined"},
    {"unexpected end", "a{{end}}", "template: index.html:1: unexpected {{end}}"},
    {"unexpected else", "{{else}}", "template: index.html:1: unexpected {{else}}"},
    {"unterminated if", "{{if .A}}x", "template: index.html:1: unexpected EOF"},
    {"missing value", "{{if}}x{{end}}", "template: index.html:1: missing value for if"},
    {"empty action", "{{}}", "template: index.html:1: missing value for command"},
    {"undefined variable", "{{$x}}", "template: index.html:1: undefined variable \"$x\""},
    {"variable out of scope", "{{with $x := 1}}{{end}}{{$x}}",
     "template: index.html:1: undefined variable \"$x\""},
    {"assign before declare", "{{$x = 1}}", "template: index.html:1: undefined variable \"$x\""},
    {"defined twice", "{{define \"a\"}}1{{end}}\n{{define \"a\"}}2{{end}}",
     "template: index.html:2: multiple definition of template \"a\""},
    {"file defines itself too", "top{{define \"index.html\"}}x{{end}}",
     "template: index.html:1: multiple definition of template \"index.html\""},
    {"break outside range", "{{break}}", "template: index.html:1: {{break}} outside {{range}}"},
    {"continue in else of range", "{{range .}}{{else}}{{continue}}{{end}}",
     "template: index.html:1: {{continue}} outside {{range}}"},
    {"unterminated string", "{{\"abc}}", "template: index.html:1: unterminated quoted string"},
    {"unterminated raw string", "{{`abc}}", "template: index.html:1: unterminated raw quoted string"},
    {"bad escape in string", "{{\"\\q\"}}", "template: index.html:1: invalid quoted string \"\\q\""},
    {"bad number", "{{3x}}", "template: index.html:1: bad number syntax: \"3x\""},
    {"integer overflow", "{{99999999999999999999}}",
     "template: index.html:1: integer overflow: \"99999999999999999999\""},
    {"unexpected character", "{{.A ; .B}}",
     "template: index.html:1: unrecognized character in action: U+003B ';'"},
    {"colon without equals", "{{$x := 1}}{{$x : 1}}", "template: index.html:1: expected :="},
    {"unclosed paren", "{{(.A}}", "template: index.html:1: unclosed left paren"},
    {"unexpected right paren", "{{.A)}}", "template: index.html:1: unexpected right paren"},
    {"field after literal", "{{\"x\".A}}", "template: index.html:1: unexpected . after term \"\\\"x\\\"\""},
    {"literal in later stage", "{{.A | 3}}",
     "template: index.html:1: non executable command in pipeline stage 2"},
    {"define not closed", "{{define \"a\"}}x", "template: index.html:1: unexpected EOF"},
    {"define with else", "{{define \"a\"}}x{{else}}y{{end}}",
     "template: index.html:1: unexpected {{else}} in define clause"},
    {"template without name", "{{template .A}}",
     "template: index.html:1: unexpected \".A\" in template clause"},
    {"too many declarations", "{{$a, $b := 1}}", "template: index.html:1: too many declarations in command"},
    {"else after else", "{{if 1}}a{{else}}b{{else}}c{{end}}",
     "template: index.html:1: expected end; found {{else}}"},
    {"bad character after field", "{{.A#}}", "template: index.html:1: bad character U+0023 '#'"},
};

TEST(TemplateParse, Errors) {
    for (const auto& c : error_cases) {
        auto r = parse("index.html", c.text);
        // Without an error there is no message worth comparing, so this check ends the test, while
        // the two below let the remaining rows run.
        ASSERT_TRUE(r.err) << c.label;
        EXPECT_EQ(r.err.message(), c.error) << c.label;
        // A failure hands back no partial result, even where good text came before the fault, as
        // in "a{{end}}".
        EXPECT_TRUE(r.trees.empty()) << c.label;
    }
}

// Deeply nested input must meet a depth limit before recursion can exhaust the stack. The tests
// fix that the limit is below 500 for both kinds of nesting, not its exact value.
TEST(TemplateParse, NestingTooDeepIsAnErrorNotACrash) {
    std::string text;
    // None of these ifs is closed, so with a limit above 500 the parser would report an unexpected
    // EOF and the search for the message below would fail.
    for (int i = 0; i < 500; ++i)
        text += "{{if 1}}";
    auto r = parse("t", text);
    ASSERT_TRUE(r.err);
    EXPECT_NE(r.err.message().find("nesting is deeper than"), std::string::npos) << r.err.message();
    // These parentheses are balanced around a valid number, so depth is the one thing wrong with
    // this text.
    std::string parens = "{{" + std::string(500, '(') + "1" + std::string(500, ')') + "}}";
    r = parse("t", parens);
    ASSERT_TRUE(r.err);
    EXPECT_NE(r.err.message().find("nesting is deeper than"), std::string::npos) << r.err.message();
}

// With <% and %> as delimiters, {{.A}} is ordinary text. The debug form still writes actions with
// {{ and }}, so the expected string shows the text {{.A}} and the action .B in the same way.
TEST(TemplateParse, OtherDelimiters) {
    auto r = web::tmpl::parse("t", "{{.A}} <%.B%>", "<%", "%>");
    ASSERT_FALSE(r.err) << r.err.message();
    EXPECT_EQ(r.trees[0].root->to_string(), "{{.A}} {{.B}}");
}

TEST(TemplateParse, NumbersAndStrings) {
    // Checks that the number forms and escapes are accepted; the resulting values are not compared
    // here.
    auto r = parse("t", "{{print 0b101 0o17 017 1_000 .5 \"\\x41\\u00e9\\101\\n\" `a\\n`}}");
    ASSERT_FALSE(r.err) << r.err.message();
    std::string s;
    ASSERT_TRUE(web::tmpl::unquote("\"\\x41\\u00e9\\101\\t\\\"\"", s));
    // The literal is split because a hex escape takes in all hex digits that follow: "\xA9A" would
    // be read as one escape that does not fit a char.
    EXPECT_EQ(s, "A\xC3\xA9"
                 "A\t\"");
    // In a raw string the carriage return is dropped, while a backslash followed by n stays two
    // characters.
    ASSERT_TRUE(web::tmpl::unquote("`raw\r\n\\n`", s));
    EXPECT_EQ(s, "raw\n\\n");
    // D800 is half of a surrogate pair and no character by itself.
    EXPECT_FALSE(web::tmpl::unquote("\"\\ud800\"", s));
    // Octal 400 is 256, one more than a byte can hold.
    EXPECT_FALSE(web::tmpl::unquote("\"\\400\"", s));
}

TEST(TemplateLex, LinesOfTokens) {
    auto r = web::tmpl::lex("a\nb{{.X}}\n{{\n.Y}}", "{{", "}}");
    std::vector<std::pair<std::string, int>> got;
    for (const auto& t : r.tokens) {
        // Text and delimiter tokens are passed over, so the check does not depend on how the lexer
        // divides them.
        if (t.type == web::tmpl::TokenType::field)
            got.emplace_back(std::string(t.value), t.line);
    }
    EXPECT_EQ(got, (std::vector<std::pair<std::string, int>>{{".X", 2}, {".Y", 4}}));
}

} // namespace
