// File checksum and size, date stamp, and the byte sum of a memory range.
#include "support/HostSystem.h"
#include "support/Rig.h"
#include "support/TempDir.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace pellomar::test {
namespace {

// The bytes are kept in a std::string because it carries its own length, so contents may include
// zero bytes. The expected checksum never exceeds 0xFFFF, although its field has 32 bits.
struct SumRow {
    const char* name;
    std::string bytes;
    std::uint32_t checksum;
    std::int32_t size;
};

// GoogleTest prints parameters through this. Giving only the name keeps the 200001-byte row out of
// the test output.
void PrintTo(const SumRow& row, std::ostream* os)
{
    *os << row.name;
}

// Makes varied data of any length. Byte 1 is 7 and byte 37 is 259 & 0xFF = 3; the i / 251 term
// raises the sequence by one every 251 bytes, so it does not simply repeat after 256.
std::string pattern(std::size_t n)
{
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = char((i * 7 + i / 251) & 0xFF);
    return s;
}

// Works out the expected value apart from the engine. The loop variable must be unsigned char:
// where char is signed, a byte 0xFF would count as -1 instead of 255.
std::uint32_t referenceSum(const std::string& s)
{
    std::uint64_t sum = 0;
    for (unsigned char c : s)
        sum += c;
    // Masking once at the end gives the same result as wrapping at each step. 300 bytes of 0xFF
    // add up to 76500 = 0x12AD4, which leaves 0x2AD4.
    return std::uint32_t(sum & 0xFFFF);
}

// "abc" is 97 + 98 + 99 = 294 = 0x0126. 0xFF and 0x01 give 0x0100 only if bytes are unsigned;
// signed they would cancel to 0. The CR LF row adds 13 + 10 twice, 46 = 0x2E, and would come out
// smaller, with a shorter size, if the file were read as text.
const std::vector<SumRow> kSumRows = {
    { "Abc", "abc", 0x0126, 3 },
    { "ThreeHundredFF", std::string(300, '\xFF'), 0x2AD4, 300 },
    { "EmptyFile", "", 0, 0 },
    { "Ones65536WrapToZero", std::string(65536, '\x01'), 0, 65536 },
    { "HighBytesAreUnsigned", "\xFF\x01", 0x0100, 2 },
    { "CrLfIsNotTranslated", "\r\n\r\n", 0x2E, 4 },
    { "SeveralReadBlocks", pattern(200001), referenceSum(pattern(200001)), 200001 },
};

class FileChecksum : public ::testing::TestWithParam<SumRow> { };

TEST_P(FileChecksum, SumsEveryByte)
{
    const SumRow& row = GetParam();
    TempDir dir;
    Rig rig;
    auto& m = rig.main();
    // Start values that no row expects. Without them the empty file, whose checksum and size are
    // both 0, could pass although nothing was stored.
    m.FileChecksum = 0xDEAD;
    m.FileSize = -7;
    m.UploadFilePath = dir.write("image.bin", row.bytes).string();
    EXPECT_EQ(m.get_file_checksum(), 1);
    EXPECT_EQ(m.FileChecksum, row.checksum);
    EXPECT_EQ(m.FileSize, row.size);
    EXPECT_TRUE(rig.op.boxes.empty());
}

INSTANTIATE_TEST_SUITE_P(Checksums, FileChecksum, ::testing::ValuesIn(kSumRows),
    [](const auto& info) { return std::string(info.param.name); });

// On failure the method returns 0 and leaves the old checksum and size standing, so a caller has
// to look at the result before using the fields.
TEST(Checksums, MissingFileIsReportedAndKeepsFields)
{
    TempDir dir;
    Rig rig;
    auto& m = rig.main();
    m.FileChecksum = 0x1234;
    m.FileSize = 99;
    m.UploadFilePath = (dir.path() / "missing.bin").string();
    EXPECT_EQ(m.get_file_checksum(), 0);
    EXPECT_EQ(m.FileChecksum, 0x1234u);
    EXPECT_EQ(m.FileSize, 99);
    const std::string text = "Error opening file " + m.UploadFilePath + ". Unable to get file checksum";
    EXPECT_EQ(m.MessageText, text);
    // An ASSERT, because the next lines index the first box and must not run when there is none.
    ASSERT_EQ(rig.op.boxes.size(), 1u);
    EXPECT_EQ(rig.op.boxes[0].text, text);
    EXPECT_EQ(rig.op.boxes[0].caption, "Pellomar");
}

// A folder opens but cannot be read: the read error path.
TEST(Checksums, ReadErrorIsReportedAndKeepsFields)
{
    TempDir dir;
    std::filesystem::create_directory(dir.path() / "folder");
    Rig rig;
    auto& m = rig.main();
    m.FileChecksum = 0x1234;
    m.FileSize = 99;
    m.UploadFilePath = (dir.path() / "folder").string();
    // Finds out whether this system opens a folder as a file at all. Where it does not,
    // get_file_checksum would fail at opening, with the other message, and the read error could
    // not be reached.
    if (std::FILE* f = std::fopen(m.UploadFilePath.c_str(), "rb"))
        std::fclose(f);
    else
        GTEST_SKIP() << "a folder does not open as a file on this system: no read error to provoke";
    EXPECT_EQ(m.get_file_checksum(), 0);
    EXPECT_EQ(m.FileChecksum, 0x1234u);
    EXPECT_EQ(m.FileSize, 99);
    EXPECT_EQ(rig.op.texts(),
        std::vector<std::string> {
            "Error reading file " + m.UploadFilePath + ". Unable to get file checksum" });
}

// The header's size field is a signed 32-bit number; a sparse file costs
// no disk space.
TEST(Checksums, FileTooLargeForHeaderIsRefused)
{
    TempDir dir;
    const auto path = dir.path() / "huge.bin";
    {
        // Creates the empty file that resize_file needs; the inner block closes the stream before
        // the size changes.
        std::ofstream f(path, std::ios::binary);
    }
    // 2147483648 bytes, one more than a signed 32-bit size can hold. The cast comes before the
    // addition because INT32_MAX + 1 would overflow as an int.
    std::filesystem::resize_file(path, std::uintmax_t(INT32_MAX) + 1);
    Rig rig;
    auto& m = rig.main();
    m.FileSize = 5;
    m.UploadFilePath = path.string();
    EXPECT_EQ(m.get_file_checksum(), 0);
    // The size is refused before it is stored, so no wrapped negative number ends up in FileSize.
    EXPECT_EQ(m.FileSize, 5);
    EXPECT_EQ(rig.op.texts(),
        std::vector<std::string> {
            "Error! File " + m.UploadFilePath + " is too large. Unable to get file checksum" });
}

// Date stamps, in a fixed time zone so that local time is known.
class DateStamp : public ::testing::Test {
protected:
    // The zone is saved before it is replaced. GoogleTest runs TearDown after a failed or skipped
    // test as well, so the change does not reach later tests.
    void SetUp() override
    {
        savedTz_ = timeZone();
        useZone("UTC0");
    }
    void TearDown() override { setTimeZone(savedTz_); }
    static void useZone(const char* tz) { setTimeZone(std::string(tz)); }
    // A file last written at t; its path, or nothing when the file system
    // cannot hold that time (wine stores none past 2106).
    std::optional<std::string> fileWrittenAt(std::time_t t)
    {
        const auto path = dir_.write("image.bin", "data");
        if (!setLastWriteTime(path.string(), t))
            return std::nullopt;
        return path.string();
    }

    // Declared ahead of rig_, so the folder is made first and removed last.
    TempDir dir_;
    Rig rig_;

private:
    std::optional<std::string> savedTz_;
};

// The time written is counted in UTC, while the stamp is what the engine must show for it in the
// row's zone.
struct StampRow {
    const char* name;
    const char* zone;
    std::time_t written;
    const char* stamp;
};

void PrintTo(const StampRow& row, std::ostream* os)
{
    *os << row.name;
}

// Takes WithParamInterface rather than TestWithParam because DateStamp already derives from Test,
// and a second Test base would make the class ambiguous.
class DateStampRows : public ::testing::WithParamInterface<StampRow>, public DateStamp { };

// DOS file times count in steps of two seconds and run from 1980 to 2107, so 13 becomes 12, 59
// becomes 58, and times outside the range move to its nearest end. EST5 is five hours behind UTC:
// 02:01:13 on April 11 becomes 21:01:12 on April 10. Minutes and seconds keep two digits; month,
// day and hour are not padded.
const std::vector<StampRow> kStampRows = {
    { "OddSecondsRoundDown", "UTC0", utcTime(2006, 4, 10, 21, 1, 13), "4/10/2006_21:01:12" },
    { "NoLeadingZerosInMonthDayHour", "UTC0", utcTime(2007, 1, 3, 7, 5, 4), "1/3/2007_7:05:04" },
    { "MidnightHourIsZero", "UTC0", utcTime(2010, 12, 31, 0, 0, 59), "12/31/2010_0:00:58" },
    { "LocalTimeNotUtc", "EST5", utcTime(2006, 4, 11, 2, 1, 13), "4/10/2006_21:01:12" },
    { "FirstDosSecond", "UTC0", utcTime(1980, 1, 1, 0, 0, 1), "1/1/1980_0:00:00" },
    { "BeforeDosRangeClampsToFirst", "UTC0", utcTime(1975, 6, 1, 12, 0, 0), "1/1/1980_0:00:00" },
    { "LastDosSecond", "UTC0", utcTime(2107, 12, 31, 23, 59, 59), "12/31/2107_23:59:58" },
    { "AfterDosRangeClampsToLast", "UTC0", utcTime(2120, 3, 4, 5, 6, 7), "12/31/2107_23:59:58" },
};

TEST_P(DateStampRows, StoresStampInVersionText)
{
    const StampRow& row = GetParam();
    // Replaces the UTC0 of SetUp before the stamp is made; TearDown puts back the zone from before
    // the test.
    useZone(row.zone);
    auto& m = rig_.main();
    m.VersionText = "DATE";
    const auto path = fileWrittenAt(row.written);
    if (!path)
        GTEST_SKIP() << "this file system cannot hold the time " << row.written;
    m.UploadFilePath = *path;
    EXPECT_EQ(m.get_date(), 1);
    EXPECT_EQ(m.VersionText, row.stamp);
    EXPECT_TRUE(rig_.op.boxes.empty());
}

INSTANTIATE_TEST_SUITE_P(Checksums, DateStampRows, ::testing::ValuesIn(kStampRows),
    [](const auto& info) { return std::string(info.param.name); });

// As with the checksum, failure returns 0 and leaves the field as it was, so the text "DATE" stays
// in place.
TEST_F(DateStamp, MissingFileKeepsVersionText)
{
    auto& m = rig_.main();
    m.VersionText = "DATE";
    m.UploadFilePath = (dir_.path() / "missing.bin").string();
    EXPECT_EQ(m.get_date(), 0);
    EXPECT_EQ(m.VersionText, "DATE");
    EXPECT_EQ(rig_.op.texts(), std::vector<std::string> { "Error opening file " + m.UploadFilePath });
}

// The length is separate from the bytes so that a row can ask for fewer than it has, for none, or
// for a negative number.
struct DataRow {
    const char* name;
    std::string bytes;
    std::int32_t length;
    std::uint8_t sum;
};

void PrintTo(const DataRow& row, std::ostream* os)
{
    *os << row.name;
}

// The sum keeps its low eight bits: 294 = 0x126 gives 0x26, 255 + 2 = 257 gives 0x01, and 256 ones
// give 0. With length 2, "abc" counts 97 + 98 = 195 = 0xC3.
const std::vector<DataRow> kDataRows = {
    { "Abc", "abc", 3, 0x26 },
    { "WrapsModulo256", std::string(256, '\x01'), 256, 0 },
    { "HighBytes", "\xFF\x02", 2, 0x01 },
    { "OnlyLengthBytesCount", "abc", 2, 0xC3 },
    { "ZeroLengthGivesZero", "abc", 0, 0 },
    { "NegativeLengthGivesZero", "abc", -3, 0 },
};

class DataChecksum : public ::testing::TestWithParam<DataRow> { };

TEST_P(DataChecksum, EightBitSum)
{
    const DataRow& row = GetParam();
    Rig rig;
    // A start value that no row expects, so the rows with sum 0 prove that the field was written.
    rig.main().DataChecksum = 0x55;
    const auto* data = reinterpret_cast<const std::uint8_t*>(row.bytes.data());
    // The result is 1 for zero and negative lengths too; they count as an empty range, not as an
    // error.
    EXPECT_EQ(rig.main().get_data_checksum(data, row.length), 1);
    EXPECT_EQ(rig.main().DataChecksum, row.sum);
}

INSTANTIATE_TEST_SUITE_P(Checksums, DataChecksum, ::testing::ValuesIn(kDataRows),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace pellomar::test
