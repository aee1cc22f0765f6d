#pragma once
// Hands memory the program freed back to the system where the allocator keeps it (glibc
// keeps freed small blocks in its arenas: a dropped device of 65,536 processes otherwise
// stays in the resident size for good).
void ReturnFreedMemory();
