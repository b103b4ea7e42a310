// Upload progress window: what it shows, its bar and the stop flag.
#include "support/Rig.h"

#include <gtest/gtest.h>

namespace pellomar::test {
namespace {

// Counts below one are raised to one, so 0 and -5 both give a bar maximum of 1, while 1 and 4096
// pass through unchanged.
struct MaxRow {
    const char* name;
    int count;
    int barMax;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// row type; without it a failing case would print the row as raw bytes.
void PrintTo(const MaxRow& row, std::ostream* os)
{
    *os << row.name;
}

class ProgressBarMax : public ::testing::TestWithParam<MaxRow> { };

TEST_P(ProgressBarMax, FollowsBlockCount)
{
    Rig rig;
    rig.progress().ShowProgressForm(GetParam().count);
    EXPECT_EQ(rig.progress().BarMax, GetParam().barMax);
}

INSTANTIATE_TEST_SUITE_P(Progress, ProgressBarMax,
    ::testing::Values(MaxRow { "ZeroBlocksGiveOne", 0, 1 }, MaxRow { "NegativeGivesOne", -5, 1 },
        MaxRow { "OneBlock", 1, 1 }, MaxRow { "ManyBlocks", 4096, 4096 }),
    [](const auto& info) { return std::string(info.param.name); });

// The label has no padding and no prefix: 0x0126 becomes "126", and zero still keeps its one
// digit.
struct ChecksumRow {
    const char* name;
    std::uint32_t checksum;
    const char* shown;
};

void PrintTo(const ChecksumRow& row, std::ostream* os)
{
    *os << row.name;
}

class ProgressChecksum : public ::testing::TestWithParam<ChecksumRow> { };

TEST_P(ProgressChecksum, UpperCaseHexWithoutLeadingZeros)
{
    Rig rig;
    // The show reads the checksum from the main form, so the value has to be in place before the
    // call.
    rig.main().FileChecksum = GetParam().checksum;
    rig.progress().ShowProgressForm(1);
    EXPECT_EQ(rig.progress().ChecksumLabel, GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(Progress, ProgressChecksum,
    ::testing::Values(ChecksumRow { "Zero", 0, "0" }, ChecksumRow { "Hex00FF", 0x00FF, "FF" },
        ChecksumRow { "Hex0126", 0x0126, "126" }, ChecksumRow { "HexFFFF", 0xFFFF, "FFFF" },
        ChecksumRow { "HexABCD", 0xABCD, "ABCD" }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Progress, ShowFillsLabelsFromUploadFields)
{
    Rig rig;
    auto& m = rig.main();
    m.UploadFilePath = "/images/unit firmware.bin";
    m.LoadAddressText = "0x8000";
    // The size is shown in decimal, unlike the checksum, and the path is shown whole, with its
    // directory and its blank.
    m.FileSize = 123456;
    m.VersionText = "4/10/2006_21:01:12";
    auto& p = rig.progress();
    p.ShowProgressForm(62);
    EXPECT_TRUE(p.Visible);
    EXPECT_EQ(p.BlockNameLabel, "/images/unit firmware.bin");
    EXPECT_EQ(p.LoadAddressLabel, "0x8000");
    EXPECT_EQ(p.FileSizeLabel, "123456");
    EXPECT_EQ(p.DateModifiedLabel, "4/10/2006_21:01:12");
    EXPECT_EQ(p.BarMax, 62);
    EXPECT_EQ(p.BarPosition, 0);
}

TEST(Progress, ShowDiscardsEarlierStopRequest)
{
    Rig rig;
    auto& p = rig.progress();
    // The click counts even though the window was not shown yet, so a stale request could end the
    // next upload if the show did not clear it.
    p.CancelButtonClick();
    EXPECT_EQ(p.CancelRequested, 1);
    p.ShowProgressForm(3);
    EXPECT_EQ(p.CancelRequested, 0);
}

TEST(Progress, ShowAnnouncesThenPumpsOnce)
{
    Rig rig;
    auto& p = rig.progress();
    std::vector<std::string> order;
    p.OnChanged = [&] { order.push_back("changed"); };
    auto probe = rig.loop.createTimer();
    probe->setInterval(1);
    probe->OnTimer = [&] { order.push_back("pump"); };
    probe->setEnabled(true);
    // Moves the clock on so that the timer is due at the next pump. The order list may hold just
    // one "pump", so this sleep itself must not fire the timer.
    rig.loop.sleep(1);
    const auto pumpsBefore = rig.loop.pumps;
    p.ShowProgressForm(2);
    EXPECT_EQ(rig.loop.pumps - pumpsBefore, 1);
    EXPECT_EQ(order, (std::vector<std::string> { "changed", "pump" }));
}

TEST(Progress, StepsOnePerBlockAndMayPassMaxByOne)
{
    Rig rig;
    auto& p = rig.progress();
    p.ShowProgressForm(2);
    // Three steps against a maximum of 2 leave the position at 3: stepping does not clamp.
    for (int i = 0; i < 3; ++i)
        p.StepIt();
    EXPECT_EQ(p.BarPosition, 3);
    EXPECT_EQ(p.BarMax, 2);
}

TEST(Progress, HideResetsBarAndHides)
{
    Rig rig;
    auto& p = rig.progress();
    p.ShowProgressForm(5);
    p.StepIt();
    p.StepIt();
    // Taken after the show, which pumps too, so that the difference counts the hide alone.
    const auto pumpsBefore = rig.loop.pumps;
    p.HideProgressForm();
    EXPECT_FALSE(p.Visible);
    EXPECT_EQ(p.BarPosition, 0);
    EXPECT_EQ(rig.loop.pumps - pumpsBefore, 1);
}

TEST(Progress, HideOnHiddenWindowLeavesItHiddenWithBarAtZero)
{
    Rig rig;
    auto& p = rig.progress();
    // The position is set without a show, to prove that the reset does not depend on the window
    // being visible.
    p.BarPosition = 4;
    p.HideProgressForm();
    EXPECT_FALSE(p.Visible);
    EXPECT_EQ(p.BarPosition, 0);
}

// A show keeps the 7 it finds, so a bar that starts at zero depends on the hide that ended the run
// before.
TEST(Progress, ShowDoesNotTouchBarPosition)
{
    Rig rig;
    auto& p = rig.progress();
    p.BarPosition = 7;
    p.ShowProgressForm(10);
    EXPECT_EQ(p.BarPosition, 7);
}

TEST(InfoWindow, ShowPumpsOnceAndHideHides)
{
    Rig rig;
    auto& info = rig.app.InfoForm;
    int changes = 0;
    info.OnChanged = [&] { ++changes; };
    const auto pumpsBefore = rig.loop.pumps;
    info.Show();
    EXPECT_TRUE(info.Visible);
    EXPECT_EQ(rig.loop.pumps - pumpsBefore, 1);
    info.Hide();
    EXPECT_FALSE(info.Visible);
    EXPECT_EQ(changes, 2);
    // A second hide changes nothing and so announces nothing: the count stays at 2, one for the
    // show and one for the first hide.
    info.Hide();
    EXPECT_EQ(changes, 2);
}

} // namespace
} // namespace pellomar::test
