// What a gateway test prints when a session cycle leaves something behind: the type of each handle opened since a
// snapshot, and the TLS layer's socket list with which of its sockets the proxy registry still holds.
#pragma once

#include <windows.h>
#include <tlhelp32.h>
#include <winternl.h>

#include <cstdint>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Lib/Client/Proxy/Proxy_Core.h"
#include "Lib/Client/SslAsock/SslASock_Core.h"

namespace kpxtest {

// The handle values the process has open, found as process_usage::HandlesInUse finds them.
inline std::set<std::uintptr_t> OpenHandles() {
    constexpr std::uintptr_t kStep = 4;
    constexpr std::uintptr_t kEmptyRun = 4096;
    std::set<std::uintptr_t> values;
    std::uintptr_t highest = 0;
    for (std::uintptr_t value = kStep; value <= highest + kEmptyRun * kStep; value += kStep) {
        DWORD flags = 0;
        if (::GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) {
            values.insert(value);
            highest = value;
        }
    }
    return values;
}

// The threads that the process runs now.
inline std::size_t ThreadsInProcess() {
    const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    std::size_t count = 0;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = ::Thread32First(snapshot, &entry); more != FALSE; more = ::Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID == ::GetCurrentProcessId()) ++count;
    }
    ::CloseHandle(snapshot);
    return count;
}

// The object type of a handle ("Event", "File", ...), "?" when the system does not say.
inline std::string HandleType(std::uintptr_t value) {
    using QueryObject = LONG(NTAPI*)(HANDLE, int, void*, ULONG, ULONG*);
    static const auto query = reinterpret_cast<QueryObject>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleA("ntdll.dll"), "NtQueryObject")));
    constexpr int kObjectTypeInformation = 2;
    alignas(8) unsigned char buffer[1024] = {};
    ULONG length = 0;
    if (query == nullptr ||
        query(reinterpret_cast<HANDLE>(value), kObjectTypeInformation, buffer, sizeof(buffer), &length) != 0) {
        return "?";
    }
    const auto* name = reinterpret_cast<const UNICODE_STRING*>(buffer);  // the type's name comes first
    std::string text;
    for (USHORT i = 0; name->Buffer != nullptr && i < name->Length / sizeof(wchar_t); ++i) {
        text += static_cast<char>(name->Buffer[i]);
    }
    return text.empty() ? "?" : text;
}

// The object's name, "" for an unnamed one.
inline std::string HandleName(std::uintptr_t value) {
    using QueryObject = LONG(NTAPI*)(HANDLE, int, void*, ULONG, ULONG*);
    static const auto query = reinterpret_cast<QueryObject>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleA("ntdll.dll"), "NtQueryObject")));
    constexpr int kObjectNameInformation = 1;
    alignas(8) unsigned char buffer[2048] = {};
    ULONG length = 0;
    if (query == nullptr ||
        query(reinterpret_cast<HANDLE>(value), kObjectNameInformation, buffer, sizeof(buffer), &length) != 0) {
        return "";
    }
    const auto* name = reinterpret_cast<const UNICODE_STRING*>(buffer);
    std::string text;
    for (USHORT i = 0; name->Buffer != nullptr && i < name->Length / sizeof(wchar_t); ++i) {
        text += static_cast<char>(name->Buffer[i]);
    }
    return text;
}

// Whether every handle opened since `before` is an unnamed event, as the C++ runtime's mutex makes for itself the
// first time two threads contend for it (and keeps), and at most `most` of them: a session's events, files and
// sockets are none of these.
inline bool OnlyLazyMutexEvents(const std::set<std::uintptr_t>& before, std::size_t most) {
    std::size_t count = 0;
    for (const std::uintptr_t value : OpenHandles()) {
        if (before.count(value) != 0) continue;
        if (HandleType(value) != "Event" || !HandleName(value).empty()) return false;
        ++count;
    }
    return count <= most;
}

// One line per handle opened since `before`.
inline std::string DescribeNewHandles(const std::set<std::uintptr_t>& before) {
    std::ostringstream text;
    for (const std::uintptr_t value : OpenHandles()) {
        if (before.count(value) != 0) continue;
        text << "  new handle " << value << ": " << HandleType(value);
        if (const std::string name = HandleName(value); !name.empty()) text << " \"" << name << "\"";
        text << "\n";
    }
    return text.str();
}

// The TLS socket list: how many records, and for each its handles and whether the proxy registry still holds its
// transport socket.
inline std::string DescribeTlsList() {
    struct Entry {
        std::uint64_t key, proxied, real;
    };
    std::vector<Entry> entries;
    SslSocketList* list = SslSocketListOf();
    if (list == nullptr) return "  TLS list: not made\n";
    ::EnterCriticalSection(&list->lock);
    const std::uint64_t count = list->count;
    for (const SslSocketListEntry* entry = list->head; entry != nullptr; entry = entry->next) {
        entries.push_back({entry->key, entry->record != nullptr ? entry->record->proxiedSocket : 0,
                           entry->record != nullptr ? entry->record->realSocket : 0});
    }
    ::LeaveCriticalSection(&list->lock);
    std::ostringstream text;
    text << "  TLS list: " << count << " records\n";
    std::size_t registered = 0;
    for (const Entry& entry : entries) {
        const bool inRegistry = _Proxy_SocketFind(static_cast<TransportHandle>(entry.proxied)) != nullptr;
        if (inRegistry) ++registered;
        text << "    TLS socket " << entry.key << ": transport " << entry.proxied << ", system socket " << entry.real
             << (inRegistry ? ", in the proxy registry" : "") << "\n";
    }
    text << "  proxy registry: " << registered << " of these transports\n";
    return text.str();
}

}  // namespace kpxtest
