// core_test_support.cpp - shared helpers of the core's tests.
#include "core_test_support.h"

#include <ostream>

namespace coretest {
namespace {

// Keeps a record of the samples the driver's callback delivers and gives the tests a reset host,
// threads for blocking calls and a table of the driver's exports. gRecordLock guards both the
// record and the hook, because samples arrive on the driver's thread while the test reads or
// clears them. A test enables through EnableAndSettle, lets virtual time pass and then compares
// Recorded(); TearDown disables the driver only if enabled_ was set.
std::mutex gRecordLock;
std::vector<Delivered> gRecorded;
std::function<void(const Delivered&)> gHook;

template <typename Fn>
void Lookup(HMODULE module, const wchar_t* name, Fn* slot) {
    // Through the generic function pointer type, as with any symbol lookup.
    *slot = reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddressW(module, name)));
}

}  // namespace

Exports LoadedExports(HMODULE module) {
    Exports e;
    Lookup(module, L"TouchPanelEnable", &e.enable);
    Lookup(module, L"TouchPanelDisable", &e.disable);
    Lookup(module, L"TouchPanelGetDeviceCaps", &e.getDeviceCaps);
    Lookup(module, L"TouchPanelSetMode", &e.setMode);
    Lookup(module, L"TouchPanelPowerHandler", &e.powerHandler);
    Lookup(module, L"TouchPanelReadCalibrationPoint", &e.readCalibrationPoint);
    Lookup(module, L"TouchPanelReadCalibrationAbort", &e.readCalibrationAbort);
    Lookup(module, L"TouchPanelSetCalibration", &e.setCalibration);
    Lookup(module, L"TouchPanelCalibrateAPoint", &e.calibrateAPoint);
    return e;
}

std::ostream& operator<<(std::ostream& out, const Delivered& sample) {
    return out << "{flags 0x" << std::hex << sample.flags << std::dec << ", " << sample.x << ", "
               << sample.y << "}";
}

BOOL RecordSample(SampleFlags flags, INT x, INT y) {
    Delivered sample{flags, x, y, GetTickCount(), host::NextSequence()};
    std::function<void(const Delivered&)> hook;
    {
        std::lock_guard<std::mutex> hold(gRecordLock);
        gRecorded.push_back(sample);
        hook = gHook;
    }
    // The copied hook runs after the lock is released, so it may block or call Recorded and
    // SetSampleHook itself without deadlocking on gRecordLock.
    if (hook) hook(sample);
    return TRUE;
}

std::vector<Delivered> Recorded() {
    std::lock_guard<std::mutex> hold(gRecordLock);
    return gRecorded;
}

void ClearRecorded() {
    std::lock_guard<std::mutex> hold(gRecordLock);
    gRecorded.clear();
}

void SetSampleHook(std::function<void(const Delivered&)> hook) {
    std::lock_guard<std::mutex> hold(gRecordLock);
    gHook = std::move(hook);
}

Delivered Shown(SampleFlags flags, INT x, INT y) { return Delivered{flags, x, y, 0, 0}; }

HostThread::HostThread(std::function<void()> body) : body_(std::move(body)) {
    thread_ = CreateThread(nullptr, 0, &HostThread::Run, this, 0, nullptr);
}

HostThread::~HostThread() {
    // The wait has no limit: the thread uses this object and whatever its body captured, so
    // neither may go away first. A body that never returns hangs the test here.
    if (thread_ != nullptr) {
        WaitForSingleObject(thread_, INFINITE);
        CloseHandle(thread_);
    }
}

bool HostThread::Join(DWORD milliseconds) {
    return thread_ != nullptr && WaitForSingleObject(thread_, milliseconds) == WAIT_OBJECT_0;
}

DWORD HostThread::Run(LPVOID self) {
    static_cast<HostThread*>(self)->body_();
    return 0;
}

void CoreFixture::SetUp() {
    host::SetClockMode(host::ClockMode::Virtual);
    // One thread of the test runs at a time: the driver's threads meet only
    // at host calls, in one order, so every time the test asserts is exact.
    host::SetSerialScheduling(true);
    host::ClearFaults();
    host::RegClear();
    host::ClearDebugOutput();
    host::ClearKeys();
    scripted::Reset(DigitiserConfig());
    ClearRecorded();
    SetSampleHook(nullptr);
    baselineHandles_ = host::OpenHandleCount();
}

void CoreFixture::TearDown() {
    SetSampleHook(nullptr);
    host::ClearFaults();
    if (enabled_ && driver_.disable != nullptr) driver_.disable();
    host::SetSerialScheduling(false);
}

void CoreFixture::EnableAndSettle() {
    ASSERT_TRUE(driver_.enable(&RecordSample));
    enabled_ = true;
    // Three intervals leave room for the first time-out and its pen-up sample, which is then
    // cleared so that a test sees only the samples it plays.
    Run(3 * scripted::CurrentConfig().samplingInterval);
    ClearRecorded();
    if (tellDisplaySize_) {
        CalibrationPointCaps point{0, kDisplayPixels, kDisplayPixels, 0, 0};
        driver_.getDeviceCaps(TouchCapsCalibrationPoint, &point);
    }
}

std::unique_ptr<HostThread> CoreFixture::StartCapture(CaptureCall* call) {
    Exports driver = driver_;
    // The thread writes through call, so the caller must keep that object alive until the thread
    // has been joined or destroyed.
    auto thread = std::make_unique<HostThread>([driver, call] {
        SetLastError(0);
        call->result = driver.readCalibrationPoint(&call->x, &call->y);
        call->error = GetLastError();
        call->returnedAt = GetTickCount();
    });
    Run(1);
    return thread;
}

}  // namespace coretest
