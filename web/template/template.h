#pragma once
// HTML templates with contextual escaping: template sets parsed from files, looked up by name and
// executed with data into a sink.
//
// A set holds named templates in one name space with one pair of delimiters and the built-in
// functions only: its unnamed, empty root template, one template per parsed text, and every
// template that a text defines. At a template's first execution the set escapes it, under the set's
// lock; the outcome is kept, so an escaping failure fails every later execution of the set at once.
// After that the trees do not change, and executions of one set run in parallel.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "web/base/error.h"
#include "web/template/namespace.h"
#include "web/template/sink.h"
#include "web/template/value.h"

namespace web::tmpl {

struct Delims {
    std::string left = "{{";
    std::string right = "}}";
};

class Set {
public:
    /// An empty set: only its unnamed root template.
    explicit Set(Delims delims = {});
    Set(const Set&) = delete;
    Set& operator=(const Set&) = delete;

    /// Parses text as the template `name`, adding it and the templates it defines. On a parse error
    /// ("template: NAME:LINE: ...") the set is left as it was. Only before the first execution.
    Error parse(std::string_view name, std::string_view text);

    /// The names of the set's templates, the unnamed root ("") first, then in byte order.
    std::vector<std::string> names() const;
    bool has(std::string_view name) const;
    const Delims& delims() const { return delims_; }

    /// Executes the named template with the data, writing its output into the sink while it is
    /// produced. Errors: no such template; the escaping error (this time and every later time);
    /// an execution error; the sink's write error. Output written before an error stays written.
    Error execute(Sink& out, std::string_view name, const Value& data);

    /// The debug text of a template's tree: its source in normal form, with the escapers of each
    /// action shown as "| @name" once it has been escaped. Empty for an unknown name.
    std::string tree_string(std::string_view name) const;

private:
    Delims delims_;
    mutable std::mutex mu_;
    TemplateMap templates_;
    Error escape_error_;
};

struct SetResult {
    std::shared_ptr<Set> set;
    Error err;
};

/// Parses a set from the files that the pattern matches ("*", "?" and "[" are wildcards; a pattern
/// without them matches the path when the path's status can be had, without following a final
/// symbolic link). Each file becomes a template named by the last element of its path. Errors:
/// "template: pattern matches no files: `PATTERN`"; "open PATH: reason" and "read PATH: reason";
/// the first parse error.
SetResult parse_files(std::string_view pattern, const Delims& delims = {});

} // namespace web::tmpl
