// The upload progress window and the stop flag of a transfer and a run.
#include "app/Application.h"

#include <cstdio>

namespace pellomar {

namespace {

// Upper-case hexadecimal without leading zeros: 0x00FF shows as FF.
std::string upperHex(std::uint32_t value)
{
    char text[9];
    std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(value));
    return text;
}

} // namespace

void TProgressForm::ShowProgressForm(int count)
{
    // A stop asked for before this transfer belongs to nothing any more.
    CancelRequested = 0;
    Visible = true;

    const TFlashFileLoaderForm& main = app_.FlashFileLoaderForm;
    BlockNameLabel = main.UploadFilePath;
    ChecksumLabel = upperHex(main.FileChecksum);
    LoadAddressLabel = main.LoadAddressText;
    FileSizeLabel = std::to_string(main.FileSize);
    DateModifiedLabel = main.VersionText;
    BarMax = count > 0 ? count : 1;
    changed();
    // Drawn before the first block goes out.
    app_.P.loop.pump();
}

void TProgressForm::HideProgressForm()
{
    BarPosition = 0;
    Visible = false;
    changed();
    app_.P.loop.pump();
}

void TProgressForm::CancelButtonClick()
{
    CancelRequested = 1;
}

void TProgressForm::StepIt()
{
    // May pass BarMax by one; the view clamps what it draws.
    ++BarPosition;
    changed();
}

} // namespace pellomar
