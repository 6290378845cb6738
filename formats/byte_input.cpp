// SPDX-License-Identifier: MIT
#include "formats/byte_input.h"

#include "engine/io/vfile.h"

namespace vorn::formats {

namespace {

class FileLayerInput final : public ByteInput {
public:
    explicit FileLayerInput(VFile* f) : m_file(f) {}
    ~FileLayerInput() override { VFile::Close(m_file); }
    int Read(void* buffer, int bytes) override { return VFile::Read(m_file, buffer, bytes); }
    int ReadAvailable(void* buffer, int bytes) override {
        return VFile::ReadAvailable(m_file, buffer, bytes);
    }
    // A stream is requested again; the file layer swaps the handle on success.
    bool SeekAbsolute(int64_t position) override {
        return position >= 0 && VFile::SeekAbsolute(&m_file, position) != 0;
    }
    int64_t Size() override { return VFile::Size(m_file); }

private:
    VFile* m_file;
};

}  // namespace

std::unique_ptr<ByteInput> OpenByteInput(const std::string& path) {
    VFile* f = VFile::Open(path);
    if (!f) return nullptr;
    return std::make_unique<FileLayerInput>(f);
}

}  // namespace vorn::formats
