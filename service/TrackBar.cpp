/*
 * Wraps QSlider so that code-driven moves set FSetting, which silences the valueChanged forward:
 * SetPosition then runs OnChange once itself, ShowPosition not at all, while user moves reach
 * OnChange through the signal.
 */
#include "TrackBar.h"

TRzTrackBar::TRzTrackBar(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
    setRange(0, 100);
    setValue(50);
    setTickPosition(QSlider::TicksBelow);
    setTickInterval(5);
    setPageStep(5);
    connect(this, &QSlider::valueChanged, this, [this] {
        if (!FSetting && OnChange)
            OnChange(this);
    });
}

void TRzTrackBar::SetPosition(int value) {
    if (value == Position())
        return;
    const int clamped = std::clamp(value, minimum(), maximum());
    // Without the flag, a real change would run OnChange twice, once from valueChanged and once
    // below.
    FSetting = true;
    setValue(clamped);
    FSetting = false;
    if (OnChange)
        OnChange(this);
}

void TRzTrackBar::ShowPosition(int value) {
    FSetting = true;
    setValue(std::clamp(value, minimum(), maximum()));
    FSetting = false;
}
