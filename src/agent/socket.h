#pragma once
// Socket transport: free functions over the platform's TCP sockets
// (socket_posix.cpp here; a Windows Sockets file may sit beside it).
#include <atomic>
#include <cstdint>

using SOCKET_HANDLE = std::intptr_t; // 0 means "no socket" throughout the program

inline constexpr int SOCKET_WOULD_BLOCK = -10035;

// Process-wide: true once any socket has been switched to non-blocking mode. Decides
// for every socket whether send waits for writability and whether would-block is
// reported as SOCKET_WOULD_BLOCK.
extern std::atomic<bool> socket_non_blocking;

int SocketStartup();
SOCKET_HANDLE SocketCreate();
int SocketConnect(SOCKET_HANDLE socket, const char* address, std::uint16_t port, int& error);
int SocketSetNonBlocking(SOCKET_HANDLE socket);
int SocketSend(SOCKET_HANDLE socket, const void* bytes, int length);
int SocketReceive(SOCKET_HANDLE socket, void* buffer, int capacity);
void SocketClose(SOCKET_HANDLE socket);
int SocketLastError(); // errno on POSIX, WSAGetLastError on Windows
void SocketSetLastError(int error);
// Dotted-decimal IPv4 parser; returns INADDR_NONE (0xFFFFFFFF) on failure.
std::uint32_t ParseIPv4(const char* text);

// Diagnostic sink: discards everything.
template <typename... Args> inline void Trace(const char*, const Args&...) {}
