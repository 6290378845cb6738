// SPDX-License-Identifier: MIT
// Small shared helpers: text and path scanning, traffic counters, heap blocks.
//
// Paths are UTF-8. The scanners step over whole characters (CharByteLength) so
// that no byte inside a multi-byte character is taken for a separator, a dot or
// a line end. A local path splits at '/' only; '>' joins an archive and its
// member, whose name splits at '/' and also at '\\'.
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vorn {

// Bytes of the character at p: the UTF-8 sequence length, never past a NUL.
int CharByteLength(const char* p);
// The same within `available` bytes (at least 1): no byte at or past
// p + available is read, so a sequence cut by the end of a buffer ends there.
int CharByteLength(const char* p, int available);
size_t TextLength(const char* s);
// Copies at most n-1 bytes and a NUL (n >= 1); returns the bytes copied.
size_t CopyTextBounded(char* dst, const char* src, size_t n);
void MemCopy(void* dst, const void* src, size_t n);
void MemFill(void* dst, int value, size_t n);
// a*b/c rounded half away from zero with a 64-bit intermediate; -1 when c is 0
// or the result does not fit in 32 bits.
int MulDivRounded(int a, int b, int c);
// Length of the line at text; *next receives the offset of the next line.
// CR counts as CR LF (next = index + 2), LF as one byte, a NUL ends without
// being consumed.
int FindLineEnd(const char* text, int length, int* next);
// True for "http://" or "ftp://" at the start (case-sensitive).
bool IsUrl(const char* text);
// A disc image by its name: ".cue", ".nrg" or ".toc" at the end, any case.
bool IsDiscImageName(std::string_view name);
// What the CD entry plays: a block device (a drive), or a regular file
// named as a disc image.
bool IsDiscSource(const std::string& path);
// '#', '&', '+', '?' and bytes >= 0x80 become %xx (lowercase); dst must hold
// 3 * strlen(src) + 1 bytes.
void UrlEscape(const char* src, char* dst);

// Path helpers; a null destination only computes.
int GetFolderPart(char* dst, const char* path, int n);
int GetPathWithoutExtension(char* dst, const char* path, int n);
const char* GetFileNamePart(const char* path);
const char* GetExtensionPart(const char* path);

// Traffic counters read by the display's traffic panel. Statistics only: a
// lost update between threads is tolerated, but the fields are atomics.
int CountedConnect(int sock, const sockaddr* addr, socklen_t len);
ssize_t CountedRecv(int sock, void* buf, size_t size, int flags);
int CountedCloseSocket(int sock);
void TakeNetworkCounters(int* openSockets, int* receivedBytes, int* zero);
void AddFileReadBytes(int64_t bytes);
void TakeFileCounters(int* readBytes, int* zero1, int* zero2);

void* HeapAllocate(size_t size);
void* HeapReallocate(void* block, size_t size);
int HeapRelease(void* block);

}  // namespace vorn
