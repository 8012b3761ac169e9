// Texts that the control reads from the client object: buffers of the client object's allocator, owned until the
// end of the method, and the conversions of ANSI texts to UTF-16.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <cstdint>
#include <string>
#include <utility>

#include "qco/QcoMem.h"
#include "runtime/Status.h"

// Owns a UTF-16 text from QcoMem_CallocEx and frees it with QcoMem_FreeEx.
class PropBuffer {
public:
    PropBuffer() = default;
    ~PropBuffer() {
        if (text_ != nullptr) QcoMem_FreeEx(nullptr, text_);
    }
    PropBuffer(const PropBuffer&) = delete;
    PropBuffer& operator=(const PropBuffer&) = delete;

    wchar_t** Put() { return &text_; }
    const wchar_t* Get() const { return text_; }

private:
    wchar_t* text_ = nullptr;
};

// Reads a text whose UTF-16 length (terminator included) `length` gives and `read` then writes; on success `text`
// holds a buffer from QcoMem_CallocEx, on failure it is null and the status of the failing step is returned.
template <typename Length, typename Read>
QcoStatus ReadWideText(Length&& length, Read&& read, wchar_t** text) {
    *text = nullptr;
    std::uint32_t count = 0;
    QcoStatus status = length(&count);
    if (status != QcoCode::kOk) return status;
    void* buffer = nullptr;
    status = QcoMem_CallocEx(nullptr, (static_cast<size_t>(count) + 1) * sizeof(wchar_t), &buffer);
    if (status != QcoCode::kOk) return status;
    status = read(static_cast<wchar_t*>(buffer), count + 1);
    if (status != QcoCode::kOk) {
        QcoMem_FreeEx(nullptr, buffer);
        return status;
    }
    *text = static_cast<wchar_t*>(buffer);
    return QcoCode::kOk;
}

// The ANSI text of the thread's code page in UTF-16; an empty text when it cannot be converted.
std::wstring WideFromAnsi(const char* text);

// A BSTR of an ANSI text of the thread's code page; null when it cannot be made.
BSTR BstrFromAnsi(const char* text);
