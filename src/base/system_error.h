#pragma once
// Errors of the platform in words, and the last file failure worth telling the user.
// Implemented per platform (filesystem_posix.cpp, filesystem_win32.cpp).
#include <string>

// The system's words for an error code of this platform: errno values on POSIX,
// GetLastError and Windows Sockets codes on Windows ("Connection refused").
std::string SystemErrorText(int code);

// The code of the last failed file operation whose cause the user can act on (a full
// disk, a name too long, no permission, a read-only disk, a file where a folder should
// be), 0 when none since ClearFileFailure. Failures that are part of normal work, such
// as a missing file or a folder that already exists, are not kept. Per thread.
int LastFileFailure();
void ClearFileFailure();
// The code of the last failed file operation of any cause, a missing file or folder
// included, 0 when none since ClearFileError: for a message about the one operation
// that just failed. Per thread.
int LastFileError();
void ClearFileError();
// Called by the platform's file operations with the error of a failure.
void NoteFileFailure(int code);
// Per platform: whether a failure with this code is one to tell the user.
bool IsFileFailureWorthTelling(int code);
