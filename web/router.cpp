#include "web/router.h"

#include <algorithm>

#include "web/base/panic.h"

namespace web {

void LookupTree::add(std::string_view pattern, HandlerChain chain) {
    Route r;
    r.pattern = std::string(pattern);
    r.chain = std::move(chain);
    size_t at = pattern.find_first_of(":*");
    if (at == std::string_view::npos) {
        r.prefix = r.pattern;
    } else {
        if (at == 0 || pattern[at - 1] != '/')
            panic("wildcards must follow a '/' in path '" + r.pattern + "'");
        r.prefix = std::string(pattern.substr(0, at));
        r.param = pattern[at] == ':' ? Route::Param::named : Route::Param::catch_all;
        r.param_name = std::string(pattern.substr(at + 1));
        if (r.param_name.empty() || r.param_name.find_first_of(":*/") != std::string::npos)
            panic("only one wildcard per path segment is allowed, and it must be named and last in path '" +
                  r.pattern + "'");
    }
    for (const auto& other : routes_) {
        if (other.pattern == r.pattern)
            panic("handlers are already registered for path '" + r.pattern + "'");
    }
    routes_.push_back(std::move(r));
}

const Route* LookupTree::match(std::string_view path, std::vector<Param>* params,
                               bool allow_empty_segment) const {
    for (const auto& r : routes_) {
        switch (r.param) {
        case Route::Param::none:
            if (path == r.prefix)
                return &r;
            break;
        case Route::Param::named: {
            if (path.size() < r.prefix.size() || path.substr(0, r.prefix.size()) != r.prefix)
                break;
            std::string_view value = path.substr(r.prefix.size());
            if (value.find('/') != std::string_view::npos)
                break;
            if (value.empty() && !allow_empty_segment)
                break;
            if (params)
                params->push_back(Param{r.param_name, std::string(value)});
            return &r;
        }
        case Route::Param::catch_all: {
            // The value starts at the "/" that ends the prefix.
            if (path.size() < r.prefix.size() || path.substr(0, r.prefix.size()) != r.prefix)
                break;
            if (params)
                params->push_back(Param{r.param_name, std::string(path.substr(r.prefix.size() - 1))});
            return &r;
        }
        }
    }
    return nullptr;
}

// A path that ends exactly where the static texts of two routes part ways ("/pub" between "/public/"
// and "/pub/") sits on a branch of the tree that holds no route of its own.
bool LookupTree::is_branch_point(std::string_view path) const {
    int next_byte = -1;
    for (const auto& r : routes_) {
        if (r.prefix.size() <= path.size() || std::string_view(r.prefix).substr(0, path.size()) != path)
            continue;
        int b = static_cast<unsigned char>(r.prefix[path.size()]);
        if (next_byte != -1 && next_byte != b)
            return true;
        next_byte = b;
    }
    return false;
}

LookupTree::Result LookupTree::lookup(std::string_view path, std::vector<Param>& params) const {
    params.clear();
    Result res;
    res.route = match(path, &params, false);
    if (res.route)
        return res;
    params.clear();
    // Without its final "/" the path has a route; an empty last segment counts here, so that
    // "/uploads//" leads to "/uploads/".
    if (path.size() > 1 && path.back() == '/' && match(path.substr(0, path.size() - 1), nullptr, true)) {
        res.trailing_slash_redirect = true;
        return res;
    }
    std::string with_slash(path);
    with_slash.push_back('/');
    if (match(with_slash, nullptr, false) && !is_branch_point(path))
        res.trailing_slash_redirect = true;
    return res;
}

LookupTree& Router::tree(std::string_view method) {
    for (auto& t : trees_) {
        if (t.method() == method)
            return t;
    }
    trees_.emplace_back(std::string(method));
    return trees_.back();
}

const LookupTree* Router::find(std::string_view method) const {
    for (const auto& t : trees_) {
        if (t.method() == method)
            return &t;
    }
    return nullptr;
}

void Router::note_pattern(std::string_view pattern) {
    size_t params = static_cast<size_t>(
        std::count_if(pattern.begin(), pattern.end(), [](char c) { return c == ':' || c == '*'; }));
    max_params_ = std::max(max_params_, params);
}

} // namespace web
