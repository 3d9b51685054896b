#pragma once
// The stack text of panic reports and of the start-up stop report: one entry per frame, the source
// position and code address, then the function's short name and the source line when the source
// file can be read.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/stacktrace.hpp>

namespace web {

/// One resolved frame. An empty file or function means that the debug information has none.
struct StackFrame {
    std::string file; ///< source path as the debug information records it
    int line = 0;
    uintptr_t address = 0; ///< the frame's code address (its return address, for callers)
    std::string function;  ///< demangled qualified name
};

/// Reads a whole source file; nothing when it cannot be read.
using SourceReader = std::function<std::optional<std::string>(const std::string& path)>;

/// Reads a file from disk.
std::optional<std::string> read_source_file(const std::string& path);

/// Resolves the frames of a captured stack, dropping the first `skip`. File, line and function name
/// come from the program's debug information through the system's addr2line (one run per module);
/// a frame that cannot be resolved keeps its address only.
std::vector<StackFrame> resolve_frames(const boost::stacktrace::stacktrace& stack, size_t skip);

/// The stack text of resolved frames. Per frame a line of the file ("???" when unknown), the line and
/// the address in lower-case hex; then, when the file can be read, a line of a tab, the short function
/// name, ": " and the source line trimmed of white space ("???" when the line lies outside the file).
/// For instance, with the tab written as \t:
///
///     /src/a.cpp:2 (0x4011a0)
///     \ta::foo: foo();
///
/// A file is read when a frame names another file than the last one read successfully; its lines
/// serve the frames that follow, and a failed read is tried again at the next frame naming it.
std::string stack_text(const std::vector<StackFrame>& frames, const SourceReader& read = read_source_file);

/// The stack text of a captured stack without its first `skip` frames, sources read from disk.
std::string stack_text(const boost::stacktrace::stacktrace& stack, size_t skip);

/// The short name of a demangled C++ function name: its qualified name without the return type,
/// the parameter list, cv- and ref-qualifiers and clone suffixes ("web::Context::next" for
/// "web::Context::next()"); "???" for an empty name.
std::string short_function_name(std::string_view name);

} // namespace web
