// system_events.cpp - named events of the rest of the system.
#include "run/system_events.h"

#include <utility>

namespace touchsim {

SystemEvents::SystemEvents(Recorder& recorder) : recorder_(recorder) {
    host::SetNamedEventListener(
        [this](const std::wstring& name, DWORD function) { OnEventModified(name, function); });
}

SystemEvents::~SystemEvents() {
    host::SetNamedEventListener(nullptr);
    for (HANDLE event : held_) CloseHandle(event);
    for (HANDLE event : {displayOn_, displayOff_, settingsChanged_})
        if (event) CloseHandle(event);
}

namespace {

// Set while this thread changes an event itself: the change is reported
// before it is made, so it comes before whatever the threads it wakes do.
thread_local bool tChanging = false;

}  // namespace

void SystemEvents::OnEventModified(const std::wstring& name, DWORD function) {
    if (function == EVENT_SET && !tChanging && Watched(name)) ReportSet(name);
}

bool SystemEvents::Watched(const std::wstring& name) {
    std::lock_guard<std::mutex> hold(lock_);
    return watched_.count(name) != 0;
}

void SystemEvents::ReportSet(const std::wstring& name) {
    Event event;
    event.kind = EventKind::Named;
    event.stamp = recorder_.Now();
    event.text = host::ToUtf8(name);
    recorder_.Add(std::move(event));
}

void SystemEvents::Change(const std::wstring& name, HANDLE event, bool set) {
    if (set && Watched(name)) ReportSet(name);
    tChanging = true;
    if (set) SetEvent(event);
    else ResetEvent(event);
    tChanging = false;
}

// Opens the named event, creating it with this kind and state when it is new.
HANDLE SystemEvents::Named(const std::wstring& name, BOOL manualReset, BOOL initialState) {
    return CreateEventW(nullptr, manualReset, initialState, name.c_str());
}

void SystemEvents::SetDisplayPower(bool on) {
    // Created as the driver's display watch creates them, if it has not.
    if (!displayOn_) displayOn_ = Named(L"DisplayOnEvent", TRUE, TRUE);
    if (!displayOff_) displayOff_ = Named(L"DisplayOffEvent", TRUE, FALSE);
    Change(on ? L"DisplayOffEvent" : L"DisplayOnEvent", on ? displayOff_ : displayOn_, false);
    Change(on ? L"DisplayOnEvent" : L"DisplayOffEvent", on ? displayOn_ : displayOff_, true);
}

void SystemEvents::SignalSettingsChanged() {
    if (!settingsChanged_) settingsChanged_ = Named(L"TouchSettingsChanged", FALSE, FALSE);
    Change(L"TouchSettingsChanged", settingsChanged_, true);
}

bool SystemEvents::Watch(const std::wstring& name) {
    HANDLE event = Named(name, FALSE, FALSE);
    if (!event) return false;
    {
        std::lock_guard<std::mutex> hold(lock_);
        watched_.insert(name);
        held_.push_back(event);
    }
    recorder_.Note("watching " + host::ToUtf8(name));
    return true;
}

}  // namespace touchsim
