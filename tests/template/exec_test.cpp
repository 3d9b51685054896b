// Execution of templates: the language's actions and built-in functions over data, the errors of
// execution, and output that goes to the sink piece by piece.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "support/string_sink.h"
#include "web/template/format.h"
#include "web/template/template.h"
#include "web/template/value.h"

namespace {

using testing_support::StringSink;
using web::Error;
using web::tmpl::Set;
using web::tmpl::Value;
using web::tmpl::ValueList;
using web::tmpl::ValueMap;

// Drives the template language from text to output, with this map as the usual data. The function
// run parses one text into a new Set, executes it and returns the output and the error, which the
// tables of good and failing cases compare. Output passes through contextual escaping as well, so
// expected texts contain entities such as &#43; for a plus sign. Number and text formatting is
// tested directly through format_printf. The later tests keep a Set of their own to look at
// nesting limits, failing writes, parallel use and data converted from a DataMap.
Value sample_data() {
    ValueMap inner{{"Name", Value("in")}};
    ValueMap m{
        {"S", Value("text")},
        {"Empty", Value("")},
        {"N", Value(3)},
        {"F", Value(2.5)},
        {"T", Value(true)},
        {"L", Value(ValueList{Value("a"), Value("b"), Value("c")})},
        {"M", Value(ValueMap{{"k2", Value(2)}, {"k1", Value(1)}})},
        {"Inner", Value(std::move(inner))},
    };
    return Value(std::move(m));
}

struct Outcome {
    std::string out;
    std::string err;
};

// Parse errors and execution errors both come back in err, with nothing to tell them apart. After
// a failed execution, out holds the part written before the error.
Outcome run(const std::string& text, const Value& data = sample_data()) {
    Set set;
    if (Error e = set.parse("t", text))
        return {"", e.message()};
    StringSink sink;
    Error e = set.execute(sink, "t", data);
    return {sink.out, e ? e.message() : ""};
}

struct Case {
    const char* label;
    const char* text;
    const char* out;
};

// Several rows rest on a detail. "and 0 (index .L 10)" would fail if the index were evaluated, as
// L has three elements. print puts a space between two operands only when neither is a text, hence
// "1 2ab3". "index .S 0" gives the byte 116, the letter t. The result of the html function is
// escaped again for its context, so "<" becomes "&lt;" and then "&amp;lt;". In the pipeline row
// the 3 arrives as the last argument, after the 7.
const Case cases[] = {
    {"field", "{{.S}}", "text"},
    {"missing key prints nothing", "[{{.Nope}}]", "[]"},
    {"field of missing key", "[{{.Nope.Deeper}}]", "[]"},
    {"nested field", "{{.Inner.Name}}", "in"},
    {"if true", "{{if .T}}yes{{end}}", "yes"},
    {"if empty text", "{{if .Empty}}yes{{else}}no{{end}}", "no"},
    {"else if", "{{if .Empty}}1{{else if .N}}2{{else}}3{{end}}", "2"},
    {"with sets dot", "{{with .Inner}}{{.Name}}{{end}}", "in"},
    {"with else", "{{with .Nope}}x{{else}}none{{end}}", "none"},
    {"else with", "{{with .Nope}}x{{else with .S}}{{.}}{{end}}", "text"},
    {"range list", "{{range .L}}{{.}};{{end}}", "a;b;c;"},
    {"range index and element", "{{range $i, $e := .L}}{{$i}}={{$e}} {{end}}", "0=a 1=b 2=c "},
    {"range map in key order", "{{range $k, $v := .M}}{{$k}}:{{$v}} {{end}}", "k1:1 k2:2 "},
    {"range one variable is the element", "{{range $v := .M}}{{$v}}{{end}}", "12"},
    {"range empty else", "{{range .Nope}}x{{else}}empty{{end}}", "empty"},
    {"break", "{{range .L}}{{if eq . \"b\"}}{{break}}{{end}}{{.}}{{end}}", "a"},
    {"continue", "{{range .L}}{{if eq . \"b\"}}{{continue}}{{end}}{{.}}{{end}}", "ac"},
    {"variables", "{{$x := .S}}{{$x}}{{$x = \"new\"}}{{$x}}", "textnew"},
    {"dollar is the data", "{{with .Inner}}{{$.S}}{{end}}", "text"},
    {"variable scope inside range", "{{range .L}}{{$y := .}}{{$y}}{{end}}", "abc"},
    {"pipeline passes last argument", "{{.N | printf \"%d-%d\" 7}}", "7-3"},
    {"parentheses", "{{printf \"%d\" (len .L)}}", "3"},
    {"and or", "{{and 1 0 2}} {{or 0 \"\" \"x\"}} {{and 1 2}} {{or 0 0}}", "0 x 2 0"},
    {"and does not evaluate past the decision", "{{and 0 (index .L 10)}}", "0"},
    {"not", "{{not .T}} {{not 0}}", "false true"},
    {"len", "{{len .S}} {{len .L}} {{len .M}}", "4 3 2"},
    {"index", "{{index .L 1}} {{index .M \"k2\"}} {{index .S 0}} [{{index .M \"none\"}}]", "b 2 116 []"},
    {"slice", "{{slice .S 1 3}} {{slice .L 1}} {{slice .S}}", "ex [b c] text"},
    {"comparisons",
     "{{eq 1 1}} {{eq .S \"x\" \"text\"}} {{ne 1 2}} {{lt 1 2}} {{le 2 2}} {{gt \"b\" \"a\"}} {{ge 1 2}}",
     "true true true true true true false"},
    {"numbers compare by value", "{{eq 2 2.0}} {{lt .N .F}}", "true false"},
    {"eq nil", "{{eq .Nope nil}} {{eq .S nil}}", "true false"},
    {"print", "{{print 1 2 \"a\" \"b\" 3}}", "1 2ab3"},
    {"println", "{{println 1 \"a\"}}", "1 a\n"},
    {"default forms", "{{print .T .F .L .M}}", "true 2.5 [a b c] map[k1:1 k2:2]"},
    {"floats", "{{print 1e6 1.5e-7 100000.0 0.000123}}", "1e&#43;06 1.5e-07 100000 0.000123"},
    {"html function", "{{html \"<a&b>\"}}", "&amp;lt;a&amp;amp;b&amp;gt;"},
    {"urlquery function", "{{urlquery \"a b&c\"}}", "a&#43;b%26c"},
    {"js function", "{{js \"it's\"}}", "it\\u0027s"},
    {"block runs in place", "a{{block \"b\" .S}}[{{.}}]{{end}}c", "a[text]c"},
    {"template with data", "{{define \"x\"}}<b>{{.}}</b>{{end}}{{template \"x\" \"<\"}}", "<b>&lt;</b>"},
    {"template without data", "{{define \"x\"}}[{{.}}]{{end}}{{template \"x\"}}", "[]"},
    {"trim markers", "a  {{- \" b \" -}}  c", "a b c"},
    {"number constants", "{{print 0x10 0o10 010 0b10 1_000 -5 +5}}", "16 8 8 2 1000 -5 5"},
};

TEST(TemplateExec, Cases) {
    for (const auto& c : cases) {
        // Runs with the default data, so the cases can rely on the keys of sample_data; names such
        // as Nope are absent from it.
        Outcome r = run(c.text);
        EXPECT_EQ(r.err, "") << c.label;
        EXPECT_EQ(r.out, c.out) << c.label;
    }
}

// A mistake in the format or its arguments does not raise an error but shows in the text: %d with
// the text x gives "%!d(text=x)", and surplus arguments are listed after EXTRA. Precision on a
// text counts characters, not bytes: %.2s of "héllo" is "hé", although é takes two bytes.
TEST(TemplateExec, Printf) {
    struct F {
        const char* format;
        std::vector<Value> args;
        const char* out;
    } fs[] = {
        {"%d|%5d|%-5d|%05d|%+d|%x|%X|%#x|%o|%#o|%O|%b", {}, ""},
        {"%s|%10s|%-4s|%.2s|%q|%#q|%x",
         {Value("héllo"), Value("ab"), Value("ab"), Value("héllo"), Value("a\"\n"), Value("ok"), Value("hi")},
         "héllo|        ab|ab  |hé|\"a\\\"\\n\"|`ok`|6869"},
        {"%f|%.2f|%8.3f|%e|%g|%G|%v",
         {Value(3.14159), Value(3.14159), Value(3.14159), Value(1234.5678), Value(0.00001), Value(1e21),
          Value(2.0)},
         "3.141590|3.14|   3.142|1.234568e+03|1e-05|1E+21|2"},
        {"%t|%v|%c|%U|%q",
         {Value(true), Value(), Value(0x4E2D), Value(0x4E2D), Value(65)},
         "true|<nil>|中|U+4E2D|'A'"},
        {"%d %s", {Value("x"), Value(1)}, "%!d(text=x) %!s(int=1)"},
        {"%d", {}, "%!d(MISSING)"},
        {"%d", {Value(1), Value("extra"), Value(2)}, "1%!(EXTRA text=extra, int=2)"},
        {"100%%", {}, "100%"},
        {"%", {}, "%!(NOVERB)"},
        {"%d", {Value(ValueList{Value(1), Value(2)})}, "[1 2]"},
    };
    // One value for each of the twelve verbs in the first format, in the same order: five times
    // 42, three times 255, three times 8, and 5 for %b.
    std::vector<Value> ints = {Value(42),  Value(42),  Value(42), Value(42), Value(42), Value(255),
                               Value(255), Value(255), Value(8),  Value(8),  Value(8),  Value(5)};
    EXPECT_EQ(web::tmpl::format_printf(fs[0].format, ints),
              "42|   42|42   |00042|+42|ff|FF|0xff|10|010|0o10|101");
    // Starts at 1 because row 0 lists neither arguments nor output; it was compared above with
    // ints.
    for (size_t i = 1; i < std::size(fs); ++i) {
        EXPECT_EQ(web::tmpl::format_printf(fs[i].format, fs[i].args), fs[i].out) << fs[i].format;
    }
    // A negative number in hex is a minus sign and the digits of its absolute value, not its two's
    // complement.
    EXPECT_EQ(web::tmpl::format_printf("%d|%x", {Value(-7), Value(-255)}), "-7|-ff");
}

struct ErrCase {
    const char* label;
    const char* text;
    const char* out; // written before the error
    const char* err;
};

const ErrCase err_cases[] = {
    {"index out of range", "a{{index .L 5}}b", "a",
     "template: t:1: executing \"t\" at <index .L 5>: error calling index: index out of range: 5"},
    {"field of a text", "{{.S.X}}", "",
     "template: t:1: executing \"t\" at <.S.X>: can't evaluate field X in type text"},
    {"len of int", "\n{{len .N}}", "\n",
     "template: t:2: executing \"t\" at <len .N>: error calling len: len of type int"},
    {"range over int", "{{range .N}}{{end}}", "",
     "template: t:1: executing \"t\" at <{{range .N}}{{end}}>: range can't iterate over 3"},
    {"arguments to a field", "{{.S 1}}", "",
     "template: t:1: executing \"t\" at <.S>: S is not a method but has arguments"},
    {"argument to a constant", "{{.N | 1}}", "", "template: t:1: non executable command in pipeline stage 2"},
    {"comparison of kinds", "{{lt 1 \"a\"}}", "",
     "template: t:1: executing \"t\" at <lt 1 \"a\">: error calling lt: incompatible types for comparison"},
    {"call of nothing", "{{call .Nope}}", "",
     "template: t:1: executing \"t\" at <call .Nope>: error calling call: call of nil"},
    {"wrong arity", "{{not 1 2}}", "",
     "template: t:1: executing \"t\" at <not 1 2>: error calling not: wrong number of args for not: want 1 "
     "got 2"},
    {"recursion too deep", "{{define \"r\"}}{{template \"r\" .}}{{end}}{{template \"r\" .}}", "",
     "template: r:1: executing \"r\" at <{{template \"r\" .}}>: exceeded maximum template depth (100)"},
};

TEST(TemplateExec, Errors) {
    for (const auto& c : err_cases) {
        Outcome r = run(c.text);
        // Compared even though the run failed: the text ahead of the failing action must have
        // reached the sink, and the "b" after it must not.
        EXPECT_EQ(r.out, c.out) << c.label;
        EXPECT_EQ(r.err, c.err) << c.label;
    }
}

// Deep nesting spread over many templates ends in an error: escaping and execution stay within
// bounds that fit a connection thread's stack.
TEST(TemplateExec, NestingAcrossTemplatesIsBounded) {
    // Builds templates t0, t1 and so on, each printing an x and calling the next one from inside
    // its nested blocks. The last of them prints "end", and the text finally calls t0.
    auto chain = [](const char* control, int templates) {
        std::string text;
        for (int k = 0; k < templates; ++k) {
            std::string open, close;
            // Every round opens two blocks, the given control and a with, so one template nests 98
            // deep.
            for (int i = 0; i < 49; ++i) {
                open += std::string("{{") + control + " 1}}{{with 1}}";
                close += "{{end}}{{end}}";
            }
            text += "{{define \"t" + std::to_string(k) + "\"}}" + open + "x{{template \"t" +
                    std::to_string(k + 1) + "\" .}}" + close + "{{end}}";
        }
        return text + "{{define \"t" + std::to_string(templates) + "\"}}end{{end}}{{template \"t0\" .}}";
    };
    // 20 templates of 98 levels make 1960, well past 1000, while 20 calls stay far below the
    // separate limit of 100 calls.
    Outcome r = run(chain("if", 20));
    EXPECT_NE(r.err.find("templates and actions nest deeper than 1000"), std::string::npos) << r.err;
    // 5 times 98 is 490, which fits, so the chain runs through: an x from each of the five
    // templates and then "end".
    r = run(chain("if", 5));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "xxxxxend");
    Set set;
    // "r" calls itself from inside twelve blocks. 100 calls would need 1200 levels, so the limit
    // of 1000 on nesting is reached before the limit on calls. The text itself is shallow; the
    // depth arises while it runs.
    ASSERT_FALSE(set.parse(
        "t", "{{define \"r\"}}{{if 1}}{{with 1}}{{if 1}}{{with 1}}{{if 1}}{{with 1}}{{if 1}}{{with 1}}"
             "{{if 1}}{{with 1}}{{if 1}}{{with 1}}{{template \"r\" .}}{{end}}{{end}}{{end}}{{end}}"
             "{{end}}{{end}}{{end}}{{end}}{{end}}{{end}}{{end}}{{end}}{{end}}{{template \"r\" .}}"));
    StringSink sink;
    Error e = set.execute(sink, "t", Value());
    EXPECT_NE(e.message().find("exceeded maximum nesting of templates and actions (1000)"), std::string::npos)
        << e.message();
}

TEST(TemplateExec, UnknownTemplateNameIsNoEscapeFailure) {
    Set set;
    ASSERT_FALSE(set.parse("t", "ok"));
    StringSink sink;
    EXPECT_EQ(set.execute(sink, "other", Value()).message(), "template: \"other\" is undefined");
    // The set must still work after the unknown name, unlike after an escaping failure, which is
    // kept and returned for later executions.
    EXPECT_FALSE(set.execute(sink, "t", Value()));
    EXPECT_EQ(sink.out, "ok");
}

// The output reaches the sink while execution runs, not as one buffer at the end, and a failing
// write ends the execution with that very error.
class FailingSink : public web::tmpl::Sink {
public:
    explicit FailingSink(int ok_writes) : ok_(ok_writes) {}
    Error write(std::string_view b) override {
        // Counts down before deciding: with 3, the first three writes see 3, 2 and 1 and pass, the
        // fourth sees 0 and fails, and so do those after it. A refused piece is not added to out.
        if (ok_-- <= 0)
            return Error("write tcp: broken pipe");
        out.append(b);
        return {};
    }
    std::string out;

private:
    int ok_;
};

TEST(TemplateExec, StreamsIntoTheSinkAndStopsAtAWriteError) {
    Set set;
    ASSERT_FALSE(set.parse("t", "head{{range .L}}<b>{{.}}</b>{{end}}tail"));
    StringSink all;
    ASSERT_FALSE(set.execute(all, "t", sample_data()));
    EXPECT_EQ(all.out, "head<b>a</b><b>b</b><b>c</b>tail");
    // A single write of the finished text would count 1; more than five shows that it arrives in
    // pieces.
    EXPECT_GT(all.writes, 5);
    // The three accepted writes are "head", "<b>" and "a". The closing tag is the fourth, so the
    // output ends before it.
    FailingSink failing(3);
    Error e = set.execute(failing, "t", sample_data());
    // The sink's message comes back unchanged, without the "template: ..." prefix that other
    // execution errors carry.
    EXPECT_EQ(e.message(), "write tcp: broken pipe");
    EXPECT_EQ(failing.out, "head<b>a");
}

// Nothing executes the set before the threads start, so they may also meet in the escaping that
// belongs to the first execution.
TEST(TemplateExec, ParallelExecutionsOfOneSet) {
    Set set;
    ASSERT_FALSE(set.parse("t", "{{define \"row\"}}<td title=\"{{.}}\">{{.}}</td>{{end}}"
                                "{{range .L}}{{template \"row\" .}}{{end}}"));
    std::vector<std::thread> threads;
    // Sized before the threads start and never resized, so each thread can write its own element
    // without a lock.
    std::vector<std::string> outs(8);
    for (size_t i = 0; i < outs.size(); ++i) {
        // The index is captured by value because the loop changes it while threads run. The set
        // and outs are captured by reference and outlive the threads, which are joined below.
        threads.emplace_back([&, i] {
            for (int k = 0; k < 50; ++k) {
                StringSink s;
                if (!set.execute(s, "t", sample_data()))
                    outs[i] = s.out;
            }
        });
    }
    // Joining comes before the comparison, so no thread is still writing to outs when it is read.
    for (auto& t : threads)
        t.join();
    for (const auto& o : outs) {
        EXPECT_EQ(o, "<td title=\"a\">a</td><td title=\"b\">b</td><td title=\"c\">c</td>");
    }
}

TEST(TemplateExec, DataMapsBecomeValues) {
    web::DataMap inner{{"n", web::JsonValue(int64_t{-4})}};
    // Holds one entry for each kind to convert: text, bool, integer, null and a nested map.
    web::DataMap m{{"s", "x"}, {"b", true}, {"i", 7}, {"nil", nullptr}, {"m", web::JsonValue(inner)}};
    Set set;
    ASSERT_FALSE(set.parse("t", "{{.s}} {{.b}} {{.i}} [{{.nil}}] {{.m.n}} {{len .}}"));
    StringSink s;
    ASSERT_FALSE(set.execute(s, "t", web::tmpl::from_data_map(m)));
    // Null prints as nothing, "{{.m.n}}" shows that the nested map was converted too, and 5 is the
    // number of keys, with the null one counted.
    EXPECT_EQ(s.out, "x true 7 [] -4 5");
}

} // namespace
