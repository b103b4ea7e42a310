// The branding step of the splash window: settings line 23 chooses the
// captions of four windows and which splash picture, if any, is shown.
#include "app/Application.h"
#include "settings/SettingsLines.h"

namespace pellomar {

namespace {

constexpr int kBrandingLine = 23;
constexpr int kSplashMs = 600;

struct Captions {
    const char* main;
    const char* progress;
    const char* enet; // nullptr: keep the designed caption
    const char* info;
};

constexpr Captions kTolmek { "Tolmek Vardeen LLC :- Pellomar", "Tolmek Vardeen LLC :- File Upload Progress",
    "Tolmek Vardeen LLC :- Ethernet Connection", "Tolmek Vardeen LLC :- Information" };
constexpr Captions kJvx { "JVX :- Pellomar", "JVX :- File Upload Progress", "JVX :- Ethernet Connection",
    "JVX :- Information" };
constexpr Captions kPlain { "Pellomar", "Pellomar", nullptr, "Pellomar" };


void applyCaptions(Application& app, const Captions& c)
{
    app.FlashFileLoaderForm.Caption = c.main;
    app.FlashFileLoaderForm.Changed();
    app.ProgressForm.Caption = c.progress;
    app.ProgressForm.changed();
    if (c.enet) {
        app.ClientSocketForm.Caption = c.enet;
        app.ClientSocketForm.changed();
    }
    app.InfoForm.Caption = c.info;
    app.InfoForm.changed();
}

} // namespace

void TSplashForm::ApplyBranding()
{
    const auto lines = ReadSettingsFile(app_.FlashFileLoaderForm.SettingsPath);
    if (!lines)
        return;
    // An over-long branding line is ignored like one without '='.
    const auto value = (*lines)[kBrandingLine].usable();
    if (!value)
        return;
    const long branding = ReadSettingsNumber(TrimLeadingSpaces(*value));

    Picture picture;
    if (branding == 0) {
        applyCaptions(app_, kTolmek);
        picture = Picture::ZKD;
        Height = 400;
        Width = 600;
    } else if (branding == 100) {
        applyCaptions(app_, kJvx);
        picture = Picture::JVX;
        Height = 700;
        Width = 800;
    } else {
        applyCaptions(app_, kPlain);
        return;
    }

    Shown = picture;
    Visible = true;
    changed();
    EventLoop& loop = app_.P.loop;
    loop.pump();
    loop.sleep(kSplashMs);
    loop.pump();
}

void TSplashForm::ZKDImageClick()
{
    // Only the ZKD picture answers a click.
    if (Visible && Shown == Picture::ZKD)
        Hide();
}

void TSplashForm::Hide()
{
    if (!Visible)
        return;
    Visible = false;
    changed();
}

} // namespace pellomar
