#pragma once
// A plain HTTP/1.0 GET on 127.0.0.1 for end-to-end tests: the status code and body, or
// status 0 when nothing answered within the time limit.
#include <string>

struct HTTP_REPLY {
    int status = 0;
    std::string body;
};

// `headers`: more request header lines, each ending in "\r\n".
HTTP_REPLY HttpGet(int port, const std::string& target, int timeout_ms = 5000,
                   const std::string& headers = "");
// A port that was free a moment ago on 127.0.0.1.
int FreePort();
// `text` with every byte outside A-Z a-z 0-9 -._~ written as %XX.
std::string UrlEncode(const std::string& text);
