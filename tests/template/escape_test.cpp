// Contextual escaping: which escapers each action gets in its context (apart from what the escapers
// do), what the escapers do to values, the escaped output of whole templates, the templates that
// must fail escaping, and the outcome kept in the set.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "support/fixture.h"
#include "support/string_sink.h"
#include "web/template/escapers.h"
#include "web/template/template.h"
#include "web/template/transition.h"
#include "web/template/value.h"

namespace {

using testing_support::StringSink;
using web::Error;
using web::tmpl::Escaper;
using web::tmpl::Set;
using web::tmpl::Value;
using web::tmpl::ValueList;
using web::tmpl::ValueMap;

// Parses templates, executes them and compares three things: the output, the error message and the
// tree text that the set gives back. The escapers become visible in the tree once the first
// execution has put them there, so escape_and_run reads the tree after it has executed, and the
// tables of contexts, outputs and failures are checked through it. The escapers are also called
// directly with apply_escaper, away from any template. The tests that look at state kept between
// executions hold on to one Set and call it several times, because escape_and_run makes a new one
// per call.
struct Outcome {
    std::string out;
    std::string err;
    std::string tree;
};

// Uses a new Set per call, since a failed escaping sticks to its set and would spoil the next
// case. An empty err means that both parsing and execution succeeded. On a failed execution, out
// still holds whatever reached the sink before the error.
Outcome escape_and_run(const std::string& text, const Value& data) {
    Set set;
    // The "parse: " prefix tells a parse error from an execution error, so an expected message
    // without it also proves that the text did parse. The tree stays empty here because nothing
    // was executed.
    if (Error e = set.parse("t", text))
        return {"", "parse: " + e.message(), ""};
    StringSink sink;
    Error e = set.execute(sink, "t", data);
    // The tree must be read after execute: before the first execution it shows the text as parsed,
    // without escapers.
    return {sink.out, e ? e.message() : "", set.tree_string("t")};
}

// ---- the choice of escapers, by context ----

struct ChoiceCase {
    const char* context; // the context of the action, as a reader would name it
    const char* text;
    // The whole template as printed after escaping. Escapers are pipeline stages, so they apply
    // from left to right: in {{. | @url_filter | @html}} the filter sees the raw value and @html
    // sees the filter's result.
    const char* escaped_tree;
};

// In a URL the literal text before the action decides. With nothing before it the scheme is still
// open, so @url_filter comes first; after "/x/" @url_normalizer is enough; after "?" or "#"
// @url_escaper is used. The escaper for the surrounding attribute comes last, @html when quoted
// and @attr_unquoted when not. In the division case the first action counts as a JS value, so the
// slash after it divides and the second action gets @js_value, not @js_regexp. Both branches of
// the if case end in the URL's path, so the action after them has one clear context.
const ChoiceCase choice_cases[] = {
    {"HTML text", "<p>{{.}}</p>", "<p>{{. | @html}}</p>"},
    {"RCDATA of title", "<title>{{.}}</title>", "<title>{{. | @html}}</title>"},
    {"RCDATA of textarea", "<textarea>{{.}}</textarea>", "<textarea>{{. | @html}}</textarea>"},
    {"quoted attribute", "<p title=\"{{.}}\">", "<p title=\"{{. | @html}}\">"},
    {"single-quoted attribute", "<p title='{{.}}'>", "<p title='{{. | @html}}'>"},
    {"unquoted attribute", "<p title={{.}}>", "<p title={{. | @attr_unquoted}}>"},
    {"unquoted attribute after text", "<p title=a{{.}}>", "<p title=a{{. | @attr_unquoted}}>"},
    {"URL start", "<a href=\"{{.}}\">", "<a href=\"{{. | @url_filter | @url_normalizer | @html}}\">"},
    {"URL path", "<a href=\"/x/{{.}}\">", "<a href=\"/x/{{. | @url_normalizer | @html}}\">"},
    {"URL query", "<a href=\"/x?q={{.}}\">", "<a href=\"/x?q={{. | @url_escaper | @html}}\">"},
    {"URL fragment", "<a href=\"/x#{{.}}\">", "<a href=\"/x#{{. | @url_escaper | @html}}\">"},
    {"unquoted URL", "<img src={{.}}>", "<img src={{. | @url_filter | @url_normalizer | @attr_unquoted}}>"},
    {"URL attribute by name", "<form action=\"{{.}}\">",
     "<form action=\"{{. | @url_filter | @url_normalizer | @html}}\">"},
    {"data- URL attribute", "<p data-src=\"{{.}}\">",
     "<p data-src=\"{{. | @url_filter | @url_normalizer | @html}}\">"},
    {"srcset", "<img srcset=\"{{.}}\">", "<img srcset=\"{{. | @srcset | @html}}\">"},
    {"JS in script", "<script>var x = {{.}};</script>", "<script>var x = {{. | @js_value}};</script>"},
    {"JS double-quoted string", "<script>var x = \"{{.}}\";</script>",
     "<script>var x = \"{{. | @js_string}}\";</script>"},
    {"JS single-quoted string", "<script>var x = '{{.}}';</script>",
     "<script>var x = '{{. | @js_string}}';</script>"},
    {"JS regular expression", "<script>var re = /{{.}}/;</script>",
     "<script>var re = /{{. | @js_regexp}}/;</script>"},
    {"JS division after a value", "<script>var x = {{.}} / {{.}};</script>",
     "<script>var x = {{. | @js_value}} / {{. | @js_value}};</script>"},
    {"JS in an event attribute", "<button onclick=\"f({{.}})\">",
     "<button onclick=\"f({{. | @js_value | @html}})\">"},
    {"JS string in an event attribute, entities decoded", "<button onclick=\"f(&quot;{{.}}&quot;)\">",
     "<button onclick=\"f(&quot;{{. | @js_string | @html}}&quot;)\">"},
    {"JS type of script", "<script type=\"text/javascript\">{{.}}</script>",
     "<script type=\"text/javascript\">{{. | @js_value}}</script>"},
    {"script of another type is HTML", "<script type=\"text/template\"><b>{{.}}</b></script>",
     "<script type=\"text/template\"><b>{{. | @html}}</b></script>"},
    {"CSS in style", "<style>p { color: {{.}} }</style>", "<style>p { color: {{. | @css_value}} }</style>"},
    {"CSS string", "<style>p { font-family: \"{{.}}\" }</style>",
     "<style>p { font-family: \"{{. | @url_filter | @css_string}}\" }</style>"},
    {"CSS url()", "<style>p { background: url({{.}}) }</style>",
     "<style>p { background: url({{. | @url_filter | @url_normalizer}}) }</style>"},
    {"CSS quoted url()", "<style>p { background: url('/i/{{.}}') }</style>",
     "<style>p { background: url('/i/{{. | @url_normalizer}}') }</style>"},
    {"CSS in a style attribute", "<p style=\"color: {{.}}\">",
     "<p style=\"color: {{. | @css_value | @html}}\">"},
    {"HTML comment dropped", "a<!-- {{.}} -->b", "a{{. | @comment}}b"},
    {"JS comments dropped", "<script>/* {{.}} */ x = 1; // {{.}}\n</script>",
     "<script> {{. | @comment}}  x = 1; {{. | @comment}}\n</script>"},
    {"text after the end of script", "<script>x = 1</script><p>{{.}}</p>",
     "<script>x = 1</script><p>{{. | @html}}</p>"},
    {"end tag inside a JS string ends the script", "<script>x = \"</script><p>{{.}}</p>",
     "<script>x = \"</script><p>{{. | @html}}</p>"},
    {"declaration prints nothing", "<script>{{$x := .}}</script>", "<script>{{$x := .}}</script>"},
    {"if branches in the same context", "<a href=\"{{if .}}/a{{else}}/b{{end}}/{{.}}\">",
     "<a href=\"{{if .}}/a{{else}}/b{{end}}/{{. | @url_normalizer | @html}}\">"},
    {"branch that starts an unquoted value", "<p title={{if .}}{{.}}{{end}}>",
     "<p title={{if .}}{{. | @attr_unquoted}}{{end}}>"},
    {"range body in the same context", "<ul>{{range .}}<li>{{.}}</li>{{end}}</ul>",
     "<ul>{{range .}}<li>{{. | @html}}</li>{{end}}</ul>"},
    {"stray less-than written as an entity", "a < b {{.}}", "a &lt; b {{. | @html}}"},
    {"doctype kept", "<!DOCTYPE html><p>{{.}}", "<!DOCTYPE html><p>{{. | @html}}"},
};

TEST(TemplateEscapeChoice, EscapersPerContext) {
    for (const auto& c : choice_cases) {
        // An action left without escapers shows that escaping failed.
        Outcome r = escape_and_run(c.text, Value("v"));
        // The error is printed as a hint but not asserted, because a case may escape well and
        // still fail to run: the range case gets the text "v", over which range cannot go.
        EXPECT_EQ(r.tree, c.escaped_tree) << c.context << ": " << r.err;
    }
}

// Calls "v" from two places in HTML text and from one at the start of a quoted URL. One body
// cannot carry the escapers of both contexts, so the call in the URL must lead to a separate copy.
TEST(TemplateEscapeChoice, CalledTemplateGetsACopyPerContext) {
    Set set;
    ASSERT_FALSE(set.parse("t", "{{define \"v\"}}{{.}}{{end}}<p>{{template \"v\" .}}</p>"
                                "<a href=\"{{template \"v\" .}}\">{{template \"v\" .}}</a>"));
    StringSink sink;
    ASSERT_FALSE(set.execute(sink, "t", Value("javascript:x")));
    // The same value passes unchanged as text, where it is harmless, and is replaced in the href,
    // where @url_filter refuses its scheme.
    EXPECT_EQ(sink.out, "<p>javascript:x</p><a href=\"#ZgotmplZ\">javascript:x</a>");
    // Just the call inside href is renamed, to a name that carries the context. Both calls in text
    // keep the name "v".
    EXPECT_EQ(set.tree_string("t"),
              "<p>{{template \"v\" .}}</p><a href=\"{{template \"v$ctx_url_dq_attrurl\" .}}\">"
              "{{template \"v\" .}}</a>");
    // The original body serves the text context, so it holds @html and none of the URL escapers.
    EXPECT_EQ(set.tree_string("v"), "{{. | @html}}");
    // The copies are the engine's own: the set's names do not change.
    EXPECT_EQ(set.names(), (std::vector<std::string>{"", "t", "v"}));
}

// "list" calls itself, so escaping meets a call to a template whose body it is still working
// through. It has to settle the context after that call without following the recursion for ever.
TEST(TemplateEscapeChoice, RecursiveTemplate) {
    Set set;
    ASSERT_FALSE(set.parse("t",
                           "{{define \"list\"}}<ul>{{range .}}<li>{{if .}}{{template \"list\" .}}{{end}}</li>"
                           "{{end}}</ul>{{end}}{{template \"list\" .}}"));
    StringSink sink;
    // One list inside another, with a text as the innermost element. The outer call prints
    // <ul><li>, the call for the inner list prints the same again, and the call for the text
    // prints <ul> before its range fails.
    Value data(ValueList{Value(ValueList{Value("<x>")})});
    Error e = set.execute(sink, "t", data);
    // The inner list holds a text, over which range cannot go; what matters is that escaping held.
    EXPECT_EQ(sink.out, "<ul><li><ul><li><ul>");
    // Searches for a part of the message, which names the value as it is: "<x>" is not escaped in
    // errors.
    EXPECT_NE(e.message().find("range can't iterate over <x>"), std::string::npos) << e.message();
}

// ---- the escapers themselves ----

struct EscaperCase {
    Escaper escaper;
    // A Value and not a string, because the kind matters: js_value writes the number 42 bare
    // between spaces but puts a text in quotes.
    Value input;
    const char* out;
};

// Calls the escapers without a template, so a failure here points at an escaper and not at the
// choice made for a context.
TEST(TemplateEscapers, Values) {
    // The first input gives its length, 16, to keep the NUL at its end, which comes out as U+FFFD.
    // Numbers from js_value have spaces around them, so -1.5 after a minus sign cannot turn into
    // "--1.5". An empty js_regexp gives "(?:)", since "//" would begin a comment. url_normalizer
    // keeps the valid "%41" and turns "%zz" into "%25zz", while url_escaper encodes the percent
    // sign of "%41" too. In css_string the space after \22 ends the escape; without it the
    // following b would be read as another hex digit.
    const EscaperCase cases[] = {
        {Escaper::html, Value(std::string("<a href='x'>&\"+\0", 16)),
         "&lt;a href=&#39;x&#39;&gt;&amp;&#34;&#43;\xEF\xBF\xBD"},
        {Escaper::html, Value(), ""},
        {Escaper::html, Value(12), "12"},
        {Escaper::attr_unquoted, Value("a b=c`d\te"), "a&#32;b&#61;c&#96;d&#9;e"},
        {Escaper::comment, Value("anything"), ""},
        {Escaper::url_filter, Value("javascript:alert(1)"), "#ZgotmplZ"},
        {Escaper::url_filter, Value(" JavaScript:x"), "#ZgotmplZ"},
        {Escaper::url_filter, Value("HTTPS://example.com/"), "HTTPS://example.com/"},
        {Escaper::url_filter, Value("mailto:a@b"), "mailto:a@b"},
        {Escaper::url_filter, Value("/path:with-colon"), "/path:with-colon"},
        {Escaper::url_filter, Value("data:text/html,x"), "#ZgotmplZ"},
        {Escaper::url_normalizer, Value("/a b/%41%zz?q=é&r=(')"), "/a%20b/%41%25zz?q=%C3%A9&r=%28%27%29"},
        {Escaper::url_escaper, Value("a b&c=d/é%41"), "a%20b%26c%3Dd%2F%C3%A9%2541"},
        {Escaper::srcset, Value("/a.png 1x, javascript:x 2x, /b c.png"), "/a.png 1x, #ZgotmplZ, /b c.png"},
        {Escaper::js_value, Value("</script>\u2028"), "\"\\u003c/script\\u003e\\u2028\""},
        {Escaper::js_value, Value(42), " 42 "},
        {Escaper::js_value, Value(-1.5), " -1.5 "},
        {Escaper::js_value, Value(true), " true "},
        {Escaper::js_value, Value(), " null "},
        {Escaper::js_value, Value(ValueList{Value(1), Value("a")}), "[1,\"a\"]"},
        {Escaper::js_value, Value(ValueMap{{"k", Value(1)}}), "{\"k\":1}"},
        {Escaper::js_string, Value("a'b\"c\\d</e>\n&="),
         "a\\u0027b\\u0022c\\\\d\\u003c\\/e\\u003e\\n\\u0026\\u003d"},
        {Escaper::js_string, Value("\xFF"), "\\ufffd"},
        {Escaper::js_regexp, Value("a.b*c/"), "a\\.b\\*c\\/"},
        {Escaper::js_regexp, Value(""), "(?:)"},
        {Escaper::css_value, Value("red"), "red"},
        {Escaper::css_value, Value("#fff 1px solid"), "#fff 1px solid"},
        {Escaper::css_value, Value("expression(alert(1))"), "ZgotmplZ"},
        {Escaper::css_value, Value("e\\78pression"), "ZgotmplZ"},
        {Escaper::css_value, Value("red;background:x"), "ZgotmplZ"},
        {Escaper::css_value, Value("<!--"), "ZgotmplZ"},
        {Escaper::css_value, Value("-moz-binding"), "ZgotmplZ"},
        {Escaper::css_string, Value("a\"b'c</style>"), "a\\22 b\\27 c\\3c\\2fstyle\\3e "},
        {Escaper::css_string, Value("\\x"), "\\\\x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(web::tmpl::apply_escaper(c.escaper, c.input), c.out) << web::tmpl::escaper_name(c.escaper);
    }
}

TEST(TemplateEscapers, EntityDecoding) {
    // Covers named, decimal and hexadecimal entities. Decoding is a single pass: "&amp;amp;"
    // becomes "&amp;" and is not decoded again to "&". An unknown name and a lone "&" stay as they
    // are.
    EXPECT_EQ(web::tmpl::decode_entities("&quot;a&#39;&#x3C;&lt;&amp;amp;&unknown;&"),
              "\"a'<<&amp;&unknown;&");
}

// ---- whole templates ----

struct OutputCase {
    const char* label;
    const char* text;
    const char* out;
};

TEST(TemplateEscape, Outputs) {
    // X mixes tags, both kinds of quote and an ampersand, so one value shows what a context must
    // change. The key Missing, used below, is left out of the map and prints as nothing.
    ValueMap m{
        {"X", Value("<b>\"O'Reilly\" & co</b>")},
        {"U", Value("javascript:alert(1)")},
        {"Q", Value("a b&c")},
        {"N", Value(7)},
        {"L", Value(ValueList{Value("a"), Value("<b>")})},
        {"Empty", Value("")},
    };
    Value data(std::move(m));
    const OutputCase cases[] = {
        {"text", "<p>{{.X}}</p>", "<p>&lt;b&gt;&#34;O&#39;Reilly&#34; &amp; co&lt;/b&gt;</p>"},
        {"attribute", "<p title=\"{{.X}}\">",
         "<p title=\"&lt;b&gt;&#34;O&#39;Reilly&#34; &amp; co&lt;/b&gt;\">"},
        {"unquoted attribute", "<p title={{.Q}}>", "<p title=a&#32;b&amp;c>"},
        {"unsafe scheme replaced", "<a href=\"{{.U}}\">x</a>", "<a href=\"#ZgotmplZ\">x</a>"},
        {"query", "<a href=\"/s?q={{.Q}}\">", "<a href=\"/s?q=a%20b%26c\">"},
        {"script", "<script>var x = {{.X}}, n = {{.N}};</script>",
         "<script>var x = \"\\u003cb\\u003e\\\"O'Reilly\\\" \\u0026 co\\u003c/b\\u003e\", n =  7 ;</script>"},
        {"script string", "<script>var x = '{{.X}}';</script>",
         "<script>var x = '\\u003cb\\u003e\\u0022O\\u0027Reilly\\u0022 \\u0026 "
         "co\\u003c\\/b\\u003e';</script>"},
        {"event attribute", "<a onclick=\"go({{.Q}})\">", "<a onclick=\"go(&#34;a b\\u0026c&#34;)\">"},
        {"style", "<p style=\"color: {{.X}}\">", "<p style=\"color: ZgotmplZ\">"},
        {"comment removed", "a<!-- secret {{.X}} -->b", "ab"},
        {"range", "{{range .L}}<i>{{.}}</i>{{end}}", "<i>a</i><i>&lt;b&gt;</i>"},
        {"nothing prints as empty", "[{{.Missing}}]", "[]"},
        {"empty unquoted attribute", "<p title={{.Empty}}>", "<p title=>"},
    };
    for (const auto& c : cases) {
        Outcome r = escape_and_run(c.text, data);
        // Checked next to the output so that a failing case also reports why it stopped.
        EXPECT_EQ(r.err, "") << c.label;
        EXPECT_EQ(r.out, c.out) << c.label;
    }
}

struct FailCase {
    const char* label;
    const char* text;
    // The complete message, compared for equality. The errors for ending inside a tag, script or
    // comment carry no line number; the others give the template's name and line.
    const char* err;
};

// A branch is refused when its ways out leave different contexts. In the ambiguous URL one branch
// ends in the query and the other in the path, so the action would need two different escapers. In
// the slash case "/" after x divides, but after "(" it starts a regular expression. The range body
// `<p title="` ends in attr_dq the first time; run again from there, its quote closes the value
// and it ends in tag, hence the two contexts in that message.
const FailCase fail_cases[] = {
    {"ends inside a tag", "<p class=\"a", "template: t: ends in a non-text context: attr_dq"},
    {"ends inside a script", "<script>var x = 1;", "template: t: ends in a non-text context: js_script"},
    {"ends inside a comment", "a<!-- b", "template: t: ends in a non-text context: html_comment"},
    {"action in an element name", "<{{.}}>",
     "template: t:1: {{.}} appears in an element name, where no escaping is safe"},
    {"action in an attribute name", "<p {{.}}=\"x\">",
     "template: t:1: {{.}} appears in an attribute name, where no escaping is safe"},
    {"action right after an attribute name", "<p title{{.}}>",
     "template: t:1: {{.}} appears in an attribute name, where no escaping is safe"},
    {"branches end differently", "{{if .}}<p class=\"{{end}}\">",
     "template: t:1: {{if}} branches end in different contexts: attr_dq, text"},
    {"ambiguous URL part", "<a href=\"{{if .}}/a?{{else}}/b{{end}}{{.}}\">",
     "template: t:1: {{.}} appears in an ambiguous context within a URL"},
    {"range body changes context", "{{range .}}<p title=\"{{end}}\">",
     "template: t:1: on range loop re-entry: {{range}} branches end in different contexts: attr_dq, tag"},
    {"unfinished escape in a JS string", "<script>x = \"\\{{.}}\";</script>",
     "template: t:1: unfinished escape sequence in JS string: \"\\\\\""},
    {"unfinished JS regexp charset", "<script>x = /[{{.}}]/;</script>",
     "template: t:1: unfinished JS regexp charset: \"[\""},
    {"JS template literal", "<script>x = `{{.}}`;</script>",
     "template: t:1: {{.}} appears in a JS template literal"},
    {"slash after an ambiguous branch", "<script>{{if .}}x{{else}}({{end}}/a/</script>",
     "template: t:1: '/' could start a division or a regular expression: \"/a/\""},
    {"quote in an unquoted attribute value", "<p title=a\"b>",
     "template: t:1: \"\\\"\" in unquoted attribute value: \"a\\\"b\""},
    {"quote in an attribute name", "<p a\"b=1>", "template: t:1: \"\\\"\" in attribute name: \"a\\\"b=1>\""},
    {"unknown template", "{{template \"nope\"}}", "template: t:1: no such template \"nope\""},
    {"tag opener split by an action", "<{{if .}}{{end}}p>",
     "template: t:1: a tag's \"<\" and its name are split by an action: \"p>\""},
    {"break out of a changed context", "{{range .}}<p title=\"{{break}}{{end}}",
     "template: t:1: at range loop break: {{range}} branches end in different contexts: attr_dq, tag"},
};

TEST(TemplateEscape, Failures) {
    for (const auto& c : fail_cases) {
        Outcome r = escape_and_run(c.text, Value("v"));
        EXPECT_EQ(r.err, c.err) << c.label;
        // Nothing may be written when escaping fails, not even leading text: "a<!-- b" begins with
        // a plain "a", yet the output is empty. This holds because escaping is over before the
        // first write.
        EXPECT_EQ(r.out, "") << c.label;
    }
}

// Escaping has one outcome per set, so an error in one template also blocks its neighbours that
// have nothing wrong with them.
TEST(TemplateEscape, FailureIsKeptForTheWholeSet) {
    Set set;
    ASSERT_FALSE(set.parse("bad", "<p {{.}}>"));
    ASSERT_FALSE(set.parse("good", "<p>{{.}}</p>"));
    StringSink sink;
    // This first execution fixes the error that the later calls are compared with.
    Error first = set.execute(sink, "bad", Value("x"));
    ASSERT_TRUE(first);
    // Later executions fail at once with the same error, also for a template that would escape.
    EXPECT_EQ(set.execute(sink, "bad", Value("x")).message(), first.message());
    EXPECT_EQ(set.execute(sink, "good", Value("x")).message(), first.message());
    // The three executions share this sink, so one check shows that none of them wrote anything.
    EXPECT_EQ(sink.out, "");
    // "good" still has no @html: the set failed before this template was rewritten, and the later
    // execution did not try again.
    EXPECT_EQ(set.tree_string("good"), "<p>{{.}}</p>");
}

// Compares the tree before, between and after two executions of one set.
TEST(TemplateEscape, HappensOnceAtTheFirstExecution) {
    Set set;
    ASSERT_FALSE(set.parse("t", "a<!-- c -->{{.}}"));
    // Parsing alone keeps the HTML comment and adds no escapers.
    EXPECT_EQ(set.tree_string("t"), "a<!-- c -->{{.}}");
    StringSink s1, s2;
    ASSERT_FALSE(set.execute(s1, "t", Value("<")));
    std::string after = set.tree_string("t");
    EXPECT_EQ(after, "a{{. | @html}}");
    ASSERT_FALSE(set.execute(s2, "t", Value("<")));
    // A second round of escaping would append another @html, and "<" would then come out as
    // "&amp;lt;" instead of "&lt;".
    EXPECT_EQ(set.tree_string("t"), after);
    EXPECT_EQ(s1.out, "a&lt;");
    EXPECT_EQ(s2.out, "a&lt;");
}

// The editor's real page has no actions; escaping must leave every byte of it as it is.
TEST(TemplateEscape, EditorPageComesThroughUnchanged) {
    const std::string page = testing_support::source_file("site/index.html");
    // Without this check an empty page would equal the empty output and the test would pass
    // without testing anything.
    ASSERT_FALSE(page.empty());
    Set set;
    ASSERT_FALSE(set.parse("index.html", page));
    StringSink sink;
    Error e = set.execute(sink, "index.html", Value(ValueMap{}));
    EXPECT_FALSE(e) << e.message();
    // Escaping drops HTML comments and rewrites a stray "<" as an entity, so an edit that brings
    // either into the page makes this comparison fail.
    EXPECT_EQ(sink.out, page);
}

} // namespace
