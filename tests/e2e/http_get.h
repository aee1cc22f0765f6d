#pragma once
// Plain HTTP/1.0 requests on 127.0.0.1 for end-to-end tests: the status code and body, or
// status 0 when nothing answered within the time limit.
#include <cstddef>
#include <string>

struct HTTP_REPLY {
    int status = 0;
    std::string body;
    std::string headers; // HttpRequest only: the status line and headers
};

// `headers`: more request header lines, each ending in "\r\n".
HTTP_REPLY HttpGet(int port, const std::string& target, int timeout_ms = 5000,
                   const std::string& headers = "");
// Another method (HEAD, POST) with the headers of the answer too.
HTTP_REPLY HttpRequest(int port, const std::string& method, const std::string& target,
                       const std::string& headers = "");
// The same into `bytes` (status line, headers, body), whose room stays from call to call
// as a client's that scrapes again and again; the body starts at `body_at`. 0 when
// nothing answered.
int HttpGetInto(int port, const std::string& target, int timeout_ms, const std::string& headers,
                std::string& bytes, std::size_t& body_at);
// A port that was free a moment ago on 127.0.0.1.
int FreePort();
// `text` with every byte outside A-Z a-z 0-9 -._~ written as %XX.
std::string UrlEncode(const std::string& text);
