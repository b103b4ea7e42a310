// Start-up in each run mode, the automatic run and its exit status, and the
// ways the program ends, on the virtual platform.
#include "support/Rig.h"
#include "support/TempDir.h"
#include "support/UnitPeer.h"

#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace pellomar::test {
namespace {

// Takes the program from start to end inside a Rig: a test puts scripted or modelled units on
// virtual serial ports, writes the settings file where it needs one, and only then calls Start().
// The program's end arrives as a ProcessExit exception, so tests catch it and compare its status
// instead of waiting for a process. Startup collects each change of the status line through the
// form's view callback, which lets tests check the order of messages after the run. Closing builds
// on it and runs each of its tests twice, through the close query and through the Exit menu, with
// and without an upload under way.
constexpr const char* kComFailed = "Error!! COM port communication failed. Please check RS232 connection/INI "
                                   "settings. Exiting application";
constexpr const char* kConfirmCaption = "Loader GUI : Confirm Exit";
constexpr const char* kConfirmText
    = "File upload in progress.\rAre you sure you want to cancel upload and exit the application?";

// A settings file whose counted line n holds the text; lines between are
// counted but set nothing.
std::string settings(const std::map<int, std::string>& at)
{
    std::string file;
    // The map is ordered, so its last key is the number of lines needed; an empty map gives an
    // empty file.
    const int last = at.empty() ? 0 : at.rbegin()->first;
    for (int n = 1; n <= last; ++n) {
        auto it = at.find(n);
        // Gaps must be filled because a setting is known by its line number: entries at 1, 6 and 8
        // give eight lines, with "-" on 2 to 5 and on 7.
        file += (it == at.end() ? std::string("-") : it->second) + "\n";
    }
    return file;
}

// A unit that already sits in its loader, so kUploadScript can upload to it without a _TC line
// first.
unit::UnitConfig loaderUnit()
{
    unit::UnitConfig c;
    c.startInLoader = true;
    return c;
}

// The _LV line matters: with a version set, _LD sends a header and checks prompts, while without
// one the file goes out plainly. img.bin is a bare name, so each test has to write it to dir
// before the script runs.
const char* const kUploadScript = "_LF img.bin\n_LA 4000\n_LV V1\n_LP 1\n_LD\n";

class Startup : public testing::Test {
protected:
    TempDir dir;
    Rig rig;
    // Bound to the form inside rig, so rig has to stay declared above it.
    TFlashFileLoaderForm& M = rig.main();
    std::vector<std::string> statuses; // every status line shown
    // State of the main window, sampled at progress window changes; filled only by the test that
    // installs the handler for it.
    std::vector<bool> enabledWhileUploading;

    void SetUp() override
    {
        // The callback also fires when something other than the text changed, so a text equal to
        // the last one recorded is dropped. A text that comes back later is kept: A, A, B, A is
        // stored as A, B, A.
        M.OnViewChanged = [this] {
            if (statuses.empty() || statuses.back() != M.StatusText)
                statuses.push_back(M.StatusText);
        };
    }
    void writeSettings(const std::map<int, std::string>& at) { dir.write("LoaderDefault.ini", settings(at)); }
    // Writes the eight-byte image, the script and the settings for an unattended run. It neither
    // adds a port nor starts anything, so the caller can still change the ports before
    // startUntilExit().
    void automaticRun(const std::string& script)
    {
        dir.write("img.bin", "flash me");
        dir.write("auto.sld", script);
        writeSettings({ { 1, "COM=1" }, { 6, "Script=auto.sld" }, { 8, "Mode=AUTOMATIC" } });
    }
    // Start, then let the loop run until the program ends itself.
    int startUntilExit()
    {
        // Both calls sit in the try block, so the exit is caught whether Start() throws it or
        // something the loop runs later does.
        try {
            rig.app.Start();
            rig.loop.advance(100);
        } catch (const ProcessExit& e) {
            return e.status;
        }
        // FAIL() would not compile here because it returns void from a function that returns int.
        // The -1 below matches no status the tests expect, so the caller's own check fails as
        // well.
        ADD_FAILURE() << "the program did not end";
        return -1;
    }
};

// With no Mode line the start is interactive and the window is shown. The unit runs its
// application, so the prompt awaited afterwards is '#', where the upload tests await '>' from a
// loader.
TEST_F(Startup, InteractiveFindsTheUnitOnTheConfiguredPort)
{
    UnitPeer unit;
    rig.serial.addPort(1, &unit);
    writeSettings({ { 1, "COM=1" } });
    rig.app.Start();

    EXPECT_TRUE(M.Visible);
    EXPECT_EQ(M.VersionLabel.text, "Version : 2.02");
    EXPECT_EQ(M.StatusText, "Established communication on COM 1");
    EXPECT_EQ(M.ComNumberLabel.text, "1");
    EXPECT_TRUE(M.PickButton.enabled);
    EXPECT_FALSE(M.ComCheckBox.enabled);
    EXPECT_TRUE(rig.serial.monitoring());
    EXPECT_EQ(M.AwaitedPromptChar, '#');
    EXPECT_GT(rig.terminal.focusCount, 0);
    EXPECT_FALSE(M.JustUploadTimer->enabled());
    EXPECT_TRUE(rig.op.boxes.empty());
}

TEST_F(Startup, SilentConfiguredPortLeadsToTheSearch)
{
    ScriptedPeer silent;
    // The unit sits on COM 3 while the settings name COM 2, so only the search can find it.
    UnitPeer unit;
    rig.serial.addPort(2, &silent);
    rig.serial.addPort(3, &unit);
    writeSettings({ { 1, "COM=2" } });
    rig.app.Start();

    EXPECT_EQ(silent.received, "\r\r\r\r"); // probed alone, then again by the search
    EXPECT_EQ(M.ComNumberLabel.text, "3");
    EXPECT_EQ(M.StatusText, "Established communication on COM 3");
    EXPECT_TRUE(M.ComCheckBox.checked);
    EXPECT_TRUE(rig.serial.monitoring());
}

// Separates two conditions: the buttons need a unit that answered, while the monitoring and the
// port label need only an open port.
TEST_F(Startup, NoUnitFallsBackToTheConfiguredPortWithButtonsDisabled)
{
    ScriptedPeer silent;
    rig.serial.addPort(2, &silent);
    writeSettings({ { 1, "COM=2" } });
    rig.app.Start();

    EXPECT_EQ(M.StatusText,
        "Error opening Hardware via COM ports. Select new COM port/check RS232 connection before proceeding");
    EXPECT_FALSE(M.PickButton.enabled);
    EXPECT_TRUE(rig.serial.isOpen());
    EXPECT_EQ(M.ComNumberLabel.text, "2");
    // The lights follow the port left open, buttons or not.
    EXPECT_TRUE(rig.serial.monitoring());
    EXPECT_TRUE(M.Visible);
}

TEST_F(Startup, SkipStartupSearchOpensNoPortEvenWithAUnitConfigured)
{
    UnitPeer unit;
    rig.serial.addPort(1, &unit);
    writeSettings({ { 1, "COM=1" }, { 25, "NoSearch=TRUE" } });
    rig.app.Start();

    EXPECT_EQ(rig.serial.opens, 0);
    EXPECT_TRUE(unit.model.stats().bytesIn == 0);
    EXPECT_FALSE(M.PickButton.enabled);
    EXPECT_FALSE(rig.serial.monitoring());
    // Unlike the fall-back, which shows the configured number, a skipped search leaves no port to
    // name.
    EXPECT_EQ(M.ComNumberLabel.text, "None");
    EXPECT_TRUE(M.Visible);
}

TEST_F(Startup, AutomaticRunThatSucceedsExitsWithZero)
{
    UnitPeer unit(loaderUnit());
    rig.serial.addPort(1, &unit);
    automaticRun(kUploadScript);
    // Installed before the start because the whole run, exit included, happens inside
    // startUntilExit().
    rig.app.ProgressForm.OnChanged = [this] {
        if (rig.app.ProgressForm.Visible)
            enabledWhileUploading.push_back(M.Enabled);
    };

    EXPECT_EQ(startUntilExit(), 0);
    ASSERT_EQ(unit.model.images().size(), 1u);
    EXPECT_EQ(
        std::string(unit.model.images()[0].data.begin(), unit.model.images()[0].data.end()), "flash me");
    // The window is disabled for the run; the status line tells the run and
    // is blanked after it.
    ASSERT_FALSE(enabledWhileUploading.empty());
    EXPECT_FALSE(enabledWhileUploading.front());
    // Finds the first place where a status line was recorded, or end() if it never appeared.
    auto at = [&](const std::string& s) { return std::find(statuses.begin(), statuses.end(), s); };
    // Both lines must be found before their order is compared: a missing SUCCESS line would give
    // end(), and the "less than" check below would then pass wrongly.
    ASSERT_NE(at("Uploading file(s). Please wait...."), statuses.end());
    ASSERT_NE(at("SUCCESS. Reading script file complete"), statuses.end());
    EXPECT_LT(at("Uploading file(s). Please wait...."), at("SUCCESS. Reading script file complete"));
    EXPECT_EQ(statuses.back(), " ");
    EXPECT_TRUE(M.AutoRunSucceeded);
    EXPECT_FALSE(M.Visible);
    EXPECT_TRUE(M.Enabled);
}

// The _TC line asks the unit to enter its loader, and this unit ignores that. The run must then
// end with a box shown, no image stored and status 1.
TEST_F(Startup, AutomaticRunThatFailsExitsWithOne)
{
    unit::UnitConfig cfg;
    cfg.ignoreLoaderCommand = true; // never reaches its loader
    UnitPeer unit(cfg);
    rig.serial.addPort(1, &unit);
    automaticRun("_TC \"^M\"\n" + std::string(kUploadScript));

    EXPECT_EQ(startUntilExit(), 1);
    EXPECT_TRUE(unit.model.images().empty());
    EXPECT_FALSE(M.AutoRunSucceeded);
    EXPECT_FALSE(rig.op.boxes.empty());
}

// Port and unit are in order here, so the absent script alone accounts for the status.
TEST_F(Startup, AutomaticRunOfAMissingScriptExitsWithOne)
{
    UnitPeer unit(loaderUnit());
    rig.serial.addPort(1, &unit);
    writeSettings({ { 1, "COM=1" }, { 6, "Script=missing.sld" }, { 8, "Mode=AUTOMATIC" } });
    EXPECT_EQ(startUntilExit(), 1);
}

TEST_F(Startup, AutomaticWithoutAnyPortShowsTheBoxAndExitsWithOne)
{
    automaticRun(kUploadScript);
    rig.serial.removePort(1);

    EXPECT_EQ(startUntilExit(), 1);
    // Comparing the whole list also proves that no second box came up.
    EXPECT_EQ(rig.op.texts(), std::vector<std::string> { kComFailed });
    // No fall-back in automatic mode: its status text never shows.
    for (const auto& s : statuses)
        EXPECT_EQ(s.find("Select new COM port"), std::string::npos) << s;
}

TEST_F(Startup, AutomaticRunsOnAPortLeftOpenWithoutAnAnswer)
{
    // The search leaves the last existing port open; the script still runs
    // there and fails for want of a unit.
    ScriptedPeer silent;
    rig.serial.addPort(1, &silent);
    automaticRun(kUploadScript);

    EXPECT_EQ(startUntilExit(), 1);
    // The exit status is 1 with no port at all too, so it is this line that shows the script was
    // really started.
    EXPECT_NE(
        std::find(statuses.begin(), statuses.end(), "Uploading file(s). Please wait...."), statuses.end());
}

// Writes its own settings because automaticRun() has no NoSearch line. img.bin is not needed,
// since the run ends before the script is read, with the same box as when no port exists.
TEST_F(Startup, AutomaticWithSkipStartupSearchNeverOpensThePort)
{
    UnitPeer unit(loaderUnit());
    rig.serial.addPort(1, &unit);
    dir.write("auto.sld", kUploadScript);
    writeSettings(
        { { 1, "COM=1" }, { 6, "Script=auto.sld" }, { 8, "Mode=AUTOMATIC" }, { 25, "NoSearch=TRUE" } });

    EXPECT_EQ(startUntilExit(), 1);
    EXPECT_EQ(rig.serial.opens, 0);
    EXPECT_EQ(rig.op.texts(), std::vector<std::string> { kComFailed });
}

// ---- ending the program ------------------------------------------------------

struct CloseCase {
    // Becomes the last part of the test name, so it may hold only letters, digits and underscores
    // and must differ between the cases.
    const char* name;
    bool useExitMenu;
};

// Startup already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class Closing : public Startup, public testing::WithParamInterface<CloseCase> {
protected:
    // Throws ProcessExit when no upload is running. During an upload it puts up the question and
    // returns while that is still open, so the answer takes effect later, from the loop.
    void close()
    {
        if (GetParam().useExitMenu)
            M.ExitMenuClick();
        else
            M.FormCloseQuery();
    }
};

TEST_P(Closing, WithoutAnUploadEndsAtOnceWithoutAQuestion)
{
    rig.app.Start();
    try {
        close();
        ADD_FAILURE() << "the program did not end";
    } catch (const ProcessExit& e) {
        EXPECT_EQ(e.status, 0);
    }
    EXPECT_TRUE(rig.op.boxes.empty());
    EXPECT_FALSE(M.Visible);
}

TEST_P(Closing, DuringAnUploadNoLetsItFinish)
{
    // A paced line, and a question that stays open longer than the unit
    // waits for data: the transfer goes on under it.
    UnitPeer unit(loaderUnit());
    rig.serial.addPort(1, &unit);
    rig.serial.drainBytesPerMs = 3.84;
    rig.app.Start();
    // 25000 bytes at 3.84 bytes per ms need about 6.5 s on the line, so the question, open for 12
    // s, outlasts the transfer.
    dir.write("img.bin", std::string(25000, 'x'));
    M.ScriptFilePath = dir.write("run.sld", kUploadScript).string();
    rig.op.answers.push_back(false);
    rig.op.boxMs = 12000;
    bool asked = false;
    rig.app.ProgressForm.OnChanged = [&] {
        // Position 1 means that one block has gone out. The flag keeps later changes at the same
        // position from asking again.
        if (!asked && rig.app.ProgressForm.BarPosition == 1) {
            asked = true;
            close();
            // Asked again while the question is open: the same box.
            close();
        }
    };

    // Returns once the script is done, with the question still unanswered, as the check of
    // CloseQuestionOpen below shows.
    EXPECT_NO_THROW(M.read_ini());
    ASSERT_TRUE(asked);
    EXPECT_TRUE(M.CloseQuestionOpen);
    // Brings the answer due; a No must close the question and throw nothing.
    EXPECT_NO_THROW(rig.loop.advance(12000));
    EXPECT_FALSE(M.CloseQuestionOpen);
    // One box although close() ran twice.
    ASSERT_EQ(rig.op.boxes.size(), 1u);
    EXPECT_EQ(rig.op.boxes[0].kind, Box::YesNo);
    EXPECT_EQ(rig.op.boxes[0].caption, kConfirmCaption);
    EXPECT_EQ(rig.op.boxes[0].text, kConfirmText);
    EXPECT_EQ(M.StatusText, "SUCCESS. Reading script file complete");
    ASSERT_EQ(unit.model.images().size(), 1u);
    EXPECT_TRUE(M.Visible);
    EXPECT_FALSE(rig.loop.exitStatus.has_value());
}

TEST_P(Closing, DuringAnUploadYesEndsAtOnce)
{
    UnitPeer unit(loaderUnit());
    rig.serial.addPort(1, &unit);
    rig.serial.drainBytesPerMs = 3.84;
    rig.app.Start();
    dir.write("img.bin", std::string(5000, 'x'));
    M.ScriptFilePath = dir.write("run.sld", kUploadScript).string();
    rig.op.answers.push_back(true);
    // A 2000-byte block takes about 520 ms at this rate, so an answer after 300 ms falls inside
    // it.
    rig.op.boxMs = 300; // answered while the second block is on the line
    rig.app.ProgressForm.OnChanged = [&] {
        if (rig.app.ProgressForm.BarPosition == 1)
            close();
    };

    try {
        // The exit comes out through read_ini() itself, because the loop that delivers the answer
        // runs within the transfer.
        M.read_ini();
        ADD_FAILURE() << "the program did not end";
    } catch (const ProcessExit& e) {
        EXPECT_EQ(e.status, 0);
    }
    ASSERT_EQ(rig.op.boxes.size(), 1u);
    EXPECT_EQ(rig.op.boxes[0].caption, kConfirmCaption);
    EXPECT_TRUE(unit.model.images().empty()); // abandoned where it stood
    EXPECT_FALSE(M.Visible);
}

TEST_P(Closing, DuringAnUploadYesGivenAfterItEndedStillEnds)
{
    // The question outlived the transfer; its answer is acted on when given.
    UnitPeer unit(loaderUnit());
    rig.serial.addPort(1, &unit);
    rig.serial.drainBytesPerMs = 3.84;
    rig.app.Start();
    dir.write("img.bin", std::string(5000, 'x'));
    M.ScriptFilePath = dir.write("run.sld", kUploadScript).string();
    rig.op.answers.push_back(true);
    // 5000 bytes are through in a few seconds, so the answer is still pending when read_ini()
    // returns.
    rig.op.boxMs = 60000;
    bool asked = false;
    rig.app.ProgressForm.OnChanged = [&] {
        if (!asked && rig.app.ProgressForm.BarPosition == 1) {
            asked = true;
            close();
        }
    };

    EXPECT_NO_THROW(M.read_ini());
    EXPECT_EQ(M.StatusText, "SUCCESS. Reading script file complete");
    ASSERT_EQ(unit.model.images().size(), 1u);
    try {
        // Only now does the Yes fall due. It must end the program even though no upload is left to
        // cancel.
        rig.loop.advance(60000);
        ADD_FAILURE() << "the program did not end";
    } catch (const ProcessExit& e) {
        EXPECT_EQ(e.status, 0);
    }
    EXPECT_FALSE(M.Visible);
}

const CloseCase kCloseCases[] = { { "CloseBox", false }, { "ExitMenu", true } };
INSTANTIATE_TEST_SUITE_P(Ways, Closing, testing::ValuesIn(kCloseCases),
    [](const testing::TestParamInfo<CloseCase>& i) { return i.param.name; });

} // namespace
} // namespace pellomar::test
