#include "Objects.h"

#include <mutex>
#include <set>

namespace standin {
namespace {

std::mutex g_lock;
std::set<Object*>& Live() {
    static std::set<Object*> live;
    return live;
}

}  // namespace

Key::~Key() {
    for (Bytes* part : {&rsa.d, &rsa.p, &rsa.q}) Wipe(*part);
}

Secret::~Secret() { Wipe(shared); }

void Register(Object* object) {
    std::lock_guard<std::mutex> hold(g_lock);
    Live().insert(object);
}

Object* FindObject(ULONG_PTR handle, Kind kind) {
    if (handle == 0) return nullptr;
    std::lock_guard<std::mutex> hold(g_lock);
    auto* object = reinterpret_cast<Object*>(handle);
    if (Live().count(object) == 0 || object->kind != kind) return nullptr;
    return object;
}

bool Destroy(ULONG_PTR handle, Kind kind) {
    Object* object = nullptr;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        object = reinterpret_cast<Object*>(handle);
        if (handle == 0 || Live().count(object) == 0 || object->kind != kind) return false;
        Live().erase(object);
    }
    delete object;
    return true;
}

void Wipe(Bytes& bytes) {
    if (!bytes.empty()) ::SecureZeroMemory(bytes.data(), bytes.size());
    bytes.clear();
}

}  // namespace standin
