// The notice shown while serial ports are probed.
#include "app/Application.h"

namespace pellomar {

void TInfoForm::Show()
{
    Visible = true;
    changed();
    // Painted before the probe blocks the loop.
    app_.P.loop.pump();
}

void TInfoForm::Hide()
{
    if (!Visible)
        return;
    Visible = false;
    changed();
}

} // namespace pellomar
