#pragma once
// The route table: one lookup tree per method, in the order the methods were first registered.
// Built before serving and only read afterwards.

#include <string>
#include <string_view>
#include <vector>

#include "web/context.h"

namespace web {

/// One compiled pattern: static text, then at most one parameter (":name" for one non-empty segment,
/// "*name" for the rest of the path from the "/" before it).
struct Route {
    std::string pattern;
    std::string prefix; ///< static text before the parameter (the whole pattern when it has none)
    enum class Param { none, named, catch_all } param = Param::none;
    std::string param_name;
    HandlerChain chain;
};

/// The routes of one method.
class LookupTree {
public:
    explicit LookupTree(std::string method) : method_(std::move(method)) {}

    const std::string& method() const { return method_; }
    /// Adds a route; panics when the pattern is malformed or already registered.
    void add(std::string_view pattern, HandlerChain chain);

    struct Result {
        const Route* route = nullptr;
        bool trailing_slash_redirect = false; ///< only meaningful when route is null
    };
    /// Matches a decoded path; on a match the route parameters are stored in params (cleared first).
    Result lookup(std::string_view path, std::vector<Param>& params) const;

private:
    const Route* match(std::string_view path, std::vector<Param>* params, bool allow_empty_segment) const;
    bool is_branch_point(std::string_view path) const;

    std::string method_;
    std::vector<Route> routes_;
};

class Router {
public:
    /// The tree of the method, made when the method is new.
    LookupTree& tree(std::string_view method);
    /// The tree whose method equals the text byte for byte, or null.
    const LookupTree* find(std::string_view method) const;

    /// Largest number of parameters over all patterns; pooled contexts reserve that many. (Lookup
    /// never steps back, so no list of branch points is kept.)
    size_t max_params() const { return max_params_; }
    void note_pattern(std::string_view pattern);

private:
    std::vector<LookupTree> trees_;
    size_t max_params_ = 0;
};

} // namespace web
