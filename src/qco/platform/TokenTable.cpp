#include "qco/platform/TokenTable.h"

#include <windows.h>

#include <cstddef>
#include <cstring>
#include <cwchar>
#include <new>
#include <span>

#include "qco/platform/QcoMutex.h"
#include "runtime/CodePage.h"
#include "runtime/Format.h"
#include "runtime/Owners.h"

namespace {

constexpr DWORD kTableWaitMs = 1000;
constexpr std::size_t kProbeBytes = 270;
constexpr char kSubstitute = 0x1A;
constexpr std::uint32_t kTokenInBuffer = 15;
constexpr std::uint32_t kTokenWithoutOutput = 16;

// One kept wide text; allocated from the process heap with room for the text behind it.
struct TokenNode {
    TokenNode* next;
    char token[kWideTokenLength + 1];
    std::uint32_t length;  // characters, without the terminator
    wchar_t text[1];
};

TokenNode* g_head = nullptr;
std::uint32_t g_counter = 0;
HANDLE g_mutex = nullptr;

// The seed weighs the hour more than the other parts of the time.
constexpr std::uint32_t kSeedHourWeight = 13331;

std::uint32_t CounterSeed() {
    SYSTEMTIME now = {};
    ::GetLocalTime(&now);
    std::uint32_t seed = ::GetCurrentProcessId();
    seed *= now.wMilliseconds + 1U;
    seed *= now.wSecond + 1U;
    seed *= now.wMinute + 1U;
    seed *= now.wHour * kSeedHourWeight + kSeedHourWeight;
    return seed;
}

bool IsTokenStart(const char* text, std::size_t remaining) {
    return remaining >= kWideTokenLength && text[0] == '_' && text[1] == '_' && text[2] == 'Q' && text[3] == 'C' &&
           text[4] == 'O';
}

DWORD AnsiFlags() { return Cp_WideCharFlags(CP_ACP); }

// The plain conversion into the caller's buffer: whole characters, the code page's substitutes where it has none.
std::uint32_t ConvertDirectly(const wchar_t* text, char* buffer, std::uint32_t size) {
    return static_cast<std::uint32_t>(Cp_WideToMultiByte(CP_ACP, text, -1, buffer, static_cast<int>(size)));
}

// True when the ANSI code page holds the whole text. The whole text is probed, however long it is.
bool FitsAnsiCodePage(const wchar_t* text) {
    if (::GetACP() == CP_UTF8) return true;
    const int needed = ::WideCharToMultiByte(CP_ACP, AnsiFlags(), text, -1, nullptr, 0, &kSubstitute, nullptr);
    if (needed <= 0) return true;  // nothing to keep: the plain conversion answers

    char stack[kProbeBytes];
    char* probe = stack;
    WipedBuffer heap;
    if (static_cast<std::size_t>(needed) > sizeof(stack)) {
        heap.Resize(needed);  // wiped on release: the text may be a secret
        probe = reinterpret_cast<char*>(heap.Data());
    }
    const int converted = ::WideCharToMultiByte(CP_ACP, AnsiFlags(), text, -1, probe, needed, &kSubstitute, nullptr);
    const bool fits = std::memchr(probe, kSubstitute, converted > 0 ? converted : 0) == nullptr;
    WipeMemory(stack, sizeof(stack));
    return fits;
}

TokenNode* FindByText(const wchar_t* text) {
    for (TokenNode* node = g_head; node != nullptr; node = node->next) {
        if (std::wcscmp(node->text, text) == 0) return node;
    }
    return nullptr;
}

TokenNode* FindByToken(const char* token) {
    for (TokenNode* node = g_head; node != nullptr; node = node->next) {
        if (std::memcmp(node->token, token, kWideTokenLength) == 0) return node;
    }
    return nullptr;
}

TokenNode* AddNode(const wchar_t* text) {
    const std::size_t length = std::wcslen(text);
    const std::size_t bytes = offsetof(TokenNode, text) + (length + 1) * sizeof(wchar_t);
    auto* node = static_cast<TokenNode*>(::HeapAlloc(::GetProcessHeap(), 0, bytes));
    if (node == nullptr) return nullptr;
    FormatBounded(std::span<char>(node->token), "__QCO%08lX__", static_cast<unsigned long>(g_counter));
    ++g_counter;
    node->length = static_cast<std::uint32_t>(length);
    std::wmemcpy(node->text, text, length + 1);
    node->next = g_head;
    g_head = node;
    return node;
}

// Output of AnsiTokenToWide: characters written so far into a buffer, or counted when there is none.
class WideOutput {
public:
    WideOutput(wchar_t* buffer, std::uint32_t size) : buffer_(size > 0 ? buffer : nullptr), size_(size) {}

    bool Full() const { return full_; }

    void AppendAnsi(const char* text, std::size_t length) {
        if (length == 0) return;
        const int units = Cp_MultiByteToWide(CP_ACP, text, static_cast<int>(length), nullptr, 0);
        if (units <= 0) return;
        if (buffer_ == nullptr) {
            used_ += units;
            return;
        }
        if (used_ + units < size_) {
            Cp_MultiByteToWide(CP_ACP, text, static_cast<int>(length), buffer_ + used_,
                               static_cast<int>(size_ - used_));
            used_ += units;
            return;
        }
        // The piece does not fit: keep its whole characters up to the end of the buffer.
        Cp_MultiByteToWide(CP_ACP, text, static_cast<int>(length), buffer_ + used_, static_cast<int>(size_ - used_));
        Finish(static_cast<std::uint32_t>(std::wcslen(buffer_)));
    }

    void AppendWide(const wchar_t* text, std::uint32_t length) {
        if (buffer_ == nullptr) {
            used_ += length;
            return;
        }
        if (used_ + length < size_) {
            std::wmemcpy(buffer_ + used_, text, length);
            used_ += length;
            return;
        }
        std::wmemcpy(buffer_ + used_, text, size_ - used_);
        Finish(static_cast<std::uint32_t>(Cp_TerminateWide(buffer_, static_cast<int>(size_))));
    }

    std::uint32_t Result() {
        if (buffer_ == nullptr) return used_ + 1;
        buffer_[used_] = L'\0';
        return used_;
    }

private:
    void Finish(std::uint32_t used) {
        used_ = used;
        full_ = true;
    }

    wchar_t* buffer_;
    std::uint32_t size_;
    std::uint32_t used_ = 0;
    bool full_ = false;
};

}  // namespace

std::uint32_t WideToAnsiToken(const wchar_t* text, char* buffer, std::uint32_t size) {
    if (text == nullptr) text = L"";
    if (FitsAnsiCodePage(text)) return ConvertDirectly(text, buffer, size);

    if (buffer == nullptr || size == 0) return kTokenWithoutOutput;
    if (size <= kWideTokenLength) return ConvertDirectly(text, buffer, size);
    const QcoMutexHold hold(g_mutex, kTableWaitMs);
    if (!hold.Held()) return ConvertDirectly(text, buffer, size);

    const TokenNode* node = FindByText(text);
    if (node == nullptr) node = AddNode(text);
    if (node == nullptr) return ConvertDirectly(text, buffer, size);
    std::memcpy(buffer, node->token, kWideTokenLength + 1);
    return kTokenInBuffer;
}

std::uint32_t AnsiTokenToWide(const char* text, wchar_t* buffer, std::uint32_t size) {
    WideOutput output(buffer, size);
    if (text == nullptr) return output.Result();

    const std::size_t length = std::strlen(text);
    std::size_t plainStart = 0;
    std::size_t at = 0;
    while (at < length && !output.Full()) {
        if (!IsTokenStart(text + at, length - at)) {
            ++at;
            continue;
        }
        output.AppendAnsi(text + plainStart, at - plainStart);
        if (output.Full()) break;
        bool mapped = false;
        {
            const QcoMutexHold hold(g_mutex, kTableWaitMs);
            const TokenNode* node = hold.Held() ? FindByToken(text + at) : nullptr;
            if (node != nullptr) {
                output.AppendWide(node->text, node->length);
                mapped = true;
            }
        }
        // A token that the table does not know is foreign text of the same shape: it passes through as it is.
        if (!mapped) output.AppendAnsi(text + at, kWideTokenLength);
        at += kWideTokenLength;
        plainStart = at;
    }
    if (!output.Full()) output.AppendAnsi(text + plainStart, length - plainStart);
    return output.Result();
}

const char* FindWideToken(const char* bytes, std::uint32_t length, std::uint32_t* tokenLength) {
    if (tokenLength != nullptr) *tokenLength = 0;
    if (bytes == nullptr) return nullptr;
    for (std::uint32_t at = 0; at + kWideTokenLength <= length; ++at) {
        if (IsTokenStart(bytes + at, length - at)) {
            if (tokenLength != nullptr) *tokenLength = kWideTokenLength;
            return bytes + at;
        }
    }
    return nullptr;
}

void TokenTable_Init() {
    if (g_mutex == nullptr) g_mutex = QcoMutexCreate();
    if (g_counter == 0) g_counter = CounterSeed();
}

void TokenTable_Term() {
    {
        const QcoMutexHold hold(g_mutex, kTableWaitMs);
        while (g_head != nullptr) {
            TokenNode* node = g_head;
            g_head = node->next;
            WipeMemory(node->text, (node->length + 1) * sizeof(wchar_t));
            ::HeapFree(::GetProcessHeap(), 0, node);
        }
    }
    QcoMutexClose(g_mutex);
    g_mutex = nullptr;
}
