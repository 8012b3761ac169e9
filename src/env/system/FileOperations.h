// Whole-file reads and writes through one file stream, shared with other processes while open. An object serves
// one call at a time.
#pragma once

#include <fstream>
#include <string>
#include <vector>

class IFileOperations {
public:
    // `mode` is a set of std::ios_base open-mode bits.
    virtual bool ReadFile(std::string path, int mode, std::vector<char>& bytes) = 0;
    virtual bool WriteFile(std::string path, const std::vector<char>& bytes, int mode) = 0;
    virtual ~IFileOperations() = default;
};

class FileOperations : public IFileOperations {
public:
    // False when the file does not open or the read failed badly; an empty file leaves `bytes` as it was.
    bool ReadFile(std::string path, int mode, std::vector<char>& bytes) override;
    // The same for a path outside the ANSI code page.
    bool ReadFile(const std::wstring& path, int mode, std::vector<char>& bytes);
    // False when the file does not open or any byte could not be written.
    bool WriteFile(std::string path, const std::vector<char>& bytes, int mode) override;

private:
    bool ReadOpened(std::vector<char>& bytes);

    std::fstream stream;
};
