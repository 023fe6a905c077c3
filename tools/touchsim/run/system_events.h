// system_events.h - the rest of the system around the touch driver, as the
// simulator plays it: the display's power owner ("DisplayOffEvent",
// "DisplayOnEvent"), whoever changes the touch settings
// ("TouchSettingsChanged"), and components that wait on the driver's named
// events ("TouchPenDown", "TouchPenUp", the power manager's activity event),
// each setting of a watched event reported as it happens, in the setting
// thread (host::SetNamedEventListener), so no waiter of ours takes the signal
// of an auto-reset event and the report's order is the order of the sets.
// The sets made here are reported just before they are made: after, the
// threads they wake would already be running.
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "host.h"
#include "run/recorder.h"

namespace touchsim {

class SystemEvents {
public:
    explicit SystemEvents(Recorder& recorder);
    ~SystemEvents();  // stops watching and closes every event
    SystemEvents(const SystemEvents&) = delete;
    SystemEvents& operator=(const SystemEvents&) = delete;

    // The display's power owner: keeps "DisplayOffEvent" set while the
    // display is off and "DisplayOnEvent" set while it is on.
    void SetDisplayPower(bool on);
    void SignalSettingsChanged();
    // Reports every setting of the named event, from now on. Creates the
    // event (auto-reset) when nobody has yet: the power manager's activity
    // event must exist before the driver is enabled, which opens it.
    bool Watch(const std::wstring& name);

private:
    void OnEventModified(const std::wstring& name, DWORD function);
    bool Watched(const std::wstring& name);
    void ReportSet(const std::wstring& name);
    // Sets or resets one of the events this side owns.
    void Change(const std::wstring& name, HANDLE event, bool set);
    HANDLE Named(const std::wstring& name, BOOL manualReset, BOOL initialState);

    Recorder& recorder_;
    std::mutex lock_;
    std::set<std::wstring> watched_;
    std::vector<HANDLE> held_;  // watched events, kept open so they exist for the driver
    HANDLE displayOn_ = nullptr;  // opened at first use, kept to the end
    HANDLE displayOff_ = nullptr;
    HANDLE settingsChanged_ = nullptr;
};

}  // namespace touchsim
