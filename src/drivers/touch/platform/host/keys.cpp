// keybd_event: the window manager's keyboard input. Each key is recorded in
// order with the clock's time and a number of the shared sequence, and given
// to the listener (outside the record's lock, in the caller's thread).
#include <memory>
#include <mutex>

#include "host_internal.h"

namespace host {
namespace {

using Listener = std::function<void(const KeyEvent&)>;

struct KeyRecord {
    std::mutex lock;
    std::vector<KeyEvent> keys;
    std::shared_ptr<const Listener> listener;
};

KeyRecord& Record() {
    static KeyRecord* record = new KeyRecord();  // outlives static destructors
    return *record;
}

}  // namespace

std::vector<KeyEvent> Keys() {
    KeyRecord& r = Record();
    std::lock_guard<std::mutex> hold(r.lock);
    return r.keys;
}

void ClearKeys() {
    KeyRecord& r = Record();
    std::lock_guard<std::mutex> hold(r.lock);
    r.keys.clear();
}

void SetKeyListener(std::function<void(const KeyEvent& key)> listener) {
    std::shared_ptr<const Listener> next;
    if (listener) next = std::make_shared<const Listener>(std::move(listener));
    KeyRecord& r = Record();
    std::lock_guard<std::mutex> hold(r.lock);
    r.listener = std::move(next);
}

}  // namespace host

// The extra information word is not recorded.
extern "C" void keybd_event(BYTE virtualKey, BYTE scanCode, DWORD flags, DWORD extraInfo) {
    (void)extraInfo;
    host::KeyEvent key;
    key.virtualKey = virtualKey;
    key.scanCode = scanCode;
    key.flags = flags;
    key.timeMicroseconds = host::NowMicroseconds();
    std::shared_ptr<const host::Listener> listener;
    {
        host::KeyRecord& r = host::Record();
        std::lock_guard<std::mutex> hold(r.lock);
        key.sequence = host::NextSequence();  // under the lock: the record stays in sequence order
        r.keys.push_back(key);
        listener = r.listener;
    }
    if (listener) (*listener)(key);
}
