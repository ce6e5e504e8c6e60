// Shared set-up of the decoder tests: a chosen processor model, ARM state,
// and a clean core-operations table afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "disasm/disarm.h"

namespace disarm_test {

inline int32_t &SelectedModel()
{
    static int32_t model = -1;
    return model;
}

inline int32_t TestProcessorModel(void)
{
    return SelectedModel();
}

// Decodes `word` at `address` into the current record; returns the record.
inline const ArmDecodedInstruction &Decode(uint32_t word, uint32_t address = 0x8000)
{
    DecodeArmWord(address, word, 0, nullptr);
    return ArmCurrentInstruction;
}

// The text of `word` at `address`.
inline std::string Text(uint32_t word, uint32_t address = 0x8000)
{
    char text[DISASM_TEXT_CAPACITY];
    DecodeArmWord(address, word, 1, text);
    return text;
}

class DisarmTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetDisasmCoreOps();
        SelectedModel() = -1;
        disasm_core.processor_model = TestProcessorModel;
    }
    void TearDown() override
    {
        ResetDisasmCoreOps();
        SelectedModel() = -1;
    }
    static void SelectModel(int32_t model)
    {
        SelectedModel() = model;
    }
};

} // namespace disarm_test
