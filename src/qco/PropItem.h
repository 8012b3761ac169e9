// The property store classes: one named, typed value (CPropItem), a mutex-guarded sorted array of them (CPropList)
// and a store of a live and a saved list (CQcoProp).
//
// Values are kept as text. A secret item (attribute 32) keeps its value in the protected memory store and has it in
// clear only while one operation reads it. Stores may be used from any thread: every list operation holds the
// list's own re-entrant mutex, and a store operation holds the live list's mutex from the lookup of its item until
// it is done with it. Where an operation holds both lists of a store, the live list's mutex comes first.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <new>

#include "runtime/MutexGuard.h"

struct ProtectedBlob;

// Objects of the store live on the counted allocator, so that a destroyed instance leaves the counters level.
struct QcoCountedObject {
    static void* operator new(std::size_t size);
    static void* operator new(std::size_t size, const std::nothrow_t&) noexcept;
    static void operator delete(void* block);
};

class CPropItem : public QcoCountedObject {
public:
    explicit CPropItem(std::uint32_t word = 0x10000);
    // Stores the word whole, copies the name and stores the value as SetValue does (a null value stays missing).
    CPropItem(const char* name, const char* value, std::uint32_t word);
    CPropItem(const CPropItem& other);
    CPropItem& operator=(const CPropItem& other);
    static CPropItem* ConstructText(const char* name, const char* value, std::uint32_t word);
    static CPropItem* CopyConstruct(const CPropItem& other);
    static CPropItem* ConstructBool(const char* name, BOOL value);
    static CPropItem* ConstructLong(const char* name, std::int32_t value);
    static CPropItem* ConstructULong(const char* name, std::uint32_t value);
    static CPropItem* ConstructInt64(const char* name, std::int64_t value);

    virtual ~CPropItem();
    virtual BOOL HasFlag(std::uint32_t mask) const;
    virtual void SetName(const char* name);
    virtual const char* GetName() const;
    virtual int Reserved4();
    virtual int Reserved5();
    virtual void SetULong(std::uint32_t value);
    virtual void SetInt64(std::int64_t value);
    virtual void SetLong(std::int32_t value);
    virtual void SetBool(BOOL value);
    virtual void SetValue(const char* text, std::uint32_t word);
    virtual int GetULong(std::uint32_t* out);
    virtual int GetInt64(std::int64_t* out);
    virtual int GetLong(std::int32_t* out);
    virtual int GetBool(BOOL* out);
    virtual std::size_t GetNameLength() const;
    virtual std::size_t GetValueLength();
    virtual std::uint32_t SetFlags(std::uint32_t word);
    virtual std::uint32_t GetFlags() const;

    // The value for reading (a secret item's clear text), or null when missing; every AcquireValue that returns a
    // text is followed by one ReleaseValue.
    const char* AcquireValue();
    void ReleaseValue();

private:
    bool IsSecret() const { return (flags_ & 32) != 0; }
    void DropProtected();
    void CopyFrom(const CPropItem& other);

    std::uint32_t flags_;
    std::size_t nameCapacity_ = 0;
    std::size_t valueCapacity_ = 0;
    char* name_ = nullptr;
    char* value_ = nullptr;
    ProtectedBlob* protected_ = nullptr;
    void* clear_ = nullptr;  // the clear copy of a secret value while it is acquired
};

// Reads an item's value for the length of a scope.
class PropValueRead {
public:
    explicit PropValueRead(CPropItem* item) : item_(item), text_(item != nullptr ? item->AcquireValue() : nullptr) {}
    ~PropValueRead() {
        if (text_ != nullptr) item_->ReleaseValue();
    }
    PropValueRead(const PropValueRead&) = delete;
    PropValueRead& operator=(const PropValueRead&) = delete;
    const char* Text() const { return text_; }

private:
    CPropItem* item_;
    const char* text_;
};

class CPropList : public QcoCountedObject {
public:
    CPropList();
    CPropList(const CPropList& other);
    CPropList& operator=(const CPropList&) = delete;

    virtual ~CPropList();
    virtual void SetGrowBy(std::uint32_t step);
    virtual void SetCaseInsensitive(std::uint32_t flag);
    virtual std::uint32_t GetCount() const;
    virtual int Add(const char* name, const char* value, std::uint32_t word, int sort);
    virtual int AddItem(CPropItem* item, int sort);
    virtual int AddCopy(CPropItem* item, int sort);
    virtual void ReleaseArray();
    virtual CPropItem* DetachByName(const char* name);
    virtual CPropItem* DetachAt(int position);
    virtual CPropItem* FindByName(const char* name);
    virtual CPropItem* GetAt(int position);
    virtual void Sort();
    virtual void SetSortOrder(int order);
    virtual void ReverseSortOrder();
    virtual bool IsSorted() const;

    static CPropList* CopyConstruct(const CPropList& other);
    void Assign(CPropList& other);
    int FindIndex(const char* name);
    CPropItem* LookupByName(const char* name) { return FindByName(name); }
    CPropItem* ItemAt(int position) { return GetAt(position); }
    int Grow(std::uint32_t step);
    CPropItem* SetAt(int position, CPropItem* item);
    // Detaches and deletes every item, from the last to the first, and releases the array; the former count.
    std::uint32_t DeleteAll();

    static int CompareAsc(CPropItem* const* a, CPropItem* const* b);
    static int CompareAscNoCase(CPropItem* const* a, CPropItem* const* b);
    static int CompareDesc(CPropItem* const* a, CPropItem* const* b);
    static int CompareDescNoCase(CPropItem* const* a, CPropItem* const* b);
    static int CompareItems(CPropItem* a, CPropItem* b, bool caseInsensitive);
    using Ordering = bool (*)(CPropItem* a, CPropItem* b);
    // The ordering predicate: less(a, b) = comparison(a, b) < 0 for that case rule and direction.
    static Ordering MakeComparator(bool caseInsensitive, bool ascending);

    // Holds the list's mutex for a scope; store operations hold it across several steps.
    CMutexGuard Guard() const { return CMutexGuard(this, mutex_, INFINITE); }

    // The same operations for a caller that already holds Guard().
    int FindIndexHeld(const char* name) const;
    CPropItem* ItemAtHeld(int position) const;
    CPropItem* DetachAtHeld(int position);
    int AppendHeld(CPropItem* item, int sort);

private:
    bool ValidPosition(int position) const { return position >= 0 && static_cast<std::uint32_t>(position) < count_; }
    int CompareNames(const char* a, const char* b) const;
    void SortHeld();

    std::uint32_t growBy_ = 10;
    std::uint32_t capacity_ = 0;
    std::uint32_t count_ = 0;
    std::int32_t sortOrder_ = 1;
    bool sorted_ = false;
    std::uint32_t caseInsensitive_ = 1;
    CPropItem** items_ = nullptr;
    HANDLE mutex_;
};

struct tagQcoProp : QcoCountedObject {
    std::uint32_t header = 0x10004;
};

class CQcoProp : public tagQcoProp {
public:
    CQcoProp() = default;
    // A store whose live and saved lists receive copies of the other's.
    CQcoProp(CQcoProp& other);
    CQcoProp& operator=(const CQcoProp&) = delete;
    static CQcoProp* CopyConstruct(CQcoProp& other);
    // The work of the destructor for a store held by value: both lists emptied, the object left standing.
    void DestructBody();

    virtual ~CQcoProp();
    virtual void Reserved1();
    virtual void ClearAll();
    virtual std::uint32_t ClearLive();
    virtual std::uint32_t RevertToSaved();
    virtual std::uint32_t SaveSnapshot();
    virtual std::uint32_t ClearSaved();
    virtual std::uint32_t GetCount() const;
    virtual int SetULong(const char* name, std::uint32_t value);
    virtual int SetInt64(const char* name, std::int64_t value);
    virtual int SetLong(const char* name, std::int32_t value);
    virtual int SetBool(const char* name, BOOL value);
    virtual int SetString(const char* name, const char* value, std::uint32_t word);
    virtual std::uint32_t MergeFrom(CQcoProp& other);
    virtual int GetNameAt(int position, char* buffer, std::uint32_t size);
    virtual int RemoveByName(const char* name);
    virtual int RemoveAt(int position);
    virtual int GetULongByName(const char* name, std::uint32_t* out);
    virtual int GetInt64ByName(const char* name, std::int64_t* out);
    virtual int GetLongByName(const char* name, std::int32_t* out);
    virtual int GetBoolByName(const char* name, BOOL* out);
    virtual int GetStringByName(const char* name, char* buffer, std::uint32_t size);
    virtual int GetULongAt(int position, std::uint32_t* out);
    virtual int GetInt64At(int position, std::int64_t* out);
    virtual int GetLongAt(int position, std::int32_t* out);
    virtual int GetBoolAt(int position, BOOL* out);
    virtual int GetStringAt(int position, char* buffer, std::uint32_t size);
    virtual std::uint32_t GetValueLengthAt(int position, std::uint32_t* out);
    virtual std::uint32_t GetValueLengthByName(const char* name, std::uint32_t* out);
    virtual std::uint32_t GetNameLengthAt(int position, std::uint32_t* out);
    virtual int GetFlagsByName(const char* name, std::uint32_t* out);
    virtual int GetFlagsAt(int position, std::uint32_t* out);
    virtual BOOL IsReadOnlyAt(int position);
    virtual BOOL IsReadOnlyByName(const char* name);
    virtual BOOL IsHiddenAt(int position);
    virtual BOOL IsHiddenByName(const char* name);

    CPropList& Live() { return live_; }
    CPropList& Saved() { return saved_; }

private:
    template <typename Apply, typename Make>
    int FindOrAdd(const char* name, Apply apply, Make make);

    CPropList live_;
    CPropList saved_;
};

// Copies `text` under the store's text copy rule: size 0 gives the length and writes nothing; a short buffer gets
// the first size - 1 characters and a terminator. Returns the length the buffer now holds.
int QcoCopyText(const char* text, char* buffer, std::uint32_t size);
