#include "web/base/stack_text.h"

#include <cerrno>
#include <charconv>
#include <cxxabi.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <fstream>
#include <link.h>
#include <map>
#include <memory>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include "web/base/file_io.h"
#include "web/text/ascii.h"

extern char** environ;

namespace web {

namespace {

constexpr std::string_view white_space = " \t\n\v\f\r";

/// Runs a program found on PATH with its standard input and error on /dev/null and gives what it
/// wrote to standard output; nothing when it cannot be started or does not exit with status 0.
std::optional<std::string> run_and_capture(const std::vector<std::string>& args) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return std::nullopt;
    UniqueFd read_end(fds[0]), write_end(fds[1]);

    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return std::nullopt;
    std::unique_ptr<posix_spawn_file_actions_t, int (*)(posix_spawn_file_actions_t*)> actions_guard(
        &actions, posix_spawn_file_actions_destroy);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, write_end.get(), 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        return std::nullopt;
    write_end.reset();

    std::string out;
    char buf[4096];
    for (;;) {
        const ReadResult r = read_some(read_end.get(), buf, args[0]);
        if (r.err)
            break;
        out.append(buf, r.n);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return out;
}

std::string demangle(const char* symbol) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> text(abi::__cxa_demangle(symbol, nullptr, nullptr, &status),
                                                std::free);
    return status == 0 && text ? std::string(text.get()) : std::string(symbol);
}

std::string self_executable() {
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

/// Fills file, line and function of the frames (all in one module) from addr2line's answer for
/// the module-relative addresses.
void resolve_in_module(const std::string& module, const std::vector<uintptr_t>& offsets,
                       const std::vector<StackFrame*>& frames) {
    std::vector<std::string> args = {"addr2line", "-f", "-C", "-e", module};
    for (uintptr_t offset : offsets) {
        char hex[2 + 2 * sizeof(uintptr_t) + 1] = "0x";
        *std::to_chars(hex + 2, hex + sizeof hex - 1, offset, 16).ptr = '\0';
        args.emplace_back(hex);
    }
    const auto out = run_and_capture(args);
    if (!out)
        return;

    // Two lines per address: the function ("??" when unknown), then "file:line" with an optional
    // " (discriminator N)" ("??:0" or "??:?" when unknown).
    std::istringstream lines(*out);
    std::string function, location;
    for (StackFrame* frame : frames) {
        if (!std::getline(lines, function) || !std::getline(lines, location))
            break;
        if (function != "??")
            frame->function = function;
        if (const size_t d = location.find(" (discriminator"); d != std::string::npos)
            location.erase(d);
        const size_t colon = location.rfind(':');
        if (colon == std::string::npos)
            continue;
        const std::string file = location.substr(0, colon);
        if (file == "??" || file.empty())
            continue;
        frame->file = file;
        int line = 0;
        std::from_chars(location.data() + colon + 1, location.data() + location.size(), line);
        frame->line = line;
    }
}

bool is_identifier_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

/// A copy of the name in which the symbol of every "operator" name ("operator()", "operator<<")
/// is blanked out, so that bracket counting sees only real brackets.
std::string mask_operator_symbols(const std::string& s) {
    std::string mask = s;
    for (size_t at = s.find("operator"); at != std::string::npos; at = s.find("operator", at + 8)) {
        const size_t end = at + 8;
        if ((at > 0 && is_identifier_char(s[at - 1])) || (end < s.size() && is_identifier_char(s[end])))
            continue;
        if (s.compare(end, 2, "()") == 0 || s.compare(end, 2, "[]") == 0) {
            mask[end] = mask[end + 1] = '@';
            continue;
        }
        for (size_t i = end;
             i < s.size() && std::string_view("<>=!+-*/%^&|~,").find(s[i]) != std::string_view::npos; ++i)
            mask[i] = '@';
    }
    return mask;
}

std::vector<std::string> split_lines(const std::string& data) {
    std::vector<std::string> lines;
    for (size_t begin = 0;;) {
        const size_t nl = data.find('\n', begin);
        lines.push_back(data.substr(begin, nl == std::string::npos ? std::string::npos : nl - begin));
        if (nl == std::string::npos)
            break;
        begin = nl + 1;
    }
    return lines;
}

} // namespace

std::optional<std::string> read_source_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream data;
    data << in.rdbuf();
    if (in.bad())
        return std::nullopt;
    return std::move(data).str();
}

std::vector<StackFrame> resolve_frames(const boost::stacktrace::stacktrace& stack, size_t skip) {
    std::vector<StackFrame> frames;
    struct Module {
        std::vector<uintptr_t> offsets;
        std::vector<size_t> indices;
    };
    std::map<std::string, Module> modules;

    for (size_t i = skip; i < stack.size(); ++i) {
        StackFrame frame;
        frame.address = reinterpret_cast<uintptr_t>(stack[i].address());
        Dl_info info{};
        link_map* map = nullptr;
        if (::dladdr1(stack[i].address(), &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) != 0 &&
            map) {
            if (info.dli_sname)
                frame.function = demangle(info.dli_sname);
            std::string module = map->l_name && map->l_name[0] ? std::string(map->l_name) : self_executable();
            if (!module.empty()) {
                // The address is a return address: look up the byte before it, inside the call.
                Module& m = modules[module];
                m.offsets.push_back(frame.address - map->l_addr - 1);
                m.indices.push_back(frames.size());
            }
        }
        frames.push_back(std::move(frame));
    }

    for (auto& [module, m] : modules) {
        std::vector<StackFrame*> targets;
        for (size_t index : m.indices)
            targets.push_back(&frames[index]);
        resolve_in_module(module, m.offsets, targets);
    }
    return frames;
}

std::string stack_text(const std::vector<StackFrame>& frames, const SourceReader& read) {
    std::string out;
    std::string last_file; // the last file read successfully
    std::vector<std::string> lines;
    for (const StackFrame& frame : frames) {
        out += frame.file.empty() ? "???" : frame.file;
        out += ':';
        out += std::to_string(frame.line);
        char hex[2 * sizeof(uintptr_t) + 1];
        *std::to_chars(hex, hex + sizeof hex - 1, frame.address, 16).ptr = '\0';
        out += " (0x";
        out += hex;
        out += ")\n";

        if (frame.file.empty())
            continue;
        if (frame.file != last_file) {
            auto data = read(frame.file);
            if (!data)
                continue;
            lines = split_lines(*data);
            last_file = frame.file;
        }
        out += '\t';
        out += short_function_name(frame.function);
        out += ": ";
        const bool inside = frame.line >= 1 && static_cast<size_t>(frame.line) <= lines.size();
        out += inside ? text::trim(lines[static_cast<size_t>(frame.line) - 1], white_space)
                      : std::string_view("???");
        out += '\n';
    }
    return out;
}

std::string stack_text(const boost::stacktrace::stacktrace& stack, size_t skip) {
    return stack_text(resolve_frames(stack, skip));
}

// The short name keeps what tells a reader where a frame is: the namespaces, classes and the
// function's own name ("editor::build(web::Server&)::{lambda(web::Context&)#1}::operator()" for a
// lambda of editor::build). It drops what the demangler adds around that: the return type of a
// template instance, the parameter list, cv- and ref-qualifiers and the " [clone .cold]" suffixes of
// split functions. Parameter lists inside the qualifying names (a lambda's enclosing function) stay,
// as they tell overloads and lambdas apart.
std::string short_function_name(std::string_view name) {
    std::string s(text::trim(name, white_space));
    if (s.empty())
        return "???";

    for (size_t clone; ends_with(s, "]") && (clone = s.rfind(" [clone ")) != std::string::npos;)
        s.erase(clone);
    for (bool stripped = true; stripped;) {
        stripped = false;
        for (std::string_view q : {" const", " volatile", " &&", " &", " noexcept"}) {
            if (ends_with(s, q)) {
                s.erase(s.size() - q.size());
                stripped = true;
            }
        }
    }

    std::string mask = mask_operator_symbols(s);
    if (ends_with(mask, ")")) {
        int depth = 0;
        for (size_t i = mask.size(); i-- > 0;) {
            if (mask[i] == ')')
                ++depth;
            else if (mask[i] == '(' && --depth == 0) {
                s.erase(i);
                mask.erase(i);
                break;
            }
        }
    }

    // A return type stands before the last blank outside all brackets ("void f<int>").
    int depth = 0;
    size_t start = 0;
    for (size_t i = 0; i < mask.size(); ++i) {
        const char c = mask[i];
        if (c == '(' || c == '<' || c == '{' || c == '[')
            ++depth;
        else if ((c == ')' || c == '>' || c == '}' || c == ']') && depth > 0)
            --depth;
        else if (c == ' ' && depth == 0 && !ends_with(std::string_view(mask).substr(0, i), "operator"))
            start = i + 1;
    }
    s.erase(0, start);
    return s.empty() ? "???" : s;
}

} // namespace web
