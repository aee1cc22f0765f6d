#pragma once
// Socket transport: free functions over the platform's TCP sockets
// (socket_posix.cpp here; a Windows Sockets file may sit beside it).
#include <atomic>
#include <cstdint>
#include <string>

using SOCKET_HANDLE = std::intptr_t; // 0 means "no socket" throughout the program

inline constexpr int SOCKET_WOULD_BLOCK = -10035;

// Process-wide: true once any socket has been switched to non-blocking mode. Decides
// for every socket whether send waits for writability and whether would-block is
// reported as SOCKET_WOULD_BLOCK.
extern std::atomic<bool> socket_non_blocking;

int SocketStartup();
SOCKET_HANDLE SocketCreate();
// `address` is dotted-decimal IPv4 or a host name. A name that does not resolve fails
// without touching `error`; its resolver code goes to `resolve_error` when given.
int SocketConnect(SOCKET_HANDLE socket, const char* address, std::uint16_t port, int& error,
                  int* resolve_error = nullptr);
int SocketSetNonBlocking(SOCKET_HANDLE socket);
int SocketSend(SOCKET_HANDLE socket, const void* bytes, int length);
int SocketReceive(SOCKET_HANDLE socket, void* buffer, int capacity);
void SocketClose(SOCKET_HANDLE socket);
int SocketLastError(); // errno on POSIX, WSAGetLastError on Windows
void SocketSetLastError(int error);
// Dotted-decimal IPv4 parser; returns INADDR_NONE (0xFFFFFFFF) on failure.
std::uint32_t ParseIPv4(const char* text);
// The IPv4 address (network byte order) of dotted-decimal text or of a host name, as the
// agent speaks only IPv4. 0 when found, else the resolver's code.
int SocketResolveIPv4(const char* name, std::uint32_t& address);
// The resolver's words for a code of SocketResolveIPv4 ("Name or service not known");
// SystemErrorText (base/system_error.h) has those of the other socket errors.
std::string SocketResolveErrorText(int code);

// Diagnostic sink: discards everything.
template <typename... Args> inline void Trace(const char*, const Args&...) {}
