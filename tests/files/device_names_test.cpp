/*
 * Checks the two steps that recognise a reserved device name: cutting a file name down to its
 * base, then testing that base. The test of the base does no cutting itself, so "NUL.txt" and "CON
 * " count as reserved only after device_name_base has shortened them.
 */
#include "web/files/device_names.h"

#include <gtest/gtest.h>

using web::device_name_base;
using web::is_reserved_device_base;

TEST(DeviceNamesTest, ReservedBases) {
    struct Case {
        std::string base;
        bool reserved;
    };
    // COM and LPT need exactly one digit from 1 to 9 or a superscript one, two or three, which are
    // the two-byte sequences here.
    const Case cases[] = {
        {"CON", true},   {"con", true},         {"Nul", true},         {"PRN", true},
        {"AUX", true},   {"CONIN$", true},      {"conout$", true},     {"COM1", true},
        {"lpt9", true},  {"COM\xC2\xB9", true}, {"lpt\xC2\xB2", true}, {"LPT\xC2\xB3", true},
        {"COM0", false}, {"COM10", false},      {"COM", false},        {"LPT\xC2\xB4", false},
        {"COMA", false}, {"CONX", false},       {"CO", false},         {"", false},
        {"CON ", false}, {"NUL.txt", false},    {"KOM1", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_reserved_device_base(c.base), c.reserved) << testing::PrintToString(c.base);
}

// Only trailing blanks go; leading ones stay, as in "  con".
TEST(DeviceNamesTest, BaseIsTheNameUpToItsFirstDotWithoutTrailingBlanks) {
    EXPECT_EQ(device_name_base("nul"), "nul");
    EXPECT_EQ(device_name_base("nul .txt"), "nul");
    EXPECT_EQ(device_name_base("com1.tar.gz"), "com1");
    EXPECT_EQ(device_name_base("  con  "), "  con");
    EXPECT_EQ(device_name_base(".hidden"), "");
    EXPECT_EQ(device_name_base(""), "");
}
