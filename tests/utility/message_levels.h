// The texts a MessageCapture took at one level, for the configuration tests
// that check errors apart from the warnings and notes around them.
#ifndef OSTRIX_TESTS_UTILITY_MESSAGE_LEVELS_H
#define OSTRIX_TESTS_UTILITY_MESSAGE_LEVELS_H

#include <string>
#include <vector>

#include "base/message_capture.h"

inline std::vector<std::string> textsAtLevel(const MessageCapture &messages, uint32_t code)
{
    std::vector<std::string> out;
    for (const auto &m : messages.all())
        if (m.code == code)
            out.push_back(m.text);
    return out;
}

#endif  // OSTRIX_TESTS_UTILITY_MESSAGE_LEVELS_H
