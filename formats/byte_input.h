// SPDX-License-Identifier: MIT
// The adapters' view of an input opened through the file layer: a local file,
// an archive member or an HTTP stream, behind one owning handle.
//
// One thread uses an input at a time. Reads of a stream may block (up to the
// file layer's time-out); ReadAvailable never waits.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace vorn::formats {

class ByteInput {
public:
    virtual ~ByteInput() = default;
    // Bytes delivered; 0 on an error or a stream time-out; -1 past the end.
    virtual int Read(void* buffer, int bytes) = 0;
    // Bytes delivered without waiting; 0 when a running stream has nothing
    // buffered yet; -1 at the end of a file or of a stream that ended.
    virtual int ReadAvailable(void* buffer, int bytes) = 0;
    // Moves to `position` of the content (a stream is requested again and
    // skips ahead). False on failure; the input stays usable then.
    virtual bool SeekAbsolute(int64_t position) = 0;
    // Content length; -1 for a stream of unknown length.
    virtual int64_t Size() = 0;
};

// Opens `path` through the file layer (local file, "archive>member" or an
// "http://" URL). Null when it cannot be opened.
std::unique_ptr<ByteInput> OpenByteInput(const std::string& path);

}  // namespace vorn::formats
