// Puts the simulator's process-wide state back to start values around each
// test, so that tests of the option passes and of the simulator object do
// not see each other's flags.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "sim/armcore.h"
#include "sim/hostlink.h"
#include "sim/simobject.h"
#include "sim/simoptions.h"
#include "sim/simstate.h"
#include "sim/tracehooks.h"

class SimStateTest : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }

    static void Reset()
    {
        IndSimulatorKeep keep;
        std::memset(&sim_state, 0, sizeof sim_state);
        sim_state.simulator = keep.simulator;
        std::memset(&sim_process, 0, sizeof sim_process);
        sim_state.target_name = "ARM";
        sim_page_size = 4096;
        working_byte_order = -1;
        DebuggerAccessDepth = 0;
        access_reason = 0;
        host_link = nullptr;
        host_link_ops = HostLinkOps{};
        std::memset(&flash_options, 0, sizeof flash_options);
        dbp_address_bits = 0;
        SimTraceOptions = SimTraceOptionSettings{};
        SimTraceOptions.dtv_fuzz_max = -1;
        SimTraceCaptureState = SimTraceCapture{false, false};
        ResetArmCoreOps();
    }

    // A null-terminated word vector whose words the passes may clear.
    struct Words {
        explicit Words(std::initializer_list<const char *> list)
        {
            for (const char *w : list)
                storage.emplace_back(w);
            for (auto &s : storage)
                ptrs.push_back(s.data());
            ptrs.push_back(nullptr);
        }
        int32_t argc() const { return (int32_t)storage.size(); }
        char **argv() { return ptrs.data(); }
        bool cleared(size_t i) const { return ptrs[i] == nullptr; }
        std::vector<std::string> storage;
        std::vector<char *> ptrs;
    };

private:
    // The simulator object is made once and kept for the process.
    struct IndSimulatorKeep {
        IndSimulator *simulator = sim_state.simulator;
    };
};
