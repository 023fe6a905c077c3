// system_events.cpp - named events of the rest of the system.
#include "system_events.h"

namespace touchsim {

SystemEvents::SystemEvents(Report& report) : report_(report) {
    host::SetNamedEventListener(
        [this](const std::wstring& name, DWORD function) { OnEventModified(name, function); });
}

SystemEvents::~SystemEvents() {
    host::SetNamedEventListener(nullptr);
    for (HANDLE event : held_) CloseHandle(event);
    for (HANDLE event : {displayOn_, displayOff_, settingsChanged_})
        if (event) CloseHandle(event);
}

void SystemEvents::OnEventModified(const std::wstring& name, DWORD function) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (function != EVENT_SET || watched_.count(name) == 0) return;
    }
    Event event;
    event.kind = EventKind::Named;
    event.timeMicroseconds = host::NowMicroseconds();
    event.sequence = host::NextSequence();
    event.text = host::ToUtf8(name);
    report_.Add(event);
}

// Opens the named event, creating it with this kind and state when it is new.
HANDLE SystemEvents::Named(const std::wstring& name, BOOL manualReset, BOOL initialState) {
    return CreateEventW(nullptr, manualReset, initialState, name.c_str());
}

void SystemEvents::SetDisplayPower(bool on) {
    // Created as the driver's display watch creates them, if it has not.
    if (!displayOn_) displayOn_ = Named(L"DisplayOnEvent", TRUE, TRUE);
    if (!displayOff_) displayOff_ = Named(L"DisplayOffEvent", TRUE, FALSE);
    ResetEvent(on ? displayOff_ : displayOn_);
    SetEvent(on ? displayOn_ : displayOff_);
}

void SystemEvents::SignalSettingsChanged() {
    if (!settingsChanged_) settingsChanged_ = Named(L"TouchSettingsChanged", FALSE, FALSE);
    SetEvent(settingsChanged_);
}

bool SystemEvents::Watch(const std::wstring& name) {
    HANDLE event = Named(name, FALSE, FALSE);
    if (!event) return false;
    {
        std::lock_guard<std::mutex> hold(lock_);
        watched_.insert(name);
        held_.push_back(event);
    }
    report_.Note("watching " + host::ToUtf8(name));
    return true;
}

}  // namespace touchsim
