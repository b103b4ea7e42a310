#include "cli/ProgressReporter.h"

#include "app/Application.h"
#include "cli/Host.h"
#include "cli/RunReport.h"

#include <algorithm>
#include <cstdio>

namespace pellomar::cli {

namespace {

constexpr std::int64_t kRedrawMs = 100;

double rateKiB(const ProgressFigures& f)
{
    return f.elapsedMs > 0 ? double(f.bytes) / 1024.0 / (double(f.elapsedMs) / 1000.0) : 0.0;
}

int percent(const ProgressFigures& f)
{
    return f.total > 0 ? int(std::clamp<std::int64_t>(f.bytes * 100 / f.total, 0, 100)) : 100;
}

} // namespace

std::string FormatProgressBar(const ProgressFigures& f, int barWidth)
{
    const int filled
        = f.total > 0 ? int(std::clamp<std::int64_t>(f.bytes * barWidth / f.total, 0, barWidth)) : barWidth;
    std::string bar;
    bar.reserve(std::size_t(barWidth) + 2);
    bar.push_back('[');
    bar.append(std::size_t(filled), '#');
    bar.append(std::size_t(barWidth - filled), '.');
    bar.push_back(']');
    char text[160];
    const double rate = rateKiB(f);
    if (rate > 0 && f.bytes < f.total) {
        const auto left = std::int64_t(double(f.total - f.bytes) / 1024.0 / rate + 0.5);
        std::snprintf(text, sizeof text, " %3d%%  %lld/%lld bytes  %.1f KiB/s  %lld:%02lld left", percent(f),
            static_cast<long long>(f.bytes), static_cast<long long>(f.total), rate,
            static_cast<long long>(left / 60), static_cast<long long>(left % 60));
    } else {
        std::snprintf(text, sizeof text, " %3d%%  %lld/%lld bytes  %.1f KiB/s", percent(f),
            static_cast<long long>(f.bytes), static_cast<long long>(f.total), rate);
    }
    return bar + text;
}

std::string FitProgressBar(const ProgressFigures& f, int columns)
{
    constexpr int kWidest = 30, kNarrowest = 10;
    const auto room = std::size_t(std::max(columns - 1, 1));
    const std::string full = FormatProgressBar(f, kWidest);
    if (full.size() <= room)
        return full;
    const std::size_t text = full.size() - std::size_t(kWidest);
    if (text + kNarrowest <= room)
        return FormatProgressBar(f, int(room - text));
    // Without the time left, then without the byte counts.
    std::string bar = FormatProgressBar(f, kNarrowest);
    if (const auto left = bar.find("  ", bar.find("KiB/s")); left != std::string::npos)
        bar.erase(left);
    if (bar.size() > room) {
        if (const auto bytes = bar.find(" bytes"); bytes != std::string::npos) {
            const auto start = bar.rfind("  ", bytes);
            bar.erase(start, bytes + 6 - start);
        }
    }
    if (bar.size() > room)
        bar.resize(room);
    return bar;
}

std::string FormatProgressLine(const ProgressFigures& f)
{
    char text[120];
    std::snprintf(text, sizeof text, "upload %d%%: %lld of %lld bytes, %.1f KiB/s", percent(f),
        static_cast<long long>(f.bytes), static_cast<long long>(f.total), rateKiB(f));
    return text;
}

ProgressReporter::ProgressReporter(Application& app, Console& console, std::function<std::int64_t()> handed)
    : app_(app)
    , console_(console)
    , handed_(std::move(handed))
{
}

void ProgressReporter::recordUpload(std::int64_t now, bool force, const char* phase)
{
    if (!force && now - lastRecordMs_ < kRedrawMs)
        return;
    lastRecordMs_ = now;
    upload_.fields[2] = Sha256(sent_).hex();
    upload_.fields[4] = std::to_string(figures_.bytes);
    upload_.fields[8] = std::to_string(figures_.elapsedMs);
    console_.record(upload_);
    // At most ten a second by the clock of their own time stamps.
    const std::int64_t utc = UtcNowMs();
    if (std::string_view(phase) == "progress" && utc - lastTransferMs_ < kRedrawMs)
        return;
    lastTransferMs_ = utc;
    const std::int64_t held = heldByLink_ ? heldByLink_() : 0;
    const std::int64_t onWire = std::clamp<std::int64_t>(figures_.bytes - held, 0, figures_.bytes);
    console_.record({ "transfer",
        { std::to_string(utc), phase, std::to_string(figures_.bytes), std::to_string(onWire),
            std::to_string(figures_.elapsedMs) } });
}

void ProgressReporter::handed(std::string_view bytes)
{
    if (!active_)
        return;
    sent_.add(bytes);
    if (!dataSent_ && handed_() - handedAtStart_ >= figures_.total) {
        dataSent_ = true;
        if (OnDataSent)
            OnDataSent();
    }
}

void ProgressReporter::replied(const std::string& reply)
{
    if (upload_.fields.size() < 10)
        return;
    upload_.fields[9] = reply;
    console_.record(upload_);
    // Told of on its own too, for the events: the upload's end came before it.
    console_.record({ "reply", { std::to_string(UtcNowMs()), upload_.fields[1], reply } });
}

void ProgressReporter::changed()
{
    const TProgressForm& form = app_.ProgressForm;
    const TFlashFileLoaderForm& main = app_.FlashFileLoaderForm;
    const std::int64_t now = app_.P.loop.now();

    if (form.Visible && !active_) {
        active_ = true;
        startMs_ = lastDrawMs_ = now;
        lastTenth_ = 0;
        figures_ = { 0, std::max<std::int64_t>(main.FileSize, 0), 0 };
        char checksum[16];
        std::snprintf(checksum, sizeof checksum, "%x", unsigned(main.FileChecksum));
        upload_ = { "upload",
            { std::to_string(UtcNowMs()), main.UploadFilePath, "", std::to_string(main.FileSize), "",
                checksum, main.LoadAddressText, main.VersionText, "", "" } };
        sent_ = Sha256();
        dataSent_ = false;
        handedAtStart_ = handed_();
        recordUpload(startMs_, true, "start");
        console_.info("upload " + main.UploadFilePath + ": " + std::to_string(main.FileSize) + " bytes to "
            + main.LoadAddressText + ", checksum " + form.ChecksumLabel + ", version " + main.VersionText);
        draw(true);
        return;
    }
    if (!active_)
        return;
    // What went to the link, not what the bar counts: a block handed over
    // just before the link was lost counts, though the bar never stepped.
    figures_.bytes = std::clamp<std::int64_t>(handed_() - handedAtStart_, 0, figures_.total);
    figures_.elapsedMs = now - startMs_;
    if (form.Visible) {
        draw(figures_.bytes == figures_.total);
        recordUpload(now, false, "progress");
        return;
    }

    // Hidden: the transfer is over.
    active_ = false;
    draw(true);
    console_.endBar();
    recordUpload(now, true, "end");
    if (!dataSent_) {
        dataSent_ = true;
        if (OnDataSent)
            OnDataSent();
    }
    char text[160];
    const double seconds = double(figures_.elapsedMs) / 1000.0;
    if (figures_.bytes >= figures_.total)
        std::snprintf(text, sizeof text, "upload sent: %lld bytes in %.1f s",
            static_cast<long long>(figures_.bytes), seconds);
    else
        std::snprintf(text, sizeof text, "upload stopped after %lld of %lld bytes",
            static_cast<long long>(figures_.bytes), static_cast<long long>(figures_.total));
    console_.info(text);
}

void ProgressReporter::draw(bool force)
{
    const std::int64_t now = app_.P.loop.now();
    if (console_.terminal()) {
        if (force || now - lastDrawMs_ >= kRedrawMs) {
            lastDrawMs_ = now;
            console_.drawBar(FitProgressBar(figures_, host::StderrColumns()));
        }
        return;
    }
    const int tenth = figures_.total > 0 ? int(figures_.bytes * 10 / figures_.total) : 10;
    if (tenth > lastTenth_) {
        lastTenth_ = tenth;
        console_.info(FormatProgressLine(figures_));
    }
}

} // namespace pellomar::cli
