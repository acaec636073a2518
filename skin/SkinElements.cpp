/*
 * Holds the skinned window's element table: elements are appended in order, placed, captioned,
 * given resource pictures, found by id or point, and carry hover, pressed and selected flags.
 * ResetWithCaptionButtons must run first so the caption buttons take indexes 0 to 2 before
 * AddModule appends modules. Place and caption changes call ElementChanged and flag changes call
 * RedrawControl, both virtual no-ops here for a window subclass to fill.
 */
#include "SkinElements.h"

#include "ResourceLookup.h"

#include <QBuffer>
#include <QColorSpace>
#include <QImageReader>

// An exception gives nothing, like a missing resource; bytes that fail to decode still give a null
// image.
std::optional<QImage> LoadResourceImage(const QString& resName, const QString& resType) {
    try {
        std::optional<QByteArray> bytes = hidiap::FindResource(resType, resName);
        if (!bytes)
            return std::nullopt;
        QBuffer buffer(&*bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        // The skin pictures carry no colour profile worth honouring; keep their pixels as they are.
        QImage image = reader.read();
        if (!image.isNull())
            image.setColorSpace(QColorSpace());
        return image;
    } catch (...) {
        return std::nullopt;
    }
}

QImage LoadResourceImage2x(const QString& resName, const QString& resType, const QImage& image1x) {
    if (image1x.isNull())
        return QImage();
    std::optional<QImage> image = LoadResourceImage(resName + QStringLiteral("@2x"), resType);
    // A 72 x 76 icon pairs only with a 144 x 152 picture; anything else gives null.
    if (!image || image->size() != image1x.size() * 2)
        return QImage();
    return *image;
}

qint32 TSkinElements::AddControl(quint8 kind, qint32 left, qint32 top, qint32 width, qint32 height,
                                 qint32 id) {
    FControls.emplace_back();
    // The new index is the old count, which holds only while FControlCount matches
    // FControls.size().
    const qint32 index = FControlCount;
    FControlCount = static_cast<qint32>(FControls.size());
    TSkinControl& c = FControls[index];
    c.Kind = kind;
    c.Id = id;
    c.Hover = c.Pressed = c.Selected = c.HasImage = false;
    SetControlBounds(index, left, top, width, height);
    return index;
}

void TSkinElements::SetControlBounds(qint32 index, qint32 left, qint32 top, qint32 width,
                                     qint32 height) {
    TSkinControl& c = FControls[index];
    c.Left = left;
    c.Top = top;
    // A negative size keeps the current one, which LayoutCaptionButtons uses to move a button
    // without resizing it.
    if (width >= 0)
        c.Width = width;
    if (height >= 0)
        c.Height = height;
    c.BoundsRect = {c.Left, c.Top, c.Left + c.Width, c.Top + c.Height};
    ElementChanged(index);
}

qint32 TSkinElements::IndexOfId(qint32 id) const {
    // Only the caption buttons are searched, so module ids give -1.
    for (qint32 i = 0; i < FCaptionCount && i < FControlCount; ++i)
        if (FControls[i].Id == id)
            return i;
    return -1;
}

qint32 TSkinElements::HitTest(qint32 x, qint32 y) const {
    for (qint32 i = 0; i < FControlCount; ++i)
        if (FControls[i].BoundsRect.Contains(x, y))
            return i;
    return -1;
}

void TSkinElements::SetControlCaption(qint32 index, const QString& caption) {
    if (!IsValidIndex(index))
        return;
    TSkinControl& c = FControls[index];
    c.Caption = caption;
    if (caption.isEmpty()) {
        c.CaptionW.clear();
        c.CaptionLen = 0;
    } else {
        c.CaptionW = caption;
        // CaptionLen counts UTF-8 bytes, so two CJK characters give 6.
        c.CaptionLen = static_cast<qint32>(caption.toUtf8().size());
    }
    ElementChanged(index);
}

void TSkinElements::LoadControlImage(qint32 index, const QString& resName, const QString& resType) {
    if (!IsValidIndex(index))
        return;
    TSkinControl& c = FControls[index];
    // The old picture and its 2x copy go first, so a missing resource leaves no picture; the 2x
    // copy comes back only with UsePictures2x(true).
    if (c.HasImage) {
        c.Image = QImage();
        c.HasImage = false;
    }
    c.Image2x = QImage();
    c.ImageResName.clear();
    c.ImageResType.clear();
    if (std::optional<QImage> image = LoadResourceImage(resName, resType)) {
        c.Image = *image;
        c.ImageResName = resName;
        c.ImageResType = resType;
        c.HasImage = true;
    }
}

void TSkinElements::UsePictures2x(bool needed) {
    const auto follow = [needed](QImage& twice, const QString& name, const QString& type,
                                 const QImage& once) {
        if (!needed)
            twice = QImage();
        else if (twice.isNull() && !name.isEmpty())
            twice = LoadResourceImage2x(name, type, once);
    };
    follow(FBkImage2x, FBkResName, FBkResType, FBkImage);
    for (TSkinControl& c : FControls)
        follow(c.Image2x, c.ImageResName, c.ImageResType, c.Image);
}

void TSkinElements::AddModule(qint32 id, const QString& caption, const QString& resName,
                              const QString& resType) {
    const qint32 index = AddControl(SKIN_KIND_MODULE, FNextModuleX, 44, 72, 76, id);
    // Modules follow one another rightward at y 44 with 5-pixel gaps: x 7, 84, 161.
    FNextModuleX += FControls[index].Width + 5;
    SetControlCaption(index, caption);
    LoadControlImage(index, resName, resType);
}

void TSkinElements::LayoutCaptionButtons(qint32 width) {
    // From the right edge leftward: for width 859 close lands at 818, minimize at 788 and the app
    // button at 758; maximize is absent after a reset and skipped.
    qint32 x = width - 2;
    for (qint32 id : {SKIN_ID_CLOSE, SKIN_ID_MAXIMIZE, SKIN_ID_MINIMIZE, SKIN_ID_APP}) {
        const qint32 index = IndexOfId(id);
        if (index < 0)
            continue;
        x -= FControls[index].Width;
        SetControlBounds(index, x, 2, -1, -1);
    }
}

void TSkinElements::ResetWithCaptionButtons() {
    FControls.clear();
    FControlCount = 0;
    FHoverIndex = -1;
    FPressedIndex = -1;
    FNextModuleX = 7;
    FHasBkImage = false;
    // Placeholder positions: LayoutCaptionButtons places them before they are first drawn.
    AddControl(SKIN_KIND_CAPTION, 300, 5, 30, 19, SKIN_ID_APP);
    AddControl(SKIN_KIND_CAPTION, 300, 5, 30, 19, SKIN_ID_MINIMIZE);
    AddControl(SKIN_KIND_CAPTION, 400, 5, 39, 19, SKIN_ID_CLOSE);
    // FCaptionCount becomes 3, the bound of IndexOfId's search.
    FCaptionCount = FControlCount;
}

void TSkinElements::MoveFlag(qint32& current, qint32 index, bool TSkinControl::*flag) {
    if (index == current)
        return;
    const qint32 old = current;
    // The new index is stored even when out of range, such as -1 for none; only valid ones get the
    // flag and a redraw.
    current = index;
    if (IsValidIndex(old)) {
        FControls[old].*flag = false;
        RedrawControl(old);
    }
    if (IsValidIndex(index)) {
        FControls[index].*flag = true;
        RedrawControl(index);
    }
}

void TSkinElements::SetHoverIndex(qint32 index) {
    MoveFlag(FHoverIndex, index, &TSkinControl::Hover);
}

void TSkinElements::SetPressedIndex(qint32 index) {
    MoveFlag(FPressedIndex, index, &TSkinControl::Pressed);
}

void TSkinElements::SelectModule(qint32 id) {
    for (qint32 i = 0; i < FControlCount; ++i) {
        TSkinControl& c = FControls[i];
        if (c.Kind != SKIN_KIND_MODULE)
            continue;
        // A matching module is redrawn even if already selected; unselected others are left alone.
        if (c.Id == id) {
            c.Selected = true;
            RedrawControl(i);
        } else if (c.Selected) {
            c.Selected = false;
            RedrawControl(i);
        }
    }
}
