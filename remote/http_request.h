// One HTTP/1.1 request read from a local client, with limits on every part:
// the request line and headers together, the body (Content-Length only; a
// chunked body is refused), and the number of headers.  Plain C++.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

struct HttpRequest {
    std::string method;
    std::string target;  // as sent: "/api/v1/box?x=1"
    std::string path;  // without the query
    std::map<std::string, std::string> query;  // percent-decoded
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
    std::string header(const std::string& name) const
    {
        const auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

struct HttpLimits {
    std::size_t max_header_bytes = 8 * 1024;
    std::size_t max_body_bytes = 64 * 1024;
    std::size_t max_headers = 64;
};

struct HttpParse {
    enum class State { NeedMore, Done, Error };
    State state = State::NeedMore;
    HttpRequest request;  // when Done
    std::size_t consumed = 0;  // bytes of the buffer the request took (Done)
    int status = 0;  // Error: the HTTP status to answer (400, 413, 431, 501, 505)
    std::string message;  // Error: why
};

// Parses the request at the start of `buffer`.  NeedMore while it is not
// whole and within the limits.
HttpParse parse_http_request(std::string_view buffer, const HttpLimits& limits);

// Only the header part (for a WebSocket upgrade, whose bytes stay unread):
// Done once the blank line is there.
HttpParse parse_http_head(std::string_view buffer, const HttpLimits& limits);

std::string percent_decoded(std::string_view text);
const char* http_reason(int status);
