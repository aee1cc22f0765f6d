#pragma once
// A plain HTTP/1.0 GET on 127.0.0.1 for end-to-end tests: the status code and body, or
// status 0 when nothing answered within the time limit.
#include <cstddef>
#include <string>

struct HTTP_REPLY {
    int status = 0;
    std::string body;
};

// `headers`: more request header lines, each ending in "\r\n".
HTTP_REPLY HttpGet(int port, const std::string& target, int timeout_ms = 5000,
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
