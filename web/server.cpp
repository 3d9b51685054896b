#include "web/server.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "web/base/allocator_settings.h"
#include "web/base/file_io.h"
#include "web/base/panic.h"
#include "web/base/sharded_free_list.h"
#include "web/http/listener.h"
#include "web/logger.h"
#include "web/recovery.h"
#include "web/router.h"
#include "web/run_mode.h"
#include "web/startup.h"
#include "web/text/html.h"
#include "web/text/mime_sniff.h"
#include "web/text/url.h"

namespace web {

// ---- context pool ----

class ContextPool {
public:
    ContextPool(Server& server, const Router& router) : server_(server), router_(router) {}

    std::unique_ptr<Context> take() {
        if (std::optional<std::unique_ptr<Context>> c = free_.take())
            return std::move(*c);
        return std::make_unique<Context>(server_, server_.page_renderer_slot(), router_.max_params());
    }

    /// A context the list has no room for (no memory left to hold it) is freed.
    void give_back(std::unique_ptr<Context> c) { free_.put(c); }

private:
    Server& server_;
    const Router& router_;
    ShardedFreeList<std::unique_ptr<Context>> free_;
};

// ---- server ----

namespace {

// The pattern as stored: the path joined to the root "/" and cleaned, a trailing "/" kept.
std::string absolute_pattern(std::string_view path) {
    std::string joined = "/";
    joined.append(path);
    std::string cleaned = text::clean_path(joined);
    if (path.size() > 0 && path.back() == '/' && cleaned.back() != '/')
        cleaned.push_back('/');
    return cleaned;
}

} // namespace

Server::Server()
    : router_(std::make_unique<Router>()), pool_(std::make_unique<ContextPool>(*this, *router_)) {}

Server::~Server() = default;

std::unique_ptr<Server> Server::create_default() {
    debug_print("[WARNING] Creating the web server with the access logger and the panic recovery already "
                "attached.\n\n");
    debug_print("[WARNING] Running in \"debug\" mode. Switch to \"release\" mode in production.\n"
                " - using env:\texport SERVER_MODE=release\n"
                " - using code:\tweb::set_run_mode(web::RunMode::release)\n\n");
    auto server = std::make_unique<Server>();
    // The logger goes first so that it wraps the recovery: after a panic the chain returns to it
    // and the request is still logged.
    server->use(make_logger());
    server->use(make_recovery());
    return server;
}

void Server::use(Handler middleware) {
    middleware_.push_back(std::move(middleware));
    if (middleware_.size() >= static_cast<size_t>(max_chain_handlers + 1))
        panic("too many handlers");
    no_route_ = middleware_;
}

void Server::handle(std::string_view method, std::string_view path, std::vector<Handler> handlers) {
    std::string pattern = absolute_pattern(path);
    size_t total = middleware_.size() + handlers.size();
    if (total >= static_cast<size_t>(max_chain_handlers + 1))
        panic("too many handlers");
    if (path.empty() || path.front() != '/')
        panic("path must begin with '/'");
    if (method.empty())
        panic("HTTP method can not be empty");
    if (handlers.empty())
        panic("there must be at least one handler");

    HandlerChain chain;
    chain.reserve(total);
    chain.insert(chain.end(), middleware_.begin(), middleware_.end());
    for (auto& h : handlers)
        chain.push_back(std::move(h));

    std::string m(method);
    debug_print("%-6s %-25s --> %s (%zu handlers)\n", m.c_str(), pattern.c_str(), chain.back().name.c_str(),
                chain.size());
    router_->tree(method).add(pattern, std::move(chain));
    router_->note_pattern(pattern);
}

void Server::set_page_renderer(std::unique_ptr<PageRenderer> renderer) {
    renderer_ = std::move(renderer);
}

// ---- dispatch ----

namespace {

// Bytes above 127 as "%" and two lower-case hex digits.
std::string hex_escape_non_ascii(std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        if (c > 127) {
            out.push_back('%');
            // Byte 0xE9 becomes "%e9": 0xE9 >> 4 is 14, the digit e, and 0xE9 & 15 is 9.
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        } else {
            out.push_back(ch);
        }
    }
    return out;
}

// Keeps ASCII letters, digits, "/" and "-"; then collapses runs of "/".
std::string sanitize_prefix(std::string_view s) {
    std::string kept;
    for (char c : s) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
            c == '-')
            kept.push_back(c);
    }
    std::string out;
    for (char c : kept) {
        if (c == '/' && !out.empty() && out.back() == '/')
            continue;
        out.push_back(c);
    }
    return out;
}

// The Location of a redirect: a target without scheme and host names a cleaned path on this server.
std::string redirect_location(std::string target, std::string_view request_path) {
    bool has_scheme_or_host = target.rfind("//", 0) == 0 || target.find("://") != std::string::npos;
    if (!has_scheme_or_host) {
        std::string query;
        if (size_t q = target.find('?'); q != std::string::npos) {
            query = target.substr(q);
            target.resize(q);
        }
        if (target.empty() || target.front() != '/') {
            std::string_view dir = request_path.substr(0, request_path.rfind('/') + 1);
            target = std::string(dir) + target;
        }
        bool trailing = !target.empty() && target.back() == '/';
        target = text::clean_path(target);
        if (trailing && target.back() != '/')
            target.push_back('/');
        target += query;
    }
    return hex_escape_non_ascii(target);
}

void trailing_slash_redirect(Context& c) {
    http::Request& req = *c.request;
    std::string p = req.url.path;
    if (const auto* prefixes = req.header.values("X-Forwarded-Prefix"); prefixes && !prefixes->empty()) {
        std::string prefix = text::clean_path((*prefixes)[0]);
        if (prefix != ".")
            p = sanitize_prefix(prefix) + "/" + req.url.path;
    }
    std::string new_path = (p.size() > 1 && p.back() == '/') ? p.substr(0, p.size() - 1) : p + "/";
    int status = req.method == "GET" ? 301 : 307;

    std::string target;
    if (!req.url.scheme.empty())
        target = req.url.scheme + "://" + req.url.host;
    target += text::escape_path(new_path);
    if (req.url.force_query || !req.url.raw_query.empty())
        target += "?" + req.url.raw_query;
    debug_print("redirecting request %d: %s --> %s", status, new_path.c_str(), target.c_str());

    std::string location = redirect_location(target, new_path);
    http::Header& h = c.writer.header();
    h.set("Location", location);
    if (req.method == "GET" || req.method == "HEAD")
        h.set("Content-Type", "text/html; charset=utf-8");
    c.writer.write_header(status);
    if (req.method == "GET") {
        c.writer.write("<a href=\"" + text::html_escape(location) + "\">Moved Permanently</a>.\n\n");
    }
    c.writer.write_header_now();
}

void no_route_answer(Context& c, const HandlerChain& no_route) {
    static constexpr std::string_view message = "404 page not found";
    c.handlers = &no_route;
    c.writer.write_header(404);
    c.next();
    if (c.writer.written())
        return;
    if (c.writer.status() == 404) {
        c.writer.header().set("Content-Type", "text/plain");
        if (Error err = c.writer.write(message).err)
            debug_print("cannot write message to writer during serve error: %s", err.message().c_str());
        return;
    }
    c.writer.write_header_now();
}

} // namespace

void Server::dispatch(http::ResponseWriter& response, http::Request& request) {
    std::unique_ptr<Context> c = pool_->take();
    struct GiveBack {
        ContextPool& pool;
        std::unique_ptr<Context>& c;
        ~GiveBack() { pool.give_back(std::move(c)); }
    } give_back{*pool_, c};
    c->reset(&response, &request);

    const std::string& path = request.url.path;
    if (const LookupTree* tree = router_->find(request.method)) {
        LookupTree::Result r = tree->lookup(path, c->params);
        if (r.route) {
            c->handlers = &r.route->chain;
            c->next();
            c->writer.write_header_now();
            return;
        }
        if (request.method != "CONNECT" && path != "/" && r.trailing_slash_redirect) {
            trailing_slash_redirect(*c);
            return;
        }
    }
    no_route_answer(*c, no_route_);
}

// ---- serving ----

Error Server::listen(std::string_view address) {
    listener_ = std::make_unique<http::Listener>(
        [this](http::ResponseWriter& w, http::Request& r) { dispatch(w, r); }, sniff_content_type);
    tune_allocator_for_serving();
    return listener_->listen(address);
}

int Server::port() const {
    return listener_ ? listener_->port() : 0;
}

Error Server::serve() {
    return listener_ ? listener_->serve() : Error("server is not listening");
}

void Server::shutdown() {
    if (listener_)
        listener_->shutdown();
}

Error Server::run(std::string_view address) {
    debug_print("[WARNING] You trusted all proxies, this is NOT safe. We recommend you to set a value.\n"
                "Please check README.md, section \"Behind a reverse proxy\", for details.");
    std::string addr(address);
    debug_print("Listening and serving HTTP on %s\n", addr.c_str());
    Error err = listen(address);
    if (!err)
        err = serve();
    if (err && is_debug()) {
        std::string line = std::string(debug_tag) + "[ERROR] " + err.message() + "\n";
        write_all_ignoring_failures(STDERR_FILENO, line);
    }
    return err;
}

} // namespace web
