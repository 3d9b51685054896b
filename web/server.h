#pragma once
// The web server: middleware list, route table with its lookup trees,
// dispatch of requests to handler chains, and serving on an address.
//
// Everything here is built before serving starts and only read afterwards.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "web/base/error.h"
#include "web/base/json.h"
#include "web/context.h"
#include "web/http/request.h"
#include "web/http/response_writer.h"

namespace web {

class Router;
class ContextPool;
namespace http {
class Listener;
}

class Server {
public:
    /// The server with the access logger and the panic recovery as its middleware (prints the
    /// creation and mode warnings in debug mode).
    static std::unique_ptr<Server> create_default();
    /// A server without middleware, for tests.
    Server();
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    /// Appends to the middleware list and rebuilds the no-route chain.
    void use(Handler middleware);

    /// Registers a route: the chain is the middleware list followed by the handlers. Prints the route
    /// line in debug mode. Refusals panic ("too many handlers", "path must begin with '/'", ...).
    void handle(std::string_view method, std::string_view path, std::vector<Handler> handlers);
    void get(std::string_view path, Handler h) { handle("GET", path, {std::move(h)}); }
    void head(std::string_view path, Handler h) { handle("HEAD", path, {std::move(h)}); }
    void post(std::string_view path, Handler h) { handle("POST", path, {std::move(h)}); }

    /// The handlers configured for unmatched paths beyond the middleware: none.
    const HandlerChain& unmatched_handlers() const { return unmatched_; }

    /// The page renderer that the page answer uses; set by loading the page templates.
    void set_page_renderer(std::unique_ptr<PageRenderer> renderer);
    PageRenderer* page_renderer() const { return renderer_.get(); }
    /// The slot that holds the page renderer, for the contexts of this server.
    const std::unique_ptr<PageRenderer>& page_renderer_slot() const { return renderer_; }

    /// The memory limit handed to the multipart form reader.
    int64_t max_multipart_memory() const { return 32 << 20; }

    /// The dispatcher's request entry: runs the request through the route table.
    void dispatch(http::ResponseWriter& response, http::Request& request);

    /// Prints the trusted-proxies warning and the listening line, then listens on the address and
    /// serves until accepting fails for good. Returns the failure (the listen error line is printed
    /// in debug mode).
    Error run(std::string_view address);

    /// For tests: opens a listener on the address (":0" picks a free port) without serving yet.
    Error listen(std::string_view address);
    /// The port the listener is bound to.
    int port() const;
    /// For tests: serves on the listener opened by listen(); returns when accepting fails for good.
    Error serve();
    /// For tests: makes serve() return.
    void shutdown();

private:
    std::unique_ptr<Router> router_;
    std::unique_ptr<ContextPool> pool_;
    std::unique_ptr<http::Listener> listener_;
    HandlerChain middleware_;
    HandlerChain no_route_;
    HandlerChain unmatched_;
    std::unique_ptr<PageRenderer> renderer_;
};

} // namespace web
