#pragma once
// Numbers in the texts the pipeline hands out (the noise line, the Auto
// strengths), written the same in every locale.
//
// Rules: a dot before the decimals, whatever LC_NUMERIC says. The application
// sets the user's locale, where printf's "%.1f" would give "16,5" and the
// line "luminance 16,5, colour 17,0" could not be read; the sliders beside it
// show dots too.

#include <charconv>
#include <string>

// `value` with `decimals` digits after the dot, rounded as printf rounds.
inline std::string fixedText(double value, int decimals) {
    char text[64];
    const auto done =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    return done.ec == std::errc() ? std::string(text, done.ptr) : std::string("?");
}
