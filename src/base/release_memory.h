#pragma once
// Hands the heap's free pages back to the system. Freed memory otherwise stays resident:
// after a long recording and its report a process would keep the size of their peak.
// Nothing where the C library has no such call.
void ReleaseFreedMemory();
