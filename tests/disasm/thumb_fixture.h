// Shared set-up of the Thumb decoder tests: halfwords in a small memory
// behind the target interface, a chosen processor model, and the text
// switch back on afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <map>
#include <sstream>
#include <string>

#include "base/gen_switch.h"
#include "disasm/disarm.h"
#include "disasm/disthumb.h"
#include "sim/simstate.h"

namespace thumb_test {

inline std::map<uint32_t, uint16_t> &Memory()
{
    static std::map<uint32_t, uint16_t> halfwords;
    return halfwords;
}

inline int32_t &SelectedModel()
{
    static int32_t model = -1;
    return model;
}

inline int32_t TestProcessorModel(void)
{
    return SelectedModel();
}

inline int32_t ReadHalfwords(uint32_t pid, uint32_t address, MemAccessUnit *unit)
{
    auto it = Memory().find(address);
    if (pid != SIM_PROCESS_ID || unit->size != 2 || it == Memory().end())
        return 0;
    unit->value = it->second;
    return 1;
}

inline void Store(std::initializer_list<uint16_t> halfwords, uint32_t address)
{
    for (uint16_t h : halfwords) {
        Memory()[address] = h;
        address += 2;
    }
}

// The named fields of a record as "name=value ..." in the order of
// `expected`, which is written the same way; compared as strings, a
// mismatch shows every field at once.
inline std::string Fields(const ArmDecodedInstruction &r, const std::string &expected)
{
    std::istringstream in(expected);
    std::ostringstream out;
    std::string item;
    while (in >> item) {
        std::string name = item.substr(0, item.find('='));
        long value;
        if (name == "op1") value = r.op1;
        else if (name == "op2") value = r.op2;
        else if (name == "op3") value = r.op3;
        else if (name == "op4") value = r.op4;
        else if (name == "op5") value = r.op5;
        else if (name == "cond") value = r.cond;
        else if (name == "format") value = r.format;
        else if (name == "regForm") value = r.regForm;
        else if (name == "shiftType") value = r.shiftType;
        else if (name == "shiftByReg") value = r.shiftByReg;
        else if (name == "shiftAmount") value = r.shiftAmount;
        else if (name == "preindex") value = r.preindex;
        else if (name == "writeback") value = r.writeback;
        else if (name == "updown") value = r.updown;
        else if (name == "byteAccess") value = r.byteAccess;
        else if (name == "setscc") value = r.setscc;
        else if (name == "variant") value = r.variant;
        else if (name == "thumb") value = r.thumb;
        else if (name == "length") value = r.length;
        else if (name == "precision") value = r.precision;
        else {
            ADD_FAILURE() << "no field named " << name;
            continue;
        }
        if (out.tellp() > 0)
            out << ' ';
        if (item.find("=0x") != std::string::npos)
            out << name << "=0x" << std::hex << (static_cast<unsigned long>(value) & 0xFFFFFFFFul)
                << std::dec;
        else
            out << name << '=' << value;
    }
    return out.str();
}

class ThumbTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetDisasmCoreOps();
        SelectedModel() = -1;
        disasm_core.processor_model = TestProcessorModel;
        saved_read_ = sim_state.target.read_unit32;
        sim_state.target.read_unit32 = ReadHalfwords;
        Memory().clear();
        SetTableText(true);
    }
    void TearDown() override
    {
        SetTableText(true);
        sim_state.target.read_unit32 = saved_read_;
        ResetDisasmCoreOps();
        SelectedModel() = -1;
        Memory().clear();
    }

    static void SelectModel(int32_t model)
    {
        SelectedModel() = model;
    }

    // On: text is the mnemonic and the encoding; off: mnemonic and operands.
    static void SetTableText(bool on)
    {
        char text[DISASM_TEXT_CAPACITY];
        Store({0xBF00}, 0);
        DisassembleThumbInstruction(0, 1, text, 0); // registers the switch
        GSwitch *sw = GSwitch_Find("ArmUseInstructionTable");
        ASSERT_NE(sw, nullptr);
        GSwitch_Set(sw, on ? 1 : 0, GSW_SOURCE_RUNTIME);
    }

    // Decodes the halfwords placed at `address`.
    static const ArmDecodedInstruction &Decode(std::initializer_list<uint16_t> halfwords,
                                               uint32_t address = 0x8000)
    {
        Store(halfwords, address);
        DisassembleThumbInstruction(address, 0, nullptr, 0);
        return ArmCurrentInstruction;
    }

    // The text of the halfwords placed at `address`.
    static std::string Text(std::initializer_list<uint16_t> halfwords, uint32_t address = 0x8000)
    {
        Store(halfwords, address);
        char text[DISASM_TEXT_CAPACITY];
        DisassembleThumbInstruction(address, 1, text, 0);
        return text;
    }

    // The operand text (table text off) with the mnemonic column cut off;
    // `mnemonic` receives the trimmed mnemonic.
    static std::string Operands(std::initializer_list<uint16_t> halfwords, std::string *mnemonic,
                                uint32_t address = 0x8000)
    {
        SetTableText(false);
        std::string text = Text(halfwords, address);
        SetTableText(true);
        const size_t width = static_cast<size_t>(ThumbMnemonicWidth());
        std::string column = text.substr(0, width);
        if (mnemonic != nullptr)
            *mnemonic = column.substr(0, column.find_last_not_of(' ') + 1);
        return text.size() > width ? text.substr(width) : std::string();
    }

    static std::string Pad(const std::string &s, size_t width)
    {
        return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
    }

private:
    SimMemUnitFn32 saved_read_ = nullptr;
};

} // namespace thumb_test
