/*
 * Fills a style option from the slider's current state and asks the slider's own style for the
 * handle rectangle, so the centre matches whatever style draws it.
 */
#pragma once

#include <QPoint>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>

// Where the slider's handle is drawn now, for pointer gestures on it.
inline QPoint HandleCentre(QSlider& s) {
    QStyleOptionSlider opt;
    opt.initFrom(&s);
    opt.subControls = QStyle::SC_All;
    opt.orientation = s.orientation();
    opt.minimum = s.minimum();
    opt.maximum = s.maximum();
    // The drawn handle follows sliderPosition, which can differ from value while a drag is held
    // with tracking off.
    opt.sliderPosition = s.sliderPosition();
    opt.sliderValue = s.value();
    opt.singleStep = s.singleStep();
    opt.pageStep = s.pageStep();
    opt.tickPosition = s.tickPosition();
    opt.tickInterval = s.tickInterval();
    opt.upsideDown = s.invertedAppearance();
    return s.style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, &s).center();
}
