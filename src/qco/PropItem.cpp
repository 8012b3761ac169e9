#include "qco/PropItem.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "qco/QcoMem.h"
#include "runtime/Format.h"
#include "runtime/SecMem.h"

namespace {

constexpr std::uint32_t kTypeMask = 0x7FFF0000;
constexpr std::uint32_t kTagText = 0x10000;
constexpr std::uint32_t kTagBool = 0x20000;
constexpr std::uint32_t kTagLong = 0x40000;
constexpr std::uint32_t kTagNumber = 0x80000;
constexpr std::uint32_t kSecretMode = 0x10000;  // protected in this process only

// Copies `text` into an owned buffer, reusing it when the text and its terminator fit. False when a new buffer
// cannot be had; the buffer is then gone.
bool StoreText(char*& buffer, std::size_t& capacity, const char* text) {
    const std::size_t needed = std::strlen(text) + 1;
    if (buffer != nullptr && needed <= capacity) {
        std::memset(buffer, 0, capacity);
        std::memcpy(buffer, text, needed);
        return true;
    }
    if (buffer != nullptr) {
        QcoMem_Zero(buffer, capacity);
        QcoMem_Free(buffer);
    }
    buffer = static_cast<char*>(QcoMem_Alloc(needed));
    capacity = buffer != nullptr ? needed : 0;
    if (buffer == nullptr) return false;
    std::memcpy(buffer, text, needed);
    return true;
}

void FreeText(char*& buffer, std::size_t& capacity) {
    if (buffer != nullptr) {
        // Values may have held scrambled or secret text.
        QcoMem_Zero(buffer, capacity);
        QcoMem_Free(buffer);
    }
    buffer = nullptr;
    capacity = 0;
}

// Reads an unsigned 32-bit decimal text the way the setter writes it.
std::uint32_t ReadULong(const char* text) { return static_cast<std::uint32_t>(std::strtoull(text, nullptr, 10)); }

}  // namespace

void* QcoCountedObject::operator new(std::size_t size) {
    void* block = QcoMem_Alloc(size);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

void* QcoCountedObject::operator new(std::size_t size, const std::nothrow_t&) noexcept { return QcoMem_Alloc(size); }

void QcoCountedObject::operator delete(void* block) { QcoMem_Free(block); }

int QcoCopyText(const char* text, char* buffer, std::uint32_t size) {
    const std::size_t length = std::strlen(text);
    if (size == 0) return static_cast<int>(length);
    if (buffer == nullptr) return -1;
    const std::size_t copied = std::min<std::size_t>(length, size - 1);
    std::memcpy(buffer, text, copied);
    buffer[copied] = 0;
    return static_cast<int>(copied);
}

// ---- CPropItem ----

CPropItem::CPropItem(std::uint32_t word) : flags_(word) {}

CPropItem::CPropItem(const char* name, const char* value, std::uint32_t word) : flags_(word) {
    SetName(name);
    SetValue(value, word);
}

CPropItem::CPropItem(const CPropItem& other) : QcoCountedObject(), flags_(other.flags_) { CopyFrom(other); }

CPropItem& CPropItem::operator=(const CPropItem& other) {
    if (this != &other) {
        FreeText(value_, valueCapacity_);
        DropProtected();
        flags_ = other.flags_;
        CopyFrom(other);
    }
    return *this;
}

void CPropItem::CopyFrom(const CPropItem& other) {
    SetName(other.name_);
    // Reading the source's value is no change to it, so a const source may be read.
    auto& source = const_cast<CPropItem&>(other);
    PropValueRead read(&source);
    if (read.Text() != nullptr) SetValue(read.Text(), kTagText);
}

CPropItem* CPropItem::ConstructText(const char* name, const char* value, std::uint32_t word) {
    return new (std::nothrow) CPropItem(name, value, word);
}

CPropItem* CPropItem::CopyConstruct(const CPropItem& other) { return new (std::nothrow) CPropItem(other); }

CPropItem* CPropItem::ConstructBool(const char* name, BOOL value) {
    auto* item = new (std::nothrow) CPropItem(kTagText);
    if (item == nullptr) return nullptr;
    item->SetName(name);
    item->SetBool(value);
    return item;
}

CPropItem* CPropItem::ConstructLong(const char* name, std::int32_t value) {
    auto* item = new (std::nothrow) CPropItem(kTagText);
    if (item == nullptr) return nullptr;
    item->SetName(name);
    item->SetLong(value);
    return item;
}

CPropItem* CPropItem::ConstructULong(const char* name, std::uint32_t value) {
    auto* item = new (std::nothrow) CPropItem(kTagText);
    if (item == nullptr) return nullptr;
    item->SetName(name);
    item->SetULong(value);
    return item;
}

CPropItem* CPropItem::ConstructInt64(const char* name, std::int64_t value) {
    auto* item = new (std::nothrow) CPropItem(kTagText);
    if (item == nullptr) return nullptr;
    item->SetName(name);
    item->SetInt64(value);
    return item;
}

CPropItem::~CPropItem() {
    FreeText(name_, nameCapacity_);
    FreeText(value_, valueCapacity_);
    DropProtected();
}

void CPropItem::DropProtected() {
    if (protected_ != nullptr) SecMem_Free(protected_);
    protected_ = nullptr;
    clear_ = nullptr;
}

BOOL CPropItem::HasFlag(std::uint32_t mask) const { return (flags_ & mask) != 0 ? TRUE : FALSE; }

void CPropItem::SetName(const char* name) {
    if (name != nullptr) StoreText(name_, nameCapacity_, name);
}

const char* CPropItem::GetName() const { return name_; }

int CPropItem::Reserved4() { return -1; }
int CPropItem::Reserved5() { return -1; }

void CPropItem::SetULong(std::uint32_t value) {
    char text[16];
    FormatBounded(text, "%lu", static_cast<unsigned long>(value));
    SetValue(text, kTagNumber);
}

void CPropItem::SetInt64(std::int64_t value) {
    char text[24];
    FormatBounded(text, "%lld", static_cast<long long>(value));
    // Word 1 carries no type tag: a 64-bit item keeps only its attributes.
    SetValue(text, 1);
}

void CPropItem::SetLong(std::int32_t value) {
    char text[16];
    FormatBounded(text, "%li", static_cast<long>(value));
    SetValue(text, kTagLong);
}

void CPropItem::SetBool(BOOL value) { SetValue(value == 1 ? "TRUE" : "FALSE", kTagBool); }

void CPropItem::SetValue(const char* text, std::uint32_t word) {
    if (text == nullptr) return;
    if (IsSecret()) {
        DropProtected();
        const std::size_t size = std::strlen(text) + 1;
        if (size <= 0xFFFFFFFFu) {
            void* clear = SecMem_Alloc(static_cast<std::uint32_t>(size), kSecretMode);
            if (clear != nullptr) {
                std::memcpy(clear, text, size);
                protected_ = SecMem_Lock(clear);
                if (protected_ == nullptr) SecMem_Free(clear);
            }
        }
    } else if (!StoreText(value_, valueCapacity_, text)) {
        valueCapacity_ = 0;
    }
    flags_ = (flags_ & ~kTypeMask) | (word & kTypeMask);
}

const char* CPropItem::AcquireValue() {
    if (!IsSecret()) return value_;
    if (protected_ == nullptr) return nullptr;
    clear_ = SecMem_Unlock(protected_);
    if (clear_ == nullptr) {
        SecMem_Free(protected_);
        protected_ = nullptr;
        return nullptr;
    }
    return static_cast<const char*>(clear_);
}

void CPropItem::ReleaseValue() {
    if (!IsSecret() || protected_ == nullptr) return;
    clear_ = nullptr;
    if (SecMem_Lock(protected_) == nullptr) {
        SecMem_Free(protected_);
        protected_ = nullptr;
    }
}

int CPropItem::GetULong(std::uint32_t* out) {
    if (out == nullptr || (flags_ & (kTagText | kTagNumber)) == 0) return 0;
    PropValueRead read(this);
    if (read.Text() == nullptr) return 0;
    *out = ReadULong(read.Text());
    return 1;
}

int CPropItem::GetInt64(std::int64_t* out) {
    // Bit 1 stands for the 64-bit kind, which has no tag of its own (it is also the read-only attribute).
    if (out == nullptr || (flags_ & (kTagText | 1)) == 0) return 0;
    PropValueRead read(this);
    if (read.Text() == nullptr) return 0;
    *out = std::atoll(read.Text());
    return 1;
}

int CPropItem::GetLong(std::int32_t* out) {
    if (out == nullptr || (flags_ & (kTagText | kTagLong)) == 0) return 0;
    PropValueRead read(this);
    if (read.Text() == nullptr) return 0;
    *out = static_cast<std::int32_t>(std::atol(read.Text()));
    return 1;
}

int CPropItem::GetBool(BOOL* out) {
    if (out == nullptr || (flags_ & (kTagText | kTagBool)) == 0) return 0;
    PropValueRead read(this);
    if (read.Text() == nullptr) return 0;
    *out = (_stricmp(read.Text(), "ON") == 0 || _stricmp(read.Text(), "TRUE") == 0) ? TRUE : FALSE;
    return 1;
}

std::size_t CPropItem::GetNameLength() const { return name_ != nullptr ? std::strlen(name_) : 0; }

std::size_t CPropItem::GetValueLength() {
    PropValueRead read(this);
    return read.Text() != nullptr ? std::strlen(read.Text()) : 0;
}

std::uint32_t CPropItem::SetFlags(std::uint32_t word) {
    const std::uint32_t old = flags_;
    flags_ = word;
    return old;
}

std::uint32_t CPropItem::GetFlags() const { return flags_; }
