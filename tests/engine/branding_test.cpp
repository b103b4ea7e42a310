// Branding: settings line 23 chooses captions and the splash picture.
#include "support/Rig.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace pellomar::test {
namespace {

// 22 counted lines that set nothing, then the given text as line 23.
std::string brandingFile(const std::string& line23, const std::string& prefix = "")
{
    // The prefix goes ahead of the 22 spare lines. Lines in it that do not count leave the
    // branding text at 23, while a counting one, such as the three spaces of LineOfSpacesCounts,
    // pushes it to 24, where it has no effect.
    std::string file = prefix;
    for (int n = 1; n < 23; ++n)
        file += "Spare\n";
    return file + line23;
}

// Holds everything one ApplyBranding run is checked for. The defaults are the state in which
// branding changed nothing, so a constant that stops early, as kPlain does, inherits the rest from
// here.
struct Look {
    std::string main = "Vardeen Research Inc. :- Pellomar";
    std::string progress = "Vardeen Research Inc. :- File Upload Progress";
    std::string enet = "Vardeen Research Inc. :- Pellomar - Ethernet";
    std::string info = "Information";
    TSplashForm::Picture picture = TSplashForm::Picture::None;
    bool splashVisible = false;
    int width = 795;
    int height = 687;
    // Simulated clock after the run: 600 when a picture was shown, 0 when there was no splash and
    // therefore no pause.
    std::int64_t elapsedMs = 0;

    // The defaulted comparison covers each member, so a new field is checked at once. It must also
    // be added to operator<<, or a mismatch in it would not show in the failure text.
    bool operator==(const Look&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Look& l)
{
    return os << "[" << l.main << "] [" << l.progress << "] [" << l.enet << "] [" << l.info << "] picture "
              << int(l.picture) << " visible " << l.splashVisible << " " << l.width << "x" << l.height
              << " after " << l.elapsedMs << " ms";
}

const Look kDesigned {};
// Look is filled by position, so the strings must stay in the order main, progress, enet, info.
// Swapping two of them would still compile.
const Look kTolmek { "Tolmek Vardeen LLC :- Pellomar", "Tolmek Vardeen LLC :- File Upload Progress",
    "Tolmek Vardeen LLC :- Ethernet Connection", "Tolmek Vardeen LLC :- Information",
    TSplashForm::Picture::ZKD, true, 600, 400, 600 };
const Look kJvx { "JVX :- Pellomar", "JVX :- File Upload Progress", "JVX :- Ethernet Connection",
    "JVX :- Information", TSplashForm::Picture::JVX, true, 800, 700, 600 };
// Any number other than 0 and 100. Only three captions change; the Ethernet caption is the
// designed one spelled out, and picture, visibility, size and time come from Look's defaults.
const Look kPlain { "Pellomar", "Pellomar", "Vardeen Research Inc. :- Pellomar - Ethernet", "Pellomar" };

// An empty optional means that no settings file is written, which is a different case from a file
// with too few lines.
struct Row {
    const char* name;
    std::optional<std::string> file;
    Look expected;
};

void PrintTo(const Row& row, std::ostream* os)
{
    *os << row.name;
}

// The rows show that the value is read as a leading number: "0100" and " 100abc" give 100, while
// "JVX", an empty value and "-0" give 0. So a word does not select the picture of that name; it
// selects the look for 0.
const std::vector<Row> kRows = {
    { "Value100", brandingFile("Branding=100\n"), kJvx },
    { "Value0100", brandingFile("Branding=0100\n"), kJvx },
    { "Value100FollowedByLetters", brandingFile("Branding= 100abc\n"), kJvx },
    { "Value0", brandingFile("Branding=0\n"), kTolmek },
    { "WordReadsZero", brandingFile("Branding=JVX\n"), kTolmek },
    { "EmptyValueReadsZero", brandingFile("Branding=\n"), kTolmek },
    { "MinusZeroReadsZero", brandingFile("Branding=-0\n"), kTolmek },
    { "Value5IsPlain", brandingFile("Branding=5\n"), kPlain },
    { "ValueMinus100IsPlain", brandingFile("Branding=-100\n"), kPlain },
    { "Value7KeepsEthernetCaption", brandingFile("Branding=7\n"), kPlain },
    { "LastLineWithoutLineFeedStillApplies", brandingFile("Branding=100"), kJvx },
    { "CrLfLines",
        [] {
            // Built by hand because brandingFile ends its spare lines with LF alone, and here each
            // line has to end in CR LF.
            std::string f;
            for (int n = 1; n < 23; ++n)
                f += "Spare\r\n";
            return f + "Branding=100\r\n";
        }(),
        kJvx },
    { "CommentsSectionsAndEmptyLinesDoNotCount", brandingFile("Branding=100\n", ";c\n[s]\n\n"), kJvx },
    { "LineOfSpacesCounts", brandingFile("Branding=100\n", "   \n"), kDesigned },
    { "NoEqualsInBrandingLine", brandingFile("Branding 100\n"), kDesigned },
    { "FewerThan23Lines", "Branding=100\n", kDesigned },
    { "NoSettingsFile", std::nullopt, kDesigned },
    { "OverLongBrandingLineIsIgnored", brandingFile("Branding=100" + std::string(300, ' ') + "\n"),
        kDesigned },
};

class BrandingRows : public ::testing::TestWithParam<Row> { };

// Reads the forms in the member order of Look, since the returned braces fill it by position. The
// clock is read along with them, so a pause that should not happen fails the comparison too.
Look observe(Rig& rig)
{
    const auto& s = rig.app.SplashForm;
    return { rig.main().Caption, rig.progress().Caption, rig.enet().Caption, rig.app.InfoForm.Caption,
        s.Shown, s.Visible, s.Width, s.Height, rig.loop.now() };
}

TEST_P(BrandingRows, SetsCaptionsAndSplash)
{
    const Row& row = GetParam();
    TempDir dir;
    // Written before the Rig is built, so the file is in place however early the engine reads it.
    // The folder is also declared first and is therefore destroyed last.
    if (row.file)
        dir.write("LoaderDefault.ini", *row.file);
    Rig rig;
    rig.app.SplashForm.ApplyBranding();
    EXPECT_EQ(observe(rig), row.expected);
}

// The row name becomes part of the test name. GoogleTest accepts only letters, digits and
// underscores there and needs each name to be unique in the suite.
INSTANTIATE_TEST_SUITE_P(Branding, BrandingRows, ::testing::ValuesIn(kRows),
    [](const auto& info) { return std::string(info.param.name); });

// The splash paints before and after its 600 ms pause, which delivers nothing.
TEST(Branding, SplashPumpsAroundAPlainPause)
{
    TempDir dir;
    dir.write("LoaderDefault.ini", brandingFile("Branding=0\n"));
    Rig rig;
    std::vector<std::int64_t> pumpTimes;
    auto probe = rig.loop.createTimer();
    probe->setInterval(1);
    probe->OnTimer = [&] { pumpTimes.push_back(rig.loop.now()); };
    probe->setEnabled(true);
    // Moves the clock to 1 without delivering the timer event, so the probe is already waiting
    // when branding makes its first pump.
    rig.loop.sleep(1); // the probe is due from now on, at every pump

    rig.app.SplashForm.ApplyBranding();
    // One entry for each pump: the first at 1, the second at 1 + 600 = 601. If the pause delivered
    // events, the probe would have added times in between.
    EXPECT_EQ(pumpTimes, (std::vector<std::int64_t> { 1, 601 }));
    // The 1 ms slept by the test itself plus the 600 ms of the splash.
    EXPECT_EQ(rig.loop.sleptMs, 601);
}

TEST(Branding, ClickOnZkdPictureHidesSplash)
{
    TempDir dir;
    dir.write("LoaderDefault.ini", brandingFile("Branding=0\n"));
    Rig rig;
    auto& splash = rig.app.SplashForm;
    splash.ApplyBranding();
    int changes = 0;
    // Attached only after ApplyBranding, so showing the splash is not counted and the click alone
    // accounts for the 1.
    splash.OnChanged = [&] { ++changes; };
    splash.ZKDImageClick();
    EXPECT_FALSE(splash.Visible);
    EXPECT_EQ(changes, 1);
    // Hiding it again does nothing.
    splash.Hide();
    // Still 1: Hide on a hidden splash does not call OnChanged again.
    EXPECT_EQ(changes, 1);
}

// The click handler acts only for the ZKD picture. The closing Hide shows that the splash could be
// hidden all the while, so it was the click that had no effect.
TEST(Branding, ClickWithJvxPictureDoesNothing)
{
    TempDir dir;
    dir.write("LoaderDefault.ini", brandingFile("Branding=100\n"));
    Rig rig;
    auto& splash = rig.app.SplashForm;
    splash.ApplyBranding();
    splash.ZKDImageClick();
    EXPECT_TRUE(splash.Visible);
    splash.Hide();
    EXPECT_FALSE(splash.Visible);
}

TEST(Branding, CaptionChangesAreAnnounced)
{
    TempDir dir;
    dir.write("LoaderDefault.ini", brandingFile("Branding=7\n"));
    Rig rig;
    int mainChanges = 0, progressChanges = 0, enetChanges = 0, infoChanges = 0;
    // The handlers have to be in place before ApplyBranding runs. The main form announces through
    // OnViewChanged, the other three through OnChanged.
    rig.main().OnViewChanged = [&] { ++mainChanges; };
    rig.progress().OnChanged = [&] { ++progressChanges; };
    rig.enet().OnChanged = [&] { ++enetChanges; };
    rig.app.InfoForm.OnChanged = [&] { ++infoChanges; };
    rig.app.SplashForm.ApplyBranding();
    EXPECT_GE(mainChanges, 1);
    EXPECT_GE(progressChanges, 1);
    // Value 7 leaves the Ethernet caption alone, so that form must stay silent. For the others at
    // least one announcement is enough, as a form may report more than one change.
    EXPECT_EQ(enetChanges, 0);
    EXPECT_GE(infoChanges, 1);
}

} // namespace
} // namespace pellomar::test
