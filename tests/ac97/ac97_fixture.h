// ac97_fixture.h - a simulated module per test with its bus traced, the AC97
// link closed and the SoC services torn down afterwards, and checks that
// nothing leaked and no bus error occurred.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ac97/ac97_link_internal.h"
#include "ac97/soc_services.h"
#include "host.h"
#include "sim/module.h"

using Lines = std::vector<std::string>;

class Ac97Fixture : public ::testing::Test {
protected:
    // Codec accesses complete within the first 1 us status poll, so traces
    // stay short; tests of timing set their own.
    static constexpr uint64_t kQuickAccessNs = 1000;

    void SetUp() override {
        host::ClearFaults();
        handles_ = host::OpenHandleCount();
        mappings_ = host::OpenMappingCount();
    }

    void Install(sim::Processor processor = sim::Processor::Pxa27x,
                 sim::CodecClass codec = sim::CodecClass::Wm9712, uint32_t mainId = 0) {
        sim::ModuleConfig config;
        config.processor = processor;
        config.codec = codec;
        config.board.mainId = mainId;
        module_.reset(new sim::Module(config));
        CpuIdentify();  // as the driver does at load, on this module's processor
        module_->Ac97().SetAccessNanoseconds(kQuickAccessNs);
        module_->GetBus().StartTrace();
    }

    void TearDown() override {
        host::ClearFaults();
        if (module_) module_->Ac97().SetFaults(sim::Ac97Faults());
        CloseAc97Link();
        GpioRelease();
        ClockRelease();
        EXPECT_EQ(handles_, host::OpenHandleCount()) << "handles leaked";
        EXPECT_EQ(mappings_, host::OpenMappingCount()) << "mappings leaked";
        if (module_) {
            for (const sim::BusError& error : module_->GetBus().Errors()) ADD_FAILURE() << error.ToString();
            EXPECT_EQ(0u, module_->Ac97().UnclaimedAccesses());
            EXPECT_EQ(0u, module_->Ac97().OverlappedAccesses()) << "an access made while one was on the link";
            module_.reset();
        }
    }

    sim::Module& Module() { return *module_; }
    sim::Ac97Controller& Controller() { return module_->Ac97(); }
    sim::Codec& Codec() { return module_->GetCodec(); }

    // Opens the link and forgets the start-up's trace.
    void OpenLink() {
        ASSERT_TRUE(OpenAc97Link());
        module_->GetBus().ClearTrace();
    }

    sim::Trace TakeTrace() {
        const sim::Trace trace = module_->GetBus().GetTrace();
        module_->GetBus().ClearTrace();
        return trace;
    }
    // The AC97 controller's accesses only (the OS timer reads of the waits dropped).
    Lines TakeAc97Trace() { return TakeTrace().OfBlock("AC97").Lines(); }

    LONG Users() const {
        return g_ac97Resources.userCount ? InterlockedCompareExchange(g_ac97Resources.userCount, 0, 0) : -1;
    }

private:
    std::unique_ptr<sim::Module> module_;
    size_t handles_ = 0;
    size_t mappings_ = 0;
};

// Number of lines equal to `line`.
inline size_t CountOf(const Lines& lines, const std::string& line) {
    size_t n = 0;
    for (const std::string& l : lines) n += l == line;
    return n;
}

// Consecutive equal lines as one "line xN" (N > 1), so polls read compactly.
inline Lines Collapse(const Lines& lines) {
    Lines out;
    for (size_t i = 0; i < lines.size();) {
        size_t j = i;
        while (j < lines.size() && lines[j] == lines[i]) ++j;
        out.push_back(j - i > 1 ? lines[i] + " x" + std::to_string(j - i) : lines[i]);
        i = j;
    }
    return out;
}

// A thread of the simulation running a function (CreateThread takes a plain routine).
class SimThread {
public:
    explicit SimThread(std::function<void()> body) : body_(std::move(body)) {
        handle_ = CreateThread(nullptr, 0, Run, &body_, 0, nullptr);
    }
    ~SimThread() {
        Join();
        CloseHandle(handle_);
    }
    void Join() {
        if (!joined_) WaitForSingleObject(handle_, INFINITE);
        joined_ = true;
    }
    SimThread(const SimThread&) = delete;
    SimThread& operator=(const SimThread&) = delete;

private:
    static DWORD Run(LPVOID parameter) {
        (*static_cast<std::function<void()>*>(parameter))();
        return 0;
    }
    std::function<void()> body_;
    HANDLE handle_ = nullptr;
    bool joined_ = false;
};
