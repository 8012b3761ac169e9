#include "com/ConnectionPoint.h"

#include <olectl.h>

#include <new>

#include "com/ComObject.h"

namespace com {
namespace {

// Makes room for `count` items, so that adding them cannot throw; false when memory is short.
template <typename Item>
bool Reserve(std::vector<Item>& items, size_t count) noexcept {
    try {
        items.reserve(count);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// A snapshot enumerator over a vector of items that it holds references to.
template <typename Enum, typename Item, const IID& kIid>
class Enumerator final : public Enum {
public:
    explicit Enumerator(std::vector<Item> items) : items_(std::move(items)) {}

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, kIid)) return E_NOINTERFACE;
        *out = static_cast<Enum*>(this);
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(::InterlockedIncrement(&refs_)); }
    STDMETHODIMP_(ULONG) Release() override {
        const LONG left = ::InterlockedDecrement(&refs_);
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }

    STDMETHODIMP Next(ULONG count, Item* out, ULONG* fetched) override {
        if (out == nullptr || (count > 1 && fetched == nullptr)) return E_POINTER;
        ULONG given = 0;
        while (given < count && next_ < items_.size()) {
            out[given] = items_[next_++];
            AddRefItem(out[given]);
            ++given;
        }
        if (fetched != nullptr) *fetched = given;
        return given == count ? S_OK : S_FALSE;
    }
    STDMETHODIMP Skip(ULONG count) override {
        const size_t left = items_.size() - next_;
        next_ += count < left ? count : left;
        return count <= left ? S_OK : S_FALSE;
    }
    STDMETHODIMP Reset() override {
        next_ = 0;
        return S_OK;
    }
    STDMETHODIMP Clone(Enum** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        auto* copy = new (std::nothrow) Enumerator({});
        if (copy == nullptr) return E_OUTOFMEMORY;
        try {
            copy->items_ = items_;
        } catch (const std::bad_alloc&) {
            delete copy;
            return E_OUTOFMEMORY;
        }
        for (Item& item : copy->items_) AddRefItem(item);
        copy->next_ = next_;
        copy->AddRef();
        *out = copy;
        return S_OK;
    }

    static HRESULT Make(std::vector<Item> items, Enum** out) {
        auto* made = new (std::nothrow) Enumerator({});
        if (made == nullptr) {
            for (Item& item : items) ReleaseItem(item);
            *out = nullptr;
            return E_OUTOFMEMORY;
        }
        made->items_ = std::move(items);
        made->AddRef();
        *out = made;
        return S_OK;
    }

private:
    ~Enumerator() {
        for (Item& item : items_) ReleaseItem(item);
    }
    static void AddRefItem(CONNECTDATA& item) { item.pUnk->AddRef(); }
    static void ReleaseItem(CONNECTDATA& item) { item.pUnk->Release(); }
    static void AddRefItem(IConnectionPoint* item) { item->AddRef(); }
    static void ReleaseItem(IConnectionPoint* item) { item->Release(); }

    LONG refs_ = 0;
    std::vector<Item> items_;
    size_t next_ = 0;
};

using ConnectionsEnumerator = Enumerator<IEnumConnections, CONNECTDATA, IID_IEnumConnections>;
using PointsEnumerator = Enumerator<IEnumConnectionPoints, IConnectionPoint*, IID_IEnumConnectionPoints>;

}  // namespace

ConnectionPoint::ConnectionPoint(IUnknown* owner, IConnectionPointContainer* container, REFIID iid, bool takesDispatch)
    : owner_(owner), container_(container), iid_(iid), takesDispatch_(takesDispatch) {}

ConnectionPoint::~ConnectionPoint() { UnadviseAll(); }

STDMETHODIMP ConnectionPoint::QueryInterface(REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IConnectionPoint)) return E_NOINTERFACE;
    *out = static_cast<IConnectionPoint*>(this);
    AddRef();
    return S_OK;
}

STDMETHODIMP ConnectionPoint::GetConnectionInterface(IID* iid) {
    if (iid == nullptr) return E_POINTER;
    *iid = iid_;
    return S_OK;
}

STDMETHODIMP ConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** out) {
    if (out == nullptr) return E_POINTER;
    container_->AddRef();
    *out = container_;
    return S_OK;
}

STDMETHODIMP ConnectionPoint::Advise(IUnknown* sink, DWORD* cookie) {
    if (cookie == nullptr) return E_POINTER;
    *cookie = 0;
    if (sink == nullptr) return E_POINTER;
    IUnknown* held = nullptr;
    if (FAILED(sink->QueryInterface(iid_, reinterpret_cast<void**>(&held))) &&
        (!takesDispatch_ || FAILED(sink->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&held)))))
        return CONNECT_E_CANNOTCONNECT;
    for (size_t slot = 0; slot < slots_.size(); ++slot) {
        if (slots_[slot] == nullptr) {
            slots_[slot] = held;
            *cookie = static_cast<DWORD>(slot + 1);
            return S_OK;
        }
    }
    try {
        slots_.push_back(held);
    } catch (const std::bad_alloc&) {
        held->Release();
        return E_OUTOFMEMORY;
    }
    *cookie = static_cast<DWORD>(slots_.size());
    return S_OK;
}

STDMETHODIMP ConnectionPoint::Unadvise(DWORD cookie) {
    if (cookie == 0 || cookie > slots_.size() || slots_[cookie - 1] == nullptr) return CONNECT_E_NOCONNECTION;
    IUnknown* sink = slots_[cookie - 1];
    slots_[cookie - 1] = nullptr;
    sink->Release();
    return S_OK;
}

STDMETHODIMP ConnectionPoint::EnumConnections(IEnumConnections** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    std::vector<CONNECTDATA> connections;
    // Room for every sink first, so that no reference is taken for an item that could not be kept.
    if (!Reserve(connections, slots_.size())) return E_OUTOFMEMORY;
    for (size_t slot = 0; slot < slots_.size(); ++slot) {
        if (slots_[slot] == nullptr) continue;
        slots_[slot]->AddRef();
        connections.push_back({slots_[slot], static_cast<DWORD>(slot + 1)});
    }
    return ConnectionsEnumerator::Make(std::move(connections), out);
}

std::vector<IUnknown*> ConnectionPoint::Sinks() const {
    std::vector<IUnknown*> sinks;
    // Out of memory, the list is empty: an event that cannot hold its sinks reaches none of them.
    if (!Reserve(sinks, slots_.size())) return sinks;
    for (IUnknown* sink : slots_) {
        if (sink == nullptr) continue;
        sink->AddRef();
        sinks.push_back(sink);
    }
    return sinks;
}

bool ConnectionPoint::Advised() const {
    for (IUnknown* sink : slots_)
        if (sink != nullptr) return true;
    return false;
}

void ConnectionPoint::Fire(DISPID id, DISPPARAMS* params) const {
    // A sink may unadvise while it is called, so the call runs over a held copy of the list.
    for (IUnknown* sink : Sinks()) {
        VARIANT result;
        ::VariantInit(&result);
        static_cast<IDispatch*>(sink)->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, params, &result,
                                              nullptr, nullptr);
        ::VariantClear(&result);
        sink->Release();
    }
}

void ConnectionPoint::UnadviseAll() {
    std::vector<IUnknown*> sinks;
    sinks.swap(slots_);
    for (IUnknown* sink : sinks)
        if (sink != nullptr) sink->Release();
}

STDMETHODIMP ConnectionPointContainer::EnumConnectionPoints(IEnumConnectionPoints** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    std::vector<IConnectionPoint*> points;
    const std::span<ConnectionPoint* const> offered = ConnectionPoints();
    if (!Reserve(points, offered.size())) return E_OUTOFMEMORY;
    for (ConnectionPoint* point : offered) {
        point->AddRef();
        points.push_back(point);
    }
    return PointsEnumerator::Make(std::move(points), out);
}

STDMETHODIMP ConnectionPointContainer::FindConnectionPoint(REFIID iid, IConnectionPoint** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    for (ConnectionPoint* point : ConnectionPoints()) {
        if (IsEqualIID(point->Interface(), iid)) {
            point->AddRef();
            *out = point;
            return S_OK;
        }
    }
    return CONNECT_E_NOCONNECTION;
}

}  // namespace com
