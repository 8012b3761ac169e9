#include "env/system/FileOperations.h"

namespace {
std::ios_base::openmode OpenMode(int mode) { return static_cast<std::ios_base::openmode>(mode); }
}  // namespace

bool FileOperations::ReadFile(std::string path, int mode, std::vector<char>& bytes) {
    stream.clear();
    stream.open(path, OpenMode(mode));
    return ReadOpened(bytes);
}

bool FileOperations::ReadFile(const std::wstring& path, int mode, std::vector<char>& bytes) {
    stream.clear();
    stream.open(path.c_str(), OpenMode(mode));
    return ReadOpened(bytes);
}

bool FileOperations::ReadOpened(std::vector<char>& bytes) {
    if (!stream.is_open()) return false;
    stream.seekg(0, std::ios_base::end);
    const std::streamoff size = stream.tellg();
    stream.seekg(0, std::ios_base::beg);
    if (size > 0) {
        bytes.assign(static_cast<std::size_t>(size), '\0');
        stream.read(bytes.data(), size);
    }
    const bool ok = !stream.bad();
    stream.close();
    return ok;
}

bool FileOperations::WriteFile(std::string path, const std::vector<char>& bytes, int mode) {
    stream.clear();
    if (!stream.is_open()) stream.open(path, OpenMode(mode));
    if (!stream.is_open()) return false;
    for (char byte : bytes) stream << byte;
    stream.flush();
    // A write that did not complete leaves the fail or bad bit; either is a failed write.
    const bool ok = !stream.fail();
    stream.close();
    return ok && !stream.fail();
}
