// The files the runner writes (reports, transcripts, the units' copies):
// never through a link planted beside them or at their place, with the
// permissions the umask leaves, and nothing left behind.
#include "cli/Host.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace pellomar::cli {
namespace {

namespace fs = std::filesystem;

class RunnerFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "pellomar-files-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        write("victim.txt", "precious\n");
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string at(const std::string& name) const { return (dir_ / name).string(); }
    void write(const std::string& name, const std::string& text) const
    {
        std::ofstream(at(name), std::ios::binary) << text;
    }
    std::string read(const std::string& name) const
    {
        std::ifstream in(at(name), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::set<std::string> names() const
    {
        std::set<std::string> out;
        for (const auto& e : fs::directory_iterator(dir_))
            out.insert(e.path().filename().string());
        return out;
    }
    static std::string replaceWith(const std::string& path, const std::string& text)
    {
        std::string why;
        std::FILE* f = host::ReplaceFileForWriting(path, why);
        if (!f)
            return why;
        std::fputs(text.c_str(), f);
        return std::fclose(f) == 0 ? std::string() : std::string("close failed");
    }
    // As the events file is written: the system's own writes, as they come.
    static std::string streamTo(const std::string& path, const std::string& text)
    {
        std::string why;
        const host::FileHandle f = host::ReplaceFileForStreaming(path, why);
        if (f == host::kNoFile)
            return why;
        const bool written = host::WriteAll(f, text.data(), text.size(), &why);
        host::CloseFile(f);
        return written ? std::string() : why;
    }
    // The three ways the runner writes a file.
    enum class Writer { Atomically, Replaced, Streamed };
    static std::string writeWith(Writer w, const std::string& path, const std::string& text)
    {
        switch (w) {
        case Writer::Atomically:
            return host::WriteFileAtomically(path, text);
        case Writer::Replaced:
            return replaceWith(path, text);
        case Writer::Streamed:
            break;
        }
        return streamTo(path, text);
    }
    static constexpr Writer kWriters[] = { Writer::Atomically, Writer::Replaced, Writer::Streamed };

    fs::path dir_;
};

// The temporary file of a report was REPORT.tmp<PID>, opened through
// whatever was there: a link planted under that name made the run write
// its JSON into any file the runner could write.
TEST_F(RunnerFiles, ReportIgnoresALinkPlantedAtItsTemporaryName)
{
    fs::create_symlink(at("victim.txt"), at("run.json.tmp" + std::to_string(::getpid())));
    EXPECT_EQ(host::WriteFileAtomically(at("run.json"), "{}\n"), "");
    EXPECT_EQ(read("victim.txt"), "precious\n");
    EXPECT_EQ(read("run.json"), "{}\n");
    EXPECT_EQ(names(),
        (std::set<std::string> { "victim.txt", "run.json", "run.json.tmp" + std::to_string(::getpid()) }));
}

// A link at the very place of the file is replaced, never written through;
// a device is written as it is.
TEST_F(RunnerFiles, WhatIsAtThePathIsReplacedNotWrittenThrough)
{
    struct Row {
        const char* name;
        std::function<void()> setUp;
    } rows[] = {
        { "nothing there", [] {} },
        { "a link to another file", [this] { fs::create_symlink(at("victim.txt"), at("out")); } },
        { "a link to nothing", [this] { fs::create_symlink(at("nowhere"), at("out")); } },
        { "an older file", [this] { write("out", "an older run's text, longer than this one's\n"); } },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        for (const Writer w : kWriters) {
            SCOPED_TRACE(int(w));
            fs::remove(at("out"));
            r.setUp();
            EXPECT_EQ(writeWith(w, at("out"), "new\n"), "");
            EXPECT_EQ(read("out"), "new\n");
            EXPECT_FALSE(fs::is_symlink(at("out")));
            EXPECT_EQ(read("victim.txt"), "precious\n");
            EXPECT_EQ(names(), (std::set<std::string> { "victim.txt", "out" })) << "nothing left behind";
        }
    }
    // The terminal and /dev/null take a transcript or events as they are,
    // a pipe too (a reader that follows the events); a folder never.
    for (const Writer w : { Writer::Replaced, Writer::Streamed }) {
        SCOPED_TRACE(int(w));
        EXPECT_EQ(writeWith(w, "/dev/null", "new\n"), "");
        EXPECT_TRUE(fs::is_character_file("/dev/null"));
        EXPECT_NE(writeWith(w, dir_.string(), "new\n"), "") << "a folder is refused";
        ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
        std::string got;
        std::thread reader([&] {
            std::ifstream in(at("fifo"), std::ios::binary);
            got.assign(std::istreambuf_iterator<char>(in), {});
        });
        EXPECT_EQ(writeWith(w, at("fifo"), "through the pipe\n"), "");
        reader.join();
        EXPECT_EQ(got, "through the pipe\n");
        EXPECT_TRUE(fs::is_fifo(at("fifo")));
        fs::remove(at("fifo"));
    }
}

TEST_F(RunnerFiles, PermissionsAreWhatTheUmaskLeaves)
{
    for (const mode_t mask : { mode_t(022), mode_t(077), mode_t(002) }) {
        SCOPED_TRACE(mask);
        const mode_t before = ::umask(mask);
        ASSERT_EQ(host::WriteFileAtomically(at("report"), "{}\n"), "");
        ASSERT_EQ(replaceWith(at("log"), "x\n"), "");
        ASSERT_EQ(streamTo(at("events"), "{}\n"), "");
        ::umask(before);
        for (const char* name : { "report", "log", "events" }) {
            struct stat st { };
            ASSERT_EQ(::stat(at(name).c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask) << name;
        }
    }
}

TEST_F(RunnerFiles, PrivateFolderIsFreshAndOnlyThisUsers)
{
    std::string a, b;
    ASSERT_EQ(host::MakePrivateFolder(a), "");
    ASSERT_EQ(host::MakePrivateFolder(b), "");
    EXPECT_NE(a, b);
    struct stat st { };
    ASSERT_EQ(::stat(a.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700);
    host::RemoveFolder(a);
    host::RemoveFolder(b);
}

} // namespace
} // namespace pellomar::cli
