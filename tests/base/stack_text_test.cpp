/*
 * Checks how a captured stack becomes text: a frame gives a line with its place and address, then,
 * if its source file can be read, a line with the short function name and the trimmed source line.
 * The middle test feeds made-up frames and a reader that counts its calls, which shows how long a
 * file's text is kept. The last test raises a real panic and looks for this file's own lines in
 * the text, so it depends on the exact wording of the code here.
 */
#include "web/base/stack_text.h"

#include <map>

#include <gtest/gtest.h>

#include "web/base/panic.h"

using web::short_function_name;
using web::stack_text;
using web::StackFrame;

TEST(StackTextTest, ShortFunctionNames) {
    struct Case {
        const char* in;
        const char* out;
    };
    // A return type in front, the function's own argument list and what follows it are dropped.
    // Spaces and parentheses alone can't mark the cut: "operator bool", "(anonymous namespace)"
    // and the arguments inside a lambda's name have to stay, as do template arguments.
    const Case cases[] = {
        {"", "???"},
        {"main", "main"},
        {"web::Context::next()", "web::Context::next"},
        {"web::Server::dispatch(web::http::ResponseWriter&, web::http::Request&)", "web::Server::dispatch"},
        {"web::Context::param(std::basic_string_view<char, std::char_traits<char> >) const",
         "web::Context::param"},
        {"void web::panic(std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >)",
         "web::panic"},
        {"std::vector<int, std::allocator<int> > make_list<int>(int)", "make_list<int>"},
        {"editor::build(web::Server&)::{lambda(web::Context&)#1}::operator()(web::Context&) const",
         "editor::build(web::Server&)::{lambda(web::Context&)#1}::operator()"},
        {"std::_Function_handler<void (web::Context&), Foo>::_M_invoke(std::_Any_data const&, web::Context&)",
         "std::_Function_handler<void (web::Context&), Foo>::_M_invoke"},
        {"(anonymous namespace)::handler(web::Context&)", "(anonymous namespace)::handler"},
        {"web::Foo::operator<<(int)", "web::Foo::operator<<"},
        {"bool web::Foo::operator<(web::Foo const&) const", "web::Foo::operator<"},
        {"web::Foo::operator bool() const", "web::Foo::operator bool"},
        {"web::Foo::operator[](unsigned long) &&", "web::Foo::operator[]"},
        {"web::copy(int) [clone .cold]", "web::copy"},
        {"_start", "_start"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(short_function_name(c.in), c.out) << c.in;
}

TEST(StackTextTest, EntriesWithAndWithoutSources) {
    std::map<std::string, int> reads;
    // Counts each request before answering, so reads that fail are counted as well.
    const web::SourceReader reader = [&](const std::string& path) -> std::optional<std::string> {
        ++reads[path];
        if (path == "/src/a.cpp")
            return std::string("int a;\n  \tfoo();\t \r\nbar();\n");
        // No newline at the end: the last line has to be found all the same.
        if (path == "/src/b.cpp")
            return std::string("first\nsecond");
        return std::nullopt;
    };
    // The order matters for the counts below. The first read of a.cpp serves five frames in a row
    // but one, since the failed read in between does not displace it; b.cpp does, so the later
    // a.cpp frame needs a second read.
    const std::vector<StackFrame> frames = {
        {"/src/a.cpp", 2, 0x4011a0, "a::foo(int)"},
        {"/src/a.cpp", 3, 0x4011b0, "a::bar()"},
        {"/src/a.cpp", 9, 0x4011c0, "a::baz()"},  // beyond the last line
        {"/src/gone.cpp", 7, 0x4011d0, "gone()"}, // unreadable: first line only
        {"/src/a.cpp", 4, 0x4011e0, ""},          // after a failed read, a.cpp still serves; no name
        {"/src/b.cpp", 2, 0x4011f0, "b()"},
        {"/src/a.cpp", 1, 0xabc, "a::first()"}, // another file was read since: read again
        {"/src/gone.cpp", 0, 0x10, "x()"},
        {"", 0, 0x7f0000001234, ""}, // nothing known but the address
    };
    EXPECT_EQ(stack_text(frames, reader), "/src/a.cpp:2 (0x4011a0)\n\ta::foo: foo();\n"
                                          "/src/a.cpp:3 (0x4011b0)\n\ta::bar: bar();\n"
                                          "/src/a.cpp:9 (0x4011c0)\n\ta::baz: ???\n"
                                          "/src/gone.cpp:7 (0x4011d0)\n"
                                          "/src/a.cpp:4 (0x4011e0)\n\t???: \n"
                                          "/src/b.cpp:2 (0x4011f0)\n\tb: second\n"
                                          "/src/a.cpp:1 (0xabc)\n\ta::first: int a;\n"
                                          "/src/gone.cpp:0 (0x10)\n"
                                          "???:0 (0x7f0000001234)\n");
    EXPECT_EQ(reads["/src/a.cpp"], 2);    // consecutive frames in one file read it once
    EXPECT_EQ(reads["/src/gone.cpp"], 2); // a failed read is tried again
    EXPECT_EQ(reads.count(""), 0u);
}

namespace {

// Must not be inlined, so that it keeps a stack frame of its own under its own name.
[[gnu::noinline]] void raise_here() {
    // The test below expects this line word for word, with its trailing comment, so the two have
    // to be changed together.
    web::panic("boom"); // the line that the stack text shows
}

} // namespace

TEST(StackTextTest, PanicStackNamesThisFileAndLine) {
    try {
        raise_here();
        FAIL() << "no panic";
    } catch (const web::Panic& p) {
        // The source lines are read from disk at this point, so the test needs this file at the
        // path recorded in the debug information.
        const std::string text = stack_text(p.stack(), 0);
        // The frame that raised the panic comes first among the frames of this file.
        const size_t at = text.find("stack_text_test.cpp:");
        ASSERT_NE(at, std::string::npos) << text;
        EXPECT_NE(text.find("\tweb::panic", 0), std::string::npos) << text;
        EXPECT_NE(text.find("raise_here: web::panic(\"boom\"); // the line that the stack text shows\n"),
                  std::string::npos)
            << text;
        // The long name is the class that GoogleTest builds from the suite and test names, so
        // renaming the test changes this text. The call also has to stay alone on its line.
        EXPECT_NE(text.find("StackTextTest_PanicStackNamesThisFileAndLine_Test::TestBody: raise_here();\n"),
                  std::string::npos)
            << text;
        // Innermost frame first: the function that panicked stands before its caller.
        EXPECT_LT(text.find("raise_here: "), text.find("TestBody: ")) << text;
    }
}
