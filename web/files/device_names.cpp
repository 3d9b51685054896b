/*
 * Cuts a file name down to the part that Windows compares with its device names, and tests such a
 * part against the reserved ones. The test does no trimming itself, so a name goes through
 * device_name_base first.
 */
#include "web/files/device_names.h"

#include <array>

#include "web/http/tokens.h"

namespace web {

std::string_view device_name_base(std::string_view name) {
    std::string_view base = name.substr(0, name.find('.'));
    while (!base.empty() && base.back() == ' ')
        base.remove_suffix(1);
    return base;
}

bool is_reserved_device_base(std::string_view base) {
    static constexpr std::array<std::string_view, 6> plain = {"CON", "PRN",    "AUX",
                                                              "NUL", "CONIN$", "CONOUT$"};
    for (std::string_view name : plain) {
        if (http::equal_fold(base, name))
            return true;
    }
    if (base.size() < 4)
        return false;
    std::string_view stem = base.substr(0, 3);
    if (!http::equal_fold(stem, "COM") && !http::equal_fold(stem, "LPT"))
        return false;
    std::string_view digit = base.substr(3);
    if (digit.size() == 1)
        return digit[0] >= '1' && digit[0] <= '9';
    // Each superscript digit is two bytes in UTF-8, so "COM²" has five bytes and misses the
    // one-byte case above.
    return digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

} // namespace web
