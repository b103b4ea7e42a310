// Checksum, size and date stamp of the file to upload, and the byte sum of
// a range in memory.
//
// A read error before the end of the file fails the whole operation: a sum
// over part of a file would announce a wrong size and checksum to the unit.
// A file too large for the header's size field fails the same way. File
// times that the MS-DOS format cannot hold are clamped to its first
// (1/1/1980_0:00:00) or last (12/31/2107_23:59:58) representable time.
#include "app/MainForm.h"
#include "platform/FileNames.h"
#include "script/Commands.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <vector>

namespace pellomar {

namespace {

constexpr std::size_t kReadBlock = 16 * 1024;
constexpr int kFirstDosYear = 1980;
constexpr int kLastDosYear = 2107;

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Read in blocks of our own: the stream needs no buffer.
File openBinary(const std::string& path)
{
    File f(OpenFile(path, "rb"));
    if (f)
        std::setvbuf(f.get(), nullptr, _IONBF, 0);
    return f;
}

// Only a regular file has a size here; anything else is read to its end.
bool tooLargeForHeader(const std::string& path)
{
    std::error_code ec;
    const auto size = std::filesystem::file_size(FilePath(path), ec);
    return !ec && size > std::uintmax_t(INT32_MAX);
}

std::string dateStamp(int month, int day, int year, int hour, int minute, int second)
{
    char text[48];
    std::snprintf(text, sizeof text, "%d/%d/%04d_%d:%02d:%02d", month, day, year, hour, minute, second);
    return text;
}

std::string firstDosStamp()
{
    return dateStamp(1, 1, kFirstDosYear, 0, 0, 0);
}

std::string lastDosStamp()
{
    return dateStamp(12, 31, kLastDosYear, 23, 59, 58);
}

// Local time at the MS-DOS resolution: even seconds, years 1980..2107.
std::string dosDateStamp(std::time_t t)
{
    std::tm local {};
    if (!localtime_r(&t, &local))
        return t < 0 ? firstDosStamp() : lastDosStamp();
    const int year = local.tm_year + 1900;
    if (year < kFirstDosYear)
        return firstDosStamp();
    if (year > kLastDosYear)
        return lastDosStamp();
    const int second = std::min(local.tm_sec, 59) & ~1;
    return dateStamp(local.tm_mon + 1, local.tm_mday, year, local.tm_hour, local.tm_min, second);
}

} // namespace

namespace script {

FileMeasure MeasureFile(const std::string& path)
{
    using Outcome = FileMeasure::Outcome;
    FileMeasure m;
    File file = openBinary(path);
    if (!file)
        return m;
    if (tooLargeForHeader(path)) {
        m.outcome = Outcome::TooLarge;
        return m;
    }
    // On the stack: a fresh heap block per call cost more than the sums.
    std::array<std::uint8_t, kReadBlock> block;
    std::uint32_t sum = 0;
    std::uint64_t count = 0;
    for (;;) {
        const std::size_t n = std::fread(block.data(), 1, block.size(), file.get());
        for (std::size_t i = 0; i < n; ++i)
            sum += block[i];
        count += n;
        if (n < block.size())
            break;
    }
    if (std::ferror(file.get())) {
        m.outcome = Outcome::ReadError;
    } else if (count > std::uint64_t(INT32_MAX)) {
        // Grew while being read.
        m.outcome = Outcome::TooLarge;
    } else {
        m.outcome = Outcome::Measured;
        m.checksum = sum & 0xFFFFu;
        m.size = std::int32_t(count);
    }
    return m;
}

} // namespace script

int TFlashFileLoaderForm::get_file_checksum()
{
    using Outcome = script::FileMeasure::Outcome;
    const script::FileMeasure m = script::MeasureFile(UploadFilePath);
    switch (m.outcome) {
    case Outcome::CannotOpen:
        MessageText = "Error opening file " + UploadFilePath + ". Unable to get file checksum";
        break;
    case Outcome::TooLarge:
        MessageText = "Error! File " + UploadFilePath + " is too large. Unable to get file checksum";
        break;
    case Outcome::ReadError:
        MessageText = "Error reading file " + UploadFilePath + ". Unable to get file checksum";
        break;
    case Outcome::Measured:
        FileChecksum = m.checksum;
        FileSize = m.size;
        return 1;
    }
    ShowMessage(MessageText);
    return 0;
}

int TFlashFileLoaderForm::get_date()
{
    File file = openBinary(UploadFilePath);
    std::error_code ec;
    const auto written = std::filesystem::last_write_time(FilePath(UploadFilePath), ec);
    if (!file || ec) {
        MessageText = "Error opening file " + UploadFilePath;
        ShowMessage(MessageText);
        return 0;
    }

    const auto system = std::chrono::file_clock::to_sys(written);
    const auto seconds = std::chrono::floor<std::chrono::seconds>(system).time_since_epoch().count();
    VersionText = dosDateStamp(static_cast<std::time_t>(seconds));
    return 1;
}

int TFlashFileLoaderForm::get_data_checksum(const std::uint8_t* data, std::int32_t length)
{
    std::uint8_t sum = 0;
    if (data) {
        for (std::int32_t i = 0; i < length; ++i)
            sum = std::uint8_t(sum + data[i]);
    }
    DataChecksum = sum;
    return 1;
}

} // namespace pellomar
