// Tab through every page of the real window: each stop is something the user can see, and it
// shows that it has the focus.
#include "HubWindow.h"
#include "SkinAccess.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QTabWidget>
#include <QTest>

#include <vector>

namespace {

struct Stop {
    QWidget* widget;
    QRect rect; // in window coordinates: what shows the focus
    QImage focused;
};

QString Describe(QWidget* w) {
    if (!w)
        return QStringLiteral("(none)");
    QString name = w->accessibleName();
    if (name.isEmpty())
        name = w->objectName();
    return QStringLiteral("%1 '%2'").arg(QString::fromLatin1(w->metaObject()->className()), name);
}

// Where the focus is seen: a skin element draws its mark inside its own rectangle, where its
// stand-in lies; a control draws it on itself.
QRect FocusRect(TfrmMain& w, QWidget* f) {
    return QRect(f->mapTo(&w, QPoint(0, 0)), f->size());
}

QImage Grab(TfrmMain& w, const QRect& r) {
    return w.grab(r).toImage().convertToFormat(QImage::Format_RGB32);
}

int DifferingPixels(const QImage& a, const QImage& b) {
    if (a.size() != b.size())
        return a.width() * a.height();
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            n += a.pixel(x, y) != b.pixel(x, y);
    return n;
}

void Tab(Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QWidget* target = QApplication::focusWidget();
    ASSERT_NE(target, nullptr);
    QTest::keyClick(target, mods & Qt::ShiftModifier ? Qt::Key_Backtab : Qt::Key_Tab, mods);
    PumpFor(20);
}

class TabWalk : public ::testing::TestWithParam<int> {};

TEST_P(TabWalk, EveryStopIsVisibleAndMarked) {
    const int page = GetParam();
    HubWindow hw;
    TfrmMain& w = *hw.w;
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    // The module buttons switch the pages; the Tool page is reached by its shortcut.
    if (page == 2)
        QTest::keyClick(&w, Qt::Key_F12, Qt::ControlModifier | Qt::ShiftModifier);
    else
        w.pgcMain->setCurrentIndex(page);
    PumpUntil([&] { return w.pgcMain->currentIndex() == page; });
    ASSERT_EQ(w.pgcMain->currentIndex(), page);
    PumpFor(50);

    // Round the whole ring once, forwards: every stop until the first comes back.
    std::vector<Stop> stops;
    QWidget* first = QApplication::focusWidget();
    ASSERT_NE(first, nullptr);
    for (int i = 0; i < 60; ++i) {
        Tab();
        QWidget* f = QApplication::focusWidget();
        ASSERT_NE(f, nullptr) << "after " << i + 1 << " Tabs nothing has the focus";
        ASSERT_EQ(f->window(), &w) << "the focus left the window";
        if (!stops.empty() && f == stops.front().widget)
            break;
        const QRect r = FocusRect(w, f);
        SCOPED_TRACE(qPrintable(Describe(f)));
        EXPECT_TRUE(f->isVisible()) << "a stop on a hidden control";
        EXPECT_TRUE(w.rect().intersects(r) && !r.isEmpty()) << "a stop outside the window";
        auto* proxy = qobject_cast<TSkinElementProxy*>(f);
        if (proxy)
            EXPECT_TRUE(w.FocusMarkShown()) << "a skin button without its focus mark";
        else
            EXPECT_FALSE(f->visibleRegion().isEmpty()) << "a stop nothing of which is seen";
        stops.push_back({f, r, Grab(w, r)});
    }
    ASSERT_GE(stops.size(), 4u) << "the modules and the caption buttons at least";
    ASSERT_EQ(QApplication::focusWidget(), stops.front().widget) << "the ring closes";

    // Each stop looks different with the focus than with the focus on the next stop: the mark
    // is drawn where the user looks.
    for (std::size_t k = 0; k < stops.size(); ++k) {
        Tab();
        const Stop& s = stops[k];
        ASSERT_EQ(QApplication::focusWidget(), stops[(k + 1) % stops.size()].widget);
        EXPECT_GT(DifferingPixels(s.focused, Grab(w, s.rect)), 0)
            << qPrintable(Describe(s.widget)) << " shows no focus mark";
    }

    // Backwards the same stops, in the opposite order.
    for (std::size_t k = stops.size(); k-- > 0;) {
        Tab(Qt::ShiftModifier);
        EXPECT_EQ(QApplication::focusWidget(), stops[k].widget)
            << "Shift+Tab stop " << k << ": " << qPrintable(Describe(QApplication::focusWidget()));
    }
}

std::string PageName(const ::testing::TestParamInfo<int>& info) {
    static const char* const names[] = {"Home", "Update", "Tool"};
    return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(Pages, TabWalk, ::testing::Values(0, 1, 2), PageName);

} // namespace
