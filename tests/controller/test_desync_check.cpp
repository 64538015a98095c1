// The comparison of the two co-op devices' state hashes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controller/DesyncCheck.h"

namespace {

// One hash handed to the check: from this device (local) or from the partner.
struct Hash {
    bool Local;
    std::int32_t Step;
    std::uint64_t Value;
};

struct Case {
    std::string Name;
    std::vector<Hash> Hashes;
    int WantCompared;
    // The desync reported, or step 0 for none; and at which hash (index) it is reported.
    DesyncReport Want;
    int ReportedAt;
};

}  // namespace

TEST(DesyncCheck, ComparesEachStepOnceInWhateverOrderTheSidesArrive) {
    const std::vector<Case> cases = {
        {"in step, local first",
         {{true, 50, 1}, {false, 50, 1}, {true, 100, 2}, {false, 100, 2}},
         2,
         {},
         -1},
        {"partner ahead by several hashes",
         {{false, 50, 1},
          {false, 100, 2},
          {false, 150, 3},
          {true, 50, 1},
          {true, 100, 2},
          {true, 150, 3}},
         3,
         {},
         -1},
        {"mismatch found by the local hash",
         {{false, 50, 1}, {false, 100, 9}, {true, 50, 1}, {true, 100, 2}},
         2,
         {100, 2, 9},
         3},
        {"mismatch found by the partner's hash",
         {{true, 50, 1}, {true, 100, 2}, {false, 50, 1}, {false, 100, 9}},
         2,
         {100, 2, 9},
         3},
        {"reported once: later mismatches are not compared",
         {{true, 50, 1}, {false, 50, 7}, {true, 100, 2}, {false, 100, 8}},
         1,
         {50, 1, 7},
         1},
        {"a step one side skipped is let go",
         {{false, 50, 1}, {true, 100, 2}, {false, 100, 2}, {true, 150, 3}, {false, 150, 3}},
         2,
         {},
         -1},
        {"repeats and steps going back are ignored",
         {{true, 50, 1},
          {true, 50, 5},
          {true, 0, 5},
          {false, 50, 1},
          {false, 50, 6},
          {false, -50, 6}},
         1,
         {},
         -1},
    };
    for (const Case& c : cases) {
        DesyncCheck check;
        int reportedAt = -1;
        for (std::size_t i = 0; i < c.Hashes.size(); ++i) {
            const Hash& h = c.Hashes[i];
            const auto r =
                h.Local ? check.AddLocal(h.Step, h.Value) : check.AddPartner(h.Step, h.Value);
            if (r) {
                EXPECT_EQ(reportedAt, -1) << c.Name << ": reported twice";
                reportedAt = static_cast<int>(i);
                EXPECT_EQ(r->Step, c.Want.Step) << c.Name;
                EXPECT_EQ(r->Local, c.Want.Local) << c.Name;
                EXPECT_EQ(r->Partner, c.Want.Partner) << c.Name;
            }
        }
        EXPECT_EQ(reportedAt, c.ReportedAt) << c.Name;
        EXPECT_EQ(check.Compared(), c.WantCompared) << c.Name;
        EXPECT_EQ(check.Found().has_value(), c.ReportedAt >= 0) << c.Name;
    }
}

// Each side's waiting hashes are bounded; a new game starts from nothing.
TEST(DesyncCheck, WindowIsBoundedAndResetForgetsEverything) {
    DesyncCheck check;
    const auto n = static_cast<std::int32_t>(DesyncCheck::Window);
    for (std::int32_t i = 1; i <= n + 5; ++i) {
        EXPECT_FALSE(check.AddLocal(50 * i, 100 + i));
    }
    // The oldest five fell out of the window: the partner's hashes of them find nothing.
    for (std::int32_t i = 1; i <= 5; ++i) {
        EXPECT_FALSE(check.AddPartner(50 * i, 999));
    }
    EXPECT_EQ(check.Compared(), 0);
    const auto r = check.AddPartner(50 * 6, 999);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Step, 300);
    EXPECT_EQ(r->Local, 106u);

    check.Reset();
    EXPECT_FALSE(check.Found());
    EXPECT_EQ(check.Compared(), 0);
    EXPECT_FALSE(check.AddLocal(50, 1));  // step numbers start again
    EXPECT_FALSE(check.AddPartner(50, 1));
    EXPECT_EQ(check.Compared(), 1);
}
