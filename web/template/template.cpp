/*
 * Turns template files into a set of named trees and runs them on request. parse_files expands its
 * pattern, reads each file into one reused buffer and hands the text to Set::parse, which merges
 * the parsed trees into the map. Set::execute escapes a template that is not escaped yet, then
 * runs it outside the lock. Once the set is built, the map and the kept escaping error are touched
 * only under mu_, while delims_ never changes and is read without it.
 */
#include "web/template/template.h"

#include <cerrno>
#include <fcntl.h>
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include "web/base/file_error.h"
#include "web/base/file_io.h"
#include "web/template/escape.h"
#include "web/template/exec.h"
#include "web/template/parser.h"

namespace web::tmpl {

namespace {

Error read_file(const std::string& path, std::string& text) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return file_error("open", path, errno);
    text.clear();
    char buf[16384];
    for (;;) {
        ReadResult r = read_some(fd.get(), buf, path);
        // The end of the file arrives as an error too, so it is turned into success here; text
        // then holds the whole file.
        if (r.err)
            return r.err.is_eof() ? Error() : r.err;
        text.append(buf, r.n);
    }
}

// The last element of a slash-separated path ("./index.html" gives "index.html").
std::string base_name(std::string_view path) {
    // Trailing slashes go first, so "a/b//" gives "b", while a lone "/" stays as it is.
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    size_t slash = path.rfind('/');
    if (slash != std::string_view::npos && path.size() > 1)
        path.remove_prefix(slash + 1);
    return std::string(path.empty() ? "." : path);
}

std::vector<std::string> match_pattern(const std::string& pattern) {
    std::vector<std::string> paths;
    // Without a wildcard the path is taken literally; if its status cannot be had, the list stays
    // empty and parse_files reports no match.
    if (pattern.find_first_of("*?[") == std::string::npos) {
        struct stat st;
        if (::lstat(pattern.c_str(), &st) == 0)
            paths.push_back(pattern);
        return paths;
    }
    glob_t g{};
    if (::glob(pattern.c_str(), 0, nullptr, &g) == 0) {
        for (size_t i = 0; i < g.gl_pathc; ++i)
            paths.emplace_back(g.gl_pathv[i]);
    }
    ::globfree(&g);
    return paths;
}

} // namespace

Set::Set(Delims delims) : delims_(std::move(delims)) {
    auto root = std::make_shared<Template>();
    templates_.emplace("", std::move(root));
}

Error Set::parse(std::string_view name, std::string_view text) {
    // Parsing uses only the arguments and the fixed delimiters, so it needs no lock, and a fault
    // returns before the map is touched.
    ParseResult parsed = tmpl::parse(name, text, delims_.left, delims_.right);
    if (parsed.err)
        return parsed.err;
    std::lock_guard lock(mu_);
    // Check every definition before the set changes.
    for (const auto& tree : parsed.trees) {
        auto it = templates_.find(tree.name);
        if (it != templates_.end() && !is_empty_tree(it->second->root.get()) &&
            !is_empty_tree(tree.root.get())) {
            return Error("template: multiple definition of template \"" + tree.name + "\"");
        }
    }
    for (auto& tree : parsed.trees) {
        auto it = templates_.find(tree.name);
        // An empty definition does not displace an existing tree. Otherwise a new Template
        // replaces the pointer, so an execution that still holds the old one is not disturbed.
        if (it != templates_.end() && it->second->root && is_empty_tree(tree.root.get()))
            continue;
        auto t = std::make_shared<Template>();
        t->name = tree.name;
        t->source_name = tree.name;
        t->root = std::move(tree.root);
        templates_[tree.name] = std::move(t);
    }
    return {};
}

std::vector<std::string> Set::names() const {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& [name, t] : templates_) {
        if (!t->derived)
            out.push_back(name);
    }
    return out;
}

bool Set::has(std::string_view name) const {
    std::lock_guard lock(mu_);
    auto it = templates_.find(name);
    return it != templates_.end() && !it->second->derived;
}

Error Set::execute(Sink& out, std::string_view name, const Value& data) {
    std::shared_ptr<const Template> t;
    {
        std::lock_guard lock(mu_);
        if (escape_error_)
            return escape_error_;
        auto it = templates_.find(name);
        if (it == templates_.end() || it->second->derived) {
            return Error("template: \"" + std::string(name) + "\" is undefined");
        }
        if (!it->second->escaped) {
            if (Error e = escape_template(templates_, name)) {
                escape_error_ = e;
                return e;
            }
        }
        // The copied pointer keeps the template alive while it runs without the lock.
        t = it->second;
    }
    return tmpl::execute(*t, data, out);
}

std::string Set::tree_string(std::string_view name) const {
    std::lock_guard lock(mu_);
    auto it = templates_.find(name);
    if (it == templates_.end() || !it->second->root)
        return {};
    return it->second->root->to_string();
}

SetResult parse_files(std::string_view pattern, const Delims& delims) {
    std::string p(pattern);
    std::vector<std::string> paths = match_pattern(p);
    if (paths.empty())
        return {nullptr, Error("template: pattern matches no files: `" + p + "`")};
    auto set = std::make_shared<Set>(delims);
    std::string text;
    for (const auto& path : paths) {
        if (Error e = read_file(path, text))
            return {nullptr, e};
        // Two non-empty files with the same last element, such as "a/x.html" and "b/x.html", end
        // in the multiple definition error.
        if (Error e = set->parse(base_name(path), text))
            return {nullptr, e};
    }
    return {std::move(set), {}};
}

} // namespace web::tmpl
