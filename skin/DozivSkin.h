#pragma once

#include "SkinElements.h"
#include "SkinMessages.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainterPath>
#include <QPoint>
#include <QRect>
#include <QRegion>
#include <QString>
#include <QWidget>

#include <vector>

class QPainter;
class TSkinElementProxy;

// Base of the main window: a frameless top-level window that draws its own background, border,
// caption buttons and module buttons from the element table, and turns clicks on them into
// WM_SKIN_CLICK and then window commands or WM_SKIN_COMMAND for the derived window.
class TSkinForm : public QWidget, public TSkinElements {
    Q_OBJECT
public:
    explicit TSkinForm(QWidget* parent = nullptr);
    ~TSkinForm() override;

    // Loads the background picture from the resources; (x, y, width, height) is its stretching
    // centre for windows larger than the picture. Stores the centre and redraws in any case.
    void SetBackgroundImage(const QString& resName, const QString& resType, int x, int y, int width,
                            int height);
    // Same with a picture already decoded (a null image means none).
    void SetBackgroundQImage(const QImage& image, int x, int y, int width, int height);

    void AddModule(int id, const QString& caption, const QString& resName, const QString& resType) {
        TSkinElements::AddModule(id, caption, resName, resType);
    }
    using TSkinElements::SelectModule;
    using TSkinElements::SetHoverIndex;
    using TSkinElements::SetPressedIndex;

    // The caption text the skin draws in its caption band, empty by default. The window's
    // title (windowTitle) is the window system's: task bars, window lists, Alt+Tab.
    void SetCaptionText(const QString& text);
    const QString& CaptionText() const { return FCaptionText; }

    // Rebuilds both buffers and repaints, when the window is shown and not minimised.
    void RedrawAll();
    // Redraws one element into the front buffer and copies just its rectangle to the screen.
    void RedrawControl(qint32 index) override;

    bool HasBuffers() const { return !FFront.isNull(); }
    const QImage& frontBuffer() const { return FFront; }
    const QImage& backBuffer() const { return FBack; }
    bool IsZoomedBuild() const { return FZoomed; }
    // Element rectangles copied to the screen by RedrawControl since the window was made.
    int screenCopyCount() const { return FScreenCopies; }
    QRect lastScreenCopy() const { return FLastScreenCopy; }
    // Paint events served, and the region of the last one.
    int paintCount() const { return FPaintCount; }
    QRegion lastPaintRegion() const { return FLastPaintRegion; }

    const QFont& boldFont() const { return FBoldFont; }

    // Keyboard and screen readers. Every element has an invisible stand-in widget that takes
    // the focus and is its accessible object; see SkinAccess.h.
    TSkinElementProxy* ElementProxy(qint32 index) const;
    // What a screen reader calls the element: a module's caption, a caption button's task.
    QString ElementName(qint32 index) const;
    // Clicks the element as a mouse release over it does: WM_SKIN_CLICK, then the command.
    void ClickElement(qint32 index);
    // Space on a focused element: pressed look on the key's press, the click on its release.
    void KeyPressElement(qint32 index);
    void KeyReleaseElement(qint32 index);
    void KeyCancelElement(qint32 index);
    // The element that has the keyboard focus (-1: none) and whether its mark is drawn.
    void SetFocusIndex(qint32 index, bool markShown);
    qint32 FocusIndex() const { return FFocusIndex; }
    bool FocusMarkShown() const { return FFocusIndex >= 0 && FFocusMarkShown; }
    // Ctrl+Tab and its kin: click the next (step 1) or previous (step -1) module button, from
    // the current module on, wrapping round; from the first or last one when none is current.
    void SwitchModule(int step);

    // Path and picture helpers (no window state involved).
    static QPainterPath RoundRectPath(qreal x, qreal y, qreal width, qreal height, qreal radius);
    // `scale` is the picture's pixels per source unit: 2 for the @2x picture, whose source
    // rectangles are still given in the 1x picture's pixels.
    static void DrawNineGrid(QPainter& p, const QImage& image, const TSkinRect& dest,
                             const TSkinRect& source, const TSkinRect& centre, qreal scale = 1);
    static void DrawImagePart(QPainter& p, const QImage& image, int dx, int dy, int dw, int dh,
                              int sx, int sy, int sw, int sh, qreal scale = 1);
    // The window region for a client of w x h, restored (rounded corners) or maximised.
    static QRegion WindowRegion(int w, int h, bool zoomed);
    // Whether a pointer pressed at `pressed` and now at `now` (button still down) has gone far
    // enough to move the window: the platform's drag distance, at least one pixel.
    static bool MoveThresholdReached(QPoint pressed, QPoint now, int distance);

protected:
    // WM_SKIN_COMMAND: wParam the element id, lParam its index. The derived window handles it.
    virtual void ModuleSelected(qint32 wParam, qint32 lParam);

    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void childEvent(QChildEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void changeEvent(QEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void leaveEvent(QEvent* e) override;

    void CreateDrawingObjects();
    void BuildBuffers();
    void ReleaseBuffers();
    void DrawBackground(QPainter& p);
    void ComposeFront();
    void DrawControl(QPainter& p, qint32 index);
    void DrawCaptionButton(QPainter& p, const TSkinControl& c);
    void DrawModuleButton(QPainter& p, const TSkinControl& c);
    void DrawFocusMark(QPainter& p, const TSkinControl& c);
    void ElementChanged(qint32 index) override;

    void SkinClick(qint32 id, qint32 index);
    void SysCommand(int code);

    QColor FBackColor;
    QColor FOuterBorderColor;
    QColor FInnerBorderColor;
    QFont FBoldFont;
    QFont FGPFont;
    QColor FWhite;

private:
    void PointerLeft();
    void ArrangeTabChain();
    void Press(QMouseEvent* e);
    void StartMove(QPoint pointer);
    QImage NewBuffer(int w, int h) const;
    void CopyBackToFront(const QRect& r);

    QString FCaptionText;
    QImage FBack;
    QImage FFront;
    int FBufWidth = 0;
    int FBufHeight = 0;
    bool FZoomed = false;

    // Keyboard focus among the elements.
    std::vector<TSkinElementProxy*> FProxies;
    qint32 FFocusIndex = -1;
    bool FFocusMarkShown = false;
    bool FTabChainArranged = false;

    // The last left press landed on the skin's own surface, not on a child control.
    bool FPressOnSurface = false;
    // A press on bare surface waits for the pointer to move before the window moves.
    bool FMovePending = false;
    QPoint FPressGlobal;
    QPoint FPressPos;
    // Moving the window by hand where the system cannot do it.
    bool FDragging = false;
    QPoint FDragOffset;

    int FScreenCopies = 0;
    QRect FLastScreenCopy;
    int FPaintCount = 0;
    QRegion FLastPaintRegion;
};
