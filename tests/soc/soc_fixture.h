// soc_fixture.h - a simulated module per test, its bus traced, and the
// driver's pin and clock services torn down afterwards.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ac97/soc_services.h"
#include "host.h"
#include "sim/module.h"

class SocFixture : public ::testing::Test {
protected:
    // Builds the module; mainId 0 keeps the processor's own main ID.
    void Install(sim::Processor processor, uint32_t mainId = 0) {
        sim::ModuleConfig config;
        config.processor = processor;
        config.board.mainId = mainId;
        module_.reset(new sim::Module(config));
        CpuIdentify();  // as the driver does at load, on this module's processor
        module_->GetBus().StartTrace();
    }

    void TearDown() override {
        GpioRelease();
        ClockRelease();
        host::ClearFaults();
        if (module_) {
            for (const sim::BusError& error : module_->GetBus().Errors()) {
                ADD_FAILURE() << error.ToString();
            }
            EXPECT_EQ(module_->GetBus().ErrorCount(), 0u);
            module_.reset();
        }
    }

    sim::Module& Module() { return *module_; }

    // The trace so far, as lines, and a fresh start.
    std::vector<std::string> TakeTrace() {
        const sim::Trace trace = module_->GetBus().GetTrace();
        module_->GetBus().ClearTrace();
        return trace.Lines();
    }

private:
    std::unique_ptr<sim::Module> module_;
};

using Lines = std::vector<std::string>;
