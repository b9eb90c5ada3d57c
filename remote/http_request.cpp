#include "http_request.h"

#include <algorithm>
#include <cctype>

namespace {

std::string lower(std::string s)
{
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string trimmed(std::string_view s)
{
    std::size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t'))
        ++a;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t'))
        --b;
    return std::string(s.substr(a, b - a));
}

HttpParse error(int status, std::string message)
{
    HttpParse p;
    p.state = HttpParse::State::Error;
    p.status = status;
    p.message = std::move(message);
    return p;
}

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

HttpParse parse(std::string_view buffer, const HttpLimits& limits, bool with_body)
{
    const std::size_t end = buffer.find("\r\n\r\n");
    if (end == std::string_view::npos) {
        if (buffer.size() > limits.max_header_bytes)
            return error(431,
                         "the request's headers are longer than " + std::to_string(limits.max_header_bytes) + " bytes");
        return {};
    }
    if (end + 4 > limits.max_header_bytes)
        return error(431,
                     "the request's headers are longer than " + std::to_string(limits.max_header_bytes) + " bytes");
    HttpParse p;
    HttpRequest& r = p.request;
    const std::string_view head = buffer.substr(0, end);
    std::size_t line_end = head.find("\r\n");
    const std::string_view first = head.substr(0, line_end);
    const std::size_t s1 = first.find(' ');
    const std::size_t s2 = s1 == std::string_view::npos ? s1 : first.find(' ', s1 + 1);
    if (s2 == std::string_view::npos || first.find(' ', s2 + 1) != std::string_view::npos)
        return error(400, "the request line is not 'METHOD TARGET HTTP/1.1'");
    r.method = std::string(first.substr(0, s1));
    r.target = std::string(first.substr(s1 + 1, s2 - s1 - 1));
    const std::string_view version = first.substr(s2 + 1);
    if (version != "HTTP/1.1" && version != "HTTP/1.0")
        return error(505, "only HTTP/1.1 is spoken here");
    if (r.method.empty() || r.target.empty() || r.target[0] != '/')
        return error(400, "the request target must be a path");
    for (char c : r.method)
        if (!std::isupper(static_cast<unsigned char>(c)))
            return error(400, "the method is not a word in capitals");
    for (char c : r.target)
        if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7f)
            return error(400, "the request target holds characters a URL cannot hold");
    const std::size_t q = r.target.find('?');
    r.path = r.target.substr(0, q);
    if (q != std::string::npos) {
        std::string_view rest = std::string_view(r.target).substr(q + 1);
        while (!rest.empty()) {
            const std::size_t amp = rest.find('&');
            const std::string_view item = rest.substr(0, amp);
            const std::size_t eq = item.find('=');
            if (!item.empty() && r.query.size() < 32)
                r.query[percent_decoded(item.substr(0, eq))] =
                    eq == std::string_view::npos ? std::string() : percent_decoded(item.substr(eq + 1));
            if (amp == std::string_view::npos)
                break;
            rest = rest.substr(amp + 1);
        }
    }
    while (line_end != std::string_view::npos) {
        const std::size_t from = line_end + 2;
        line_end = head.find("\r\n", from);
        const std::string_view line =
            head.substr(from, line_end == std::string_view::npos ? line_end : line_end - from);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0)
            return error(400, "a header line has no name");
        for (char c : line.substr(0, colon))
            if (c == ' ' || c == '\t' || static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) > 0x7e)
                return error(400, "a header name holds characters a name cannot hold");
        if (r.headers.size() >= limits.max_headers)
            return error(431, "the request has more than " + std::to_string(limits.max_headers) + " headers");
        const std::string name = lower(std::string(line.substr(0, colon)));
        const std::string value = trimmed(line.substr(colon + 1));
        if (r.headers.count(name) && (name == "content-length" || name == "host" || name == "authorization"))
            return error(400, "the header " + name + " is given twice");
        r.headers[name] = value;
    }
    std::size_t body_length = 0;
    if (r.headers.count("transfer-encoding"))
        return error(501, "a chunked body is not taken; send Content-Length");
    if (const auto it = r.headers.find("content-length"); it != r.headers.end()) {
        const std::string& v = it->second;
        if (v.empty() || v.size() > 12 || !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return error(400, "Content-Length is not a number");
        body_length = std::stoull(v);
        if (body_length > limits.max_body_bytes)
            return error(413, "the body is longer than " + std::to_string(limits.max_body_bytes) + " bytes");
    }
    if (!with_body) {
        p.state = HttpParse::State::Done;
        p.consumed = end + 4;
        return p;
    }
    if (buffer.size() - (end + 4) < body_length)
        return {};
    r.body = std::string(buffer.substr(end + 4, body_length));
    p.state = HttpParse::State::Done;
    p.consumed = end + 4 + body_length;
    return p;
}

}  // namespace

HttpParse parse_http_request(std::string_view buffer, const HttpLimits& limits)
{
    return parse(buffer, limits, true);
}

HttpParse parse_http_head(std::string_view buffer, const HttpLimits& limits)
{
    return parse(buffer, limits, false);
}

std::string percent_decoded(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int a = hex_value(text[i + 1]), b = hex_value(text[i + 2]);
            if (a >= 0 && b >= 0) {
                out += char(a * 16 + b);
                i += 2;
                continue;
            }
        }
        out += text[i] == '+' ? ' ' : text[i];
    }
    return out;
}

const char* http_reason(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 409:
        return "Conflict";
    case 413:
        return "Payload Too Large";
    case 415:
        return "Unsupported Media Type";
    case 422:
        return "Unprocessable Entity";
    case 431:
        return "Request Header Fields Too Large";
    case 501:
        return "Not Implemented";
    case 503:
        return "Service Unavailable";
    case 505:
        return "HTTP Version Not Supported";
    default:
        return "Error";
    }
}
