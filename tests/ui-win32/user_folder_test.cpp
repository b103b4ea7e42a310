// The operator's own folder that the Start-menu entry starts the tool in:
// made whole from the examples at the first start, and from then on never
// written, whatever the operator did to it.
#include "platform/win32/WinHeaders.h"
#include "support/TempDir.h"
#include "ui-win32/UserFolder.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <optional>
#include <set>
#include <string>

namespace pellomar::test {
namespace {

namespace fs = std::filesystem;
using win32ui::prepareUserFolder;

std::string read(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::set<std::string> namesIn(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.insert(e.path().filename().string());
    return names;
}

class UserFolder : public testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(examples);
        fs::create_directories(examples / "sub");
        dir.write("install/examples/LoaderDefault.ini", "ComPort = 0\r\n");
        dir.write("install/examples/demo.sld", "_TC \"^M\"\r\n");
        dir.write("install/examples/demo.bin", std::string("\x00\x01\xff", 3));
        fs::create_directories(documents);
    }
    std::optional<std::wstring> prepare()
    {
        why.clear();
        return prepareUserFolder(documents.wstring(), examples.wstring(), why);
    }

    TempDir dir;
    fs::path examples = dir.path() / "install" / "examples";
    fs::path documents = dir.path() / "Documents";
    fs::path mine = documents / "Pellomar";
    std::string why;
};

TEST_F(UserFolder, FirstStartCopiesTheExamplesFilesOnly)
{
    // The sample settings file comes read-only, as from a read-only medium.
    const fs::path sample = examples / "LoaderDefault.ini";
    SetFileAttributesW(sample.c_str(), FILE_ATTRIBUTE_READONLY);
    const auto folder = prepare();
    SetFileAttributesW(sample.c_str(), FILE_ATTRIBUTE_NORMAL);
    ASSERT_TRUE(folder) << why;
    EXPECT_EQ(fs::path(*folder), mine);
    EXPECT_EQ(namesIn(mine), (std::set<std::string> { "LoaderDefault.ini", "demo.bin", "demo.sld" }));
    for (const char* name : { "LoaderDefault.ini", "demo.sld", "demo.bin" })
        EXPECT_EQ(read(mine / name), read(examples / name)) << name;
    EXPECT_FALSE(GetFileAttributesW((mine / "LoaderDefault.ini").c_str()) & FILE_ATTRIBUTE_READONLY)
        << "the operator edits the copy";
    EXPECT_EQ(namesIn(documents), std::set<std::string> { "Pellomar" }) << "no staging folder is left";
}

TEST_F(UserFolder, LaterStartsLeaveTheOperatorsFolderAsItIs)
{
    ASSERT_TRUE(prepare()) << why;
    dir.write("Documents/Pellomar/LoaderDefault.ini", "ComPort = 7\r\n");
    fs::remove(mine / "demo.sld");
    dir.write("Documents/Pellomar/my-unit.sld", "_FI\r\n");
    // An update changes the examples: the operator's folder does not follow.
    dir.write("install/examples/LoaderDefault.ini", "ComPort = 0\r\nBaud = 9600\r\n");
    const auto again = prepare();
    ASSERT_TRUE(again) << why;
    EXPECT_EQ(fs::path(*again), mine);
    EXPECT_EQ(read(mine / "LoaderDefault.ini"), "ComPort = 7\r\n");
    EXPECT_EQ(namesIn(mine), (std::set<std::string> { "LoaderDefault.ini", "demo.bin", "my-unit.sld" }));
}

TEST_F(UserFolder, FolderOfTheOperatorsOwnMakingIsTakenAsItIs)
{
    // Made by hand before the first start, empty: nothing is copied into it.
    fs::create_directories(mine);
    ASSERT_TRUE(prepare()) << why;
    EXPECT_TRUE(namesIn(mine).empty());
}

TEST_F(UserFolder, WhatCannotBeMadeIsRefusedWithItsReasonAndLeavesNothing)
{
    struct Case {
        const char* name;
        std::function<void()> arrange;
        const char* reason;
    };
    const Case cases[] = {
        { "a file of that name", [&] { dir.write("Documents/Pellomar", "x"); }, "is a file, not a folder" },
        { "no examples", [&] { fs::remove_all(examples); }, "cannot read the examples in" },
        { "no Documents folder", [&] { documents = fs::path(); }, "no Documents folder" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path kept = documents;
        c.arrange();
        EXPECT_FALSE(prepare());
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
        documents = kept;
        for (const auto& e : fs::directory_iterator(documents))
            EXPECT_EQ(e.path().filename().string().find("Pellomar.new"), std::string::npos) << "staging left";
        fs::remove_all(mine);
        fs::create_directories(examples);
        dir.write("install/examples/LoaderDefault.ini", "ComPort = 0\r\n");
    }
}

} // namespace
} // namespace pellomar::test
