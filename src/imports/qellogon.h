// The logon-dialog library qellogon.dll: a modal dialog that asks the user for a user name and a password. The
// caller fills a request (owner window, titles, and a logon information record with the name, realm and host it
// may show) and gets back a new logon information record with what the user entered; the password travels as a
// protected blob of the protected memory store, never in clear.
//
// Threads: the dialog runs on the calling thread, which it blocks until the user confirms or cancels.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#ifdef QELLOGON_BUILDING
#define QELLOGON_API extern "C" __declspec(dllexport)
#else
#define QELLOGON_API extern "C" __declspec(dllimport)
#endif

struct ProtectedBlob;

inline constexpr std::uint32_t kQelLogonInfoVersion = 4;
inline constexpr std::uint32_t kQelLogonRequestKind = 4;
// CreateQELLogonDlgA's result when the user confirmed the dialog.
inline constexpr std::uint32_t kQelLogonConfirmed = 0x320000;
// Its result when the user cancelled; any result but kQelLogonConfirmed means no answer.
inline constexpr std::uint32_t kQelLogonCancelled = 0x320001;
inline constexpr std::uint32_t kQelLogonFailed = 0x320002;

// What the dialog shows, and what it answers.
struct QELLOGONINFO {
    std::uint32_t version;  // kQelLogonInfoVersion
    char* userName;         // null when none
    char* realm;            // null when none
    char* hostPort;         // "host:port", null when none
    std::uint64_t reserved;
    ProtectedBlob* password;  // the request's: set by QELLOGONINFOSetPwSecret; the answer's: owned by the record
};
static_assert(offsetof(QELLOGONINFO, userName) == 8);
static_assert(offsetof(QELLOGONINFO, password) == 40);
static_assert(sizeof(QELLOGONINFO) == 48);

struct QELLOGONDLGREQUEST {
    HWND owner;
    std::uint64_t reserved1;
    std::uint64_t reserved2;
    const char* title;
    const char* caption;
    std::uint64_t reserved3;
    std::uint64_t reserved4;
    std::uint32_t reserved5;
    std::uint64_t reserved6;
    std::uint32_t kind;  // kQelLogonRequestKind
    QELLOGONINFO info;
};
static_assert(offsetof(QELLOGONDLGREQUEST, title) == 24);
static_assert(offsetof(QELLOGONDLGREQUEST, reserved5) == 56);
static_assert(offsetof(QELLOGONDLGREQUEST, kind) == 72);
static_assert(offsetof(QELLOGONDLGREQUEST, info) == 80);

// Shows the dialog; on kQelLogonConfirmed *answer is a new record (free with FreeQELLogonInfo), else null.
QELLOGON_API std::uint32_t CreateQELLogonDlgA(const QELLOGONDLGREQUEST* request, QELLOGONINFO** answer,
                                              std::uint64_t reserved1, std::uint64_t reserved2);
// Releases an answer record with its texts and its password blob.
QELLOGON_API void FreeQELLogonInfo(QELLOGONINFO* info);
// Stores `secret` as the record's password and returns the value the field held before; the caller owns both.
QELLOGON_API ProtectedBlob* QELLOGONINFOSetPwSecret(QELLOGONINFO* info, ProtectedBlob* secret);

// The dialog's controls, for whoever drives it (tests find the dialog by its title).
inline constexpr int kQelLogonUserNameControl = 1001;
inline constexpr int kQelLogonPasswordControl = 1002;
inline constexpr int kQelLogonPromptControl = 1003;
