// User names: each in use once; a taken name is numbered with the lowest
// number free, whatever else is in use.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/NameRegistry.h"

namespace {

TEST(NameRegistryTest, TakenNamesGetTheLowestFreeNumber) {
    server::CNameRegistry names;
    struct Step {
        bool take;  // else release
        std::string name;
        std::string taken;  // what Take returns
    };
    const std::vector<Step> steps = {
        {true, "ann", "ann"},
        {true, "ann", "ann(2)"},
        {true, "ann", "ann(3)"},
        {true, "bob", "bob"},  // other names are not affected
        {false, "ann(2)", ""},
        {true, "ann", "ann(2)"},        // freed: the lowest again
        {true, "ann(3)", "ann(3)(2)"},  // a numbered name is a name like any other
        {true, "ann(5)", "ann(5)"},     // taken as it is while free
        {true, "ann", "ann(4)"},
        {true, "ann", "ann(6)"},  // 5 is in use by the one who asked for it
        {false, "ann(5)", ""},
        {true, "ann", "ann(5)"},
        {false, "ann", ""},
        {true, "ann", "ann"},  // the plain name is free again
        {true, "", ""},        // an empty name too is used once
        {true, "", "(2)"},
    };
    for (const Step& s : steps) {
        if (s.take) {
            EXPECT_EQ(names.Take(s.name), s.taken) << "taking " << s.name;
        } else {
            names.Release(s.name);
            EXPECT_FALSE(names.InUse(s.name));
        }
    }
    for (const char* n :
         {"ann", "ann(2)", "ann(3)", "ann(4)", "ann(5)", "ann(6)", "ann(3)(2)", "bob", "", "(2)"}) {
        EXPECT_TRUE(names.InUse(n)) << n;
        names.Release(n);
    }
    EXPECT_EQ(names.Size(), 0u);
    EXPECT_EQ(names.Take("ann"), "ann");
    EXPECT_EQ(names.Take("ann"), "ann(2)");
}

// Thousands with one name: each still gets a number of its own, and numbers
// freed anywhere are handed out lowest first.
TEST(NameRegistryTest, ManyWithOneName) {
    server::CNameRegistry names;
    EXPECT_EQ(names.Take("x"), "x");
    for (int i = 2; i <= 20000; ++i) {
        ASSERT_EQ(names.Take("x"), "x(" + std::to_string(i) + ")");
    }
    for (int i : {9000, 17, 12000}) {
        names.Release("x(" + std::to_string(i) + ")");
    }
    EXPECT_EQ(names.Take("x"), "x(17)");
    EXPECT_EQ(names.Take("x"), "x(9000)");
    EXPECT_EQ(names.Take("x"), "x(12000)");
    EXPECT_EQ(names.Take("x"), "x(20001)");
    EXPECT_EQ(names.Size(), 20001u);
}

}  // namespace
