#include "web/upload/upload_answer.h"

#include <unistd.h>

#include <climits>

#include "web/text/ascii.h"
#include "web/text/url.h"

namespace web::upload {

namespace {

bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

bool is_port(std::string_view s) {
    if (s.empty() || s.size() > 5)
        return false;
    for (char c : s) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

std::string machine_name() {
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0')
        return "localhost";
    return name;
}

} // namespace

bool is_url_host(std::string_view host) {
    std::string_view rest;
    if (host.starts_with('[')) {
        size_t close = host.find(']');
        if (close == std::string_view::npos || close == 1)
            return false;
        for (char c : host.substr(1, close - 1)) {
            if (!text::is_hex_digit(c) && c != ':' && c != '.')
                return false;
        }
        rest = host.substr(close + 1);
    } else {
        size_t colon = host.find(':');
        std::string_view name = host.substr(0, colon);
        if (name.empty())
            return false;
        for (char c : name) {
            if (!is_name_char(c))
                return false;
        }
        rest = colon == std::string_view::npos ? std::string_view() : host.substr(colon);
    }
    if (rest.empty())
        return true;
    return rest.front() == ':' && is_port(rest.substr(1));
}

std::string url_host(std::string_view request_host) {
    if (is_url_host(request_host))
        return std::string(request_host);
    return machine_name();
}

std::string escape_stored_name(std::string_view stored_name) {
    return text::percent_encode(stored_name, [](unsigned char c) {
        return !(c == '%' || c == '#' || c == '?' || c == ' ' || c < 0x20 || c == 0x7f);
    });
}

std::string stored_url(std::string_view request_host, std::string_view stored_name) {
    return "//" + url_host(request_host) + "/uploads/" + escape_stored_name(stored_name);
}

DataMap upload_result(std::string url) {
    return DataMap{
        {"success", JsonValue(int64_t{1})},
        {"message", JsonValue(std::string(success_message))},
        {"url", JsonValue(std::move(url))},
    };
}

std::string failure_text(std::string_view format, const Error& err) {
    std::string text(format);
    if (size_t at = text.find("%v"); at != std::string::npos)
        text.replace(at, 2, err.message());
    return text;
}

} // namespace web::upload
