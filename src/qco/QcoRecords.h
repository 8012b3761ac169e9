// Records of the client object whose size and image are fixed.
//
// Every record begins with a header word: its size in bytes in the low 16 bits, version 1 in the high 16 bits.
// Snapshot images of these records travel between processes, so the layouts below must not move; each struct
// proves its size, and its offsets where an image depends on them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/Owners.h"

namespace qco {

constexpr std::uint32_t MakeRecordHeader(std::uint32_t size) { return (1u << 16) | size; }
constexpr std::uint16_t RecordSize(std::uint32_t header) { return static_cast<std::uint16_t>(header & 0xFFFF); }

inline constexpr std::uint32_t kInstanceHeader = 0x11C38;
inline constexpr std::uint32_t kDisplayHeader = 0x10560;
inline constexpr std::uint32_t kNotifyListHeader = 0x10038;
inline constexpr std::uint32_t kTimerListHeader = 0x10020;
inline constexpr std::uint32_t kEnumListHeader = 0x10028;
inline constexpr std::uint32_t kWindowRecordHeader = 0x10040;
inline constexpr std::uint32_t kPropStoreHeader = 0x10004;

}  // namespace qco

struct QcoInstanceRecord;
using QcoInstance = QcoInstanceRecord*;

// Callbacks into the control. The owner is the context given to QcoInst_Create.
using QcoMessageCallback = std::uint32_t (*)(QcoInstance instance, void* owner, const char* text);
using QcoPlainEventCallback = std::uint32_t (*)(QcoInstance instance, void* owner, std::uint32_t code,
                                                std::uint32_t size);
using QcoClickCallback = std::uint32_t (*)(QcoInstance instance, void* owner, std::uint16_t button, std::uint16_t x,
                                           std::uint16_t y, std::uint32_t keys);
using QcoStringCallback = std::uint32_t (*)(QcoInstance instance, void* owner, const char* text, std::uint32_t value1,
                                            std::uint32_t value2);
using QcoLoadFileCallback = std::uint32_t (*)(QcoInstance instance, void* owner, const char* name);
using QcoEventDataCallback = std::uint32_t (*)(QcoInstance instance, void* owner, std::uint32_t code, const void* data,
                                               std::uint32_t size);
// Answers 1 when the hosting page counts as trusted, else 0.
using QcoZoneCallback = std::uint32_t (*)(void* owner);

// The block of callbacks that the control hands to its instance.
struct QcoCallbackBlock {
    std::uint32_t size;  // 64
    std::uint32_t reserved;
    QcoMessageCallback message;
    QcoPlainEventCallback event;  // the control leaves it empty
    QcoClickCallback click;
    QcoStringCallback string;  // the control leaves it empty
    QcoLoadFileCallback loadFile;
    QcoEventDataCallback eventData;
    QcoZoneCallback zone;
};
static_assert(sizeof(QcoCallbackBlock) == 64);

class CQcoProp;
struct QcoDisplayRecord;
struct QcoNotifyList;
struct QcoTimerList;
struct QcoEnumList;
struct QcoWindowRecord;
class CQCOAddr;
class CQCOSess;

// The instance behind every control. Text fields are ANSI in the process code page, zero-terminated.
struct QcoInstanceRecord {
    std::uint32_t header;  // qco::kInstanceHeader
    void* owner;
    char clientName[21];
    char clientSn[21];
    char engineDir[261];
    char launchFilePath[261];
    char moduleIniPath[261];
    char appsrvIniPath[261];
    char clientIniPath[261];
    char iconPath[261];
    char dataFolder[261];
    char scriptLogPath[261];
    char clientPath[261];
    char containerUrl[2048];
    char launchFileUrl[2048];
    char clientVersion[80];
    char connectionEntry[41];
    std::uint16_t iconIndex;
    std::uint32_t launchFileAccepted;
    std::uint32_t restartState;
    std::uint32_t noLoadPending;
    std::uint32_t launchMode;  // 1 = stand-alone, else embedded
    std::uint32_t engineLinkReady;
    std::uint32_t initialPropsDelivered;
    std::uint32_t designMode;
    std::uint32_t cacheLaunchFile;
    std::uint32_t launchFileUsed;
    std::uint32_t passThrough;
    std::uint32_t loggedOn;
    std::uint32_t ipcLaunch;
    CQcoProp* userProps;
    CQcoProp* runtimeProps;
    QcoDisplayRecord* display;
    QcoNotifyList* notify;
    QcoTimerList* timers;
    QcoEnumList* enumList;
    CQCOAddr* address;
    CQCOSess* session;
    QcoCallbackBlock callbacks;
    std::uint32_t connectBlockers;
    std::uint32_t lastError;
    std::uint32_t lastClientError;
    std::uint32_t extendedError;
    std::uint32_t sessionEndAction;
    std::uint32_t logFlags;
    std::uint32_t logOptions;
    std::uint32_t logClassMask;
    char logFileName[261];
    std::uint32_t busyCount;
    HANDLE idleEvent;
    std::uint64_t qfdcdStart;
    std::uint64_t qfdcdEnd;
    std::uint64_t intervalStart;
    std::uint64_t intervalEnd;
    std::uint32_t launchInMemory;
    void* parsedLaunchFile;
    char* rawLaunchData;
    std::uint32_t rawLaunchDataSize;
    DWORD ownThread;  // the thread that made the instance and its timer window (in the former padding)
    CRITICAL_SECTION lock;
};
static_assert(sizeof(QcoInstanceRecord) == 7224);
static_assert(qco::RecordSize(qco::kInstanceHeader) == sizeof(QcoInstanceRecord));
static_assert(offsetof(QcoInstanceRecord, userProps) == 6680);
static_assert(offsetof(QcoInstanceRecord, callbacks) == 6744);
static_assert(offsetof(QcoInstanceRecord, lock) == 7184);

// What the control shows, one per instance.
struct QcoDisplayRecord {
    std::uint32_t header;  // qco::kDisplayHeader
    std::uint32_t uiActive;
    std::uint32_t displayed;
    std::uint32_t scrollbars;
    std::uint32_t docked;
    std::uint32_t autoScale;
    std::uint32_t autoAppResize;
    std::uint32_t fullScreen;
    std::uint32_t titleBar;
    std::uint32_t sizingBorder;
    std::uint32_t objectWindowShown;
    std::uint32_t controlWindowShown;
    std::uint32_t clientWindowShown;
    std::uint32_t width;
    std::uint32_t height;
    std::uint16_t borderWidth;
    std::uint32_t backgroundColor;
    std::uint32_t borderColor;
    std::uint32_t textColor;
    QcoWindowRecord* windowState;  // in an image: the offset of the window-state image, or 0
    char title[257];
    char message[256];
    char engineErrorText[512];
    char controlWindowText[256];
};
static_assert(sizeof(QcoDisplayRecord) == 1376);
static_assert(qco::RecordSize(qco::kDisplayHeader) == sizeof(QcoDisplayRecord));
static_assert(offsetof(QcoDisplayRecord, borderWidth) == 60);
static_assert(offsetof(QcoDisplayRecord, backgroundColor) == 64);
static_assert(offsetof(QcoDisplayRecord, windowState) == 80);
static_assert(offsetof(QcoDisplayRecord, title) == 88);
static_assert(offsetof(QcoDisplayRecord, message) == 345);
static_assert(offsetof(QcoDisplayRecord, engineErrorText) == 601);
static_assert(offsetof(QcoDisplayRecord, controlWindowText) == 1113);

inline constexpr std::uint32_t kQcoWindowRecordSize = 64;
inline constexpr std::uint32_t kQcoDisplayImageSize = sizeof(QcoDisplayRecord) + kQcoWindowRecordSize;
static_assert(kQcoDisplayImageSize == 1440);

// One pending event; the list owns the record and the data copy.
struct QcoNotification {
    QcoNotification* next;
    std::uint32_t code;
    std::uint32_t size;
    void* data;  // null when size is 0
};
static_assert(sizeof(QcoNotification) == 24);

// Events on their way to the thread that created the instance.
struct QcoNotifyList {
    std::uint32_t header;  // qco::kNotifyListHeader
    std::uint32_t count;
    QcoNotification* head;
    QcoNotification* tail;
    HANDLE lock;
    std::uint32_t reason;
    std::uint32_t enabled;
    std::uint32_t dispatching;
    // Set when the list is cleared while the dispatcher holds the event it is handing over, so that a failed
    // hand-over does not bring back an event of a cleared list. It sits where the record had its padding.
    std::uint32_t clearedInFlight;
    std::uint64_t timerId;
};
static_assert(sizeof(QcoNotifyList) == 56);
static_assert(qco::RecordSize(qco::kNotifyListHeader) == sizeof(QcoNotifyList));

// One entry of a notification-list image.
struct QcoNotifyEntryImage {
    std::uint64_t unused;
    std::uint32_t code;
    std::uint32_t size;
    std::uint64_t dataOffset;  // from the start of the image; 0 without data
};
static_assert(sizeof(QcoNotifyEntryImage) == 24);

// The head of a notification-list image: the live record with its pointers turned into offsets or zeros.
struct QcoNotifyListImage {
    std::uint32_t header;
    std::uint32_t count;
    std::uint64_t entryOffset;  // 56 when count > 0, else 0
    std::uint64_t zero1;
    std::uint64_t zero2;
    std::uint32_t reason;  // not kept: 0
    std::uint32_t enabled;
    std::uint32_t dispatching;
    std::uint32_t padding;
    std::uint64_t timerId;  // not kept: 0
};
static_assert(sizeof(QcoNotifyListImage) == 56);

using QcoTimerCallback = std::uint32_t (*)(QcoInstance instance, std::uint64_t timerId);

// One timer of an instance.
struct QcoTimerRecord {
    QcoTimerRecord* next;
    std::uint32_t repeat;  // 0 = one-shot
    std::uint32_t interval;
    QcoInstance instance;
    std::uint64_t timerId;
    QcoTimerCallback callback;
};
static_assert(sizeof(QcoTimerRecord) == 40);

// The timers of an instance and its hidden timer window.
struct QcoTimerList {
    std::uint32_t header;  // qco::kTimerListHeader
    std::uint32_t count;
    QcoTimerRecord* head;
    HANDLE lock;
    HWND window;
};
static_assert(sizeof(QcoTimerList) == 32);
static_assert(qco::RecordSize(qco::kTimerListHeader) == sizeof(QcoTimerList));

struct QcoEnumNode;

// The enumeration handles of an instance.
struct QcoEnumList {
    std::uint32_t header;  // qco::kEnumListHeader
    std::uint32_t nextHandle;
    std::uint32_t count;
    QcoEnumNode* first;
    QcoEnumNode* last;
    HANDLE lock;
};
static_assert(sizeof(QcoEnumList) == 40);
static_assert(qco::RecordSize(qco::kEnumListHeader) == sizeof(QcoEnumList));
