#pragma once
// Option words shared by the subcommands: "--name=value" carries its value
// inline, any other option takes it from the next word.

#include <optional>
#include <string>

// Cuts "--name=value" down to "--name" and returns "value"; other words stay whole.
inline std::optional<std::string> splitInlineValue(std::string& arg) {
    if (arg.rfind("--", 0) != 0)
        return std::nullopt;
    const size_t eq = arg.find('=');
    if (eq == std::string::npos)
        return std::nullopt;
    std::string value = arg.substr(eq + 1);
    arg.resize(eq);
    return value;
}

// The option's value: the inline one, else argv[i + 1] with i moved past it;
// false when there is none.
inline bool takeValue(const std::optional<std::string>& inlineValue, int& i, int argc, char** argv,
                      std::string& out) {
    if (inlineValue) {
        out = *inlineValue;
        return true;
    }
    if (i + 1 >= argc)
        return false;
    out = argv[++i];
    return true;
}
