// hidiap-glyph-check: builds the updater's window (over the emulated bus, no hub) and checks
// that the fonts fontconfig offers draw every character it can show. For each font a part of
// the window uses, every character of the window's texts and of the given file (the texts the
// program can show later, such as the update log) is laid out as Qt draws it, fallback faces
// included, and must get a glyph of its own rather than the empty box of a missing one.
//
//   hidiap-glyph-check CHARACTERS.txt [WINDOW.png]
//
// With WINDOW.png it saves the home page there and the Tool page beside it (WINDOW-tool.png).
// Prints which faces drew the characters beyond ASCII. Exit status 0 when every character
// has a glyph, 1 when some have none (listed), 2 on a usage error.
#include "EmulatedHub.h"
#include "HidIap.h"
#include "SkinMessages.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QGlyphRun>
#include <QGroupBox>
#include <QLabel>
#include <QMap>
#include <QPlainTextEdit>
#include <QRawFont>
#include <QSet>
#include <QTabWidget>
#include <QTextLayout>

#include <algorithm>
#include <cstdio>

namespace {

void Pump(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

QStringList TextsOf(QWidget* w) {
    QStringList out{w->windowTitle()};
    if (auto* l = qobject_cast<QLabel*>(w))
        out << l->text();
    if (auto* b = qobject_cast<QAbstractButton*>(w))
        out << b->text();
    if (auto* g = qobject_cast<QGroupBox*>(w))
        out << g->title();
    if (auto* e = qobject_cast<QPlainTextEdit*>(w))
        out << e->toPlainText();
    if (auto* c = qobject_cast<QComboBox*>(w))
        for (int i = 0; i < c->count(); ++i)
            out << c->itemText(i);
    if (auto* t = qobject_cast<QTabWidget*>(w))
        for (int i = 0; i < t->count(); ++i)
            out << t->tabText(i);
    return out;
}

// The face Qt draws the character with in this font, or an empty string when it finds none
// and would draw the missing-glyph box.
QString FaceFor(char32_t c, const QFont& font) {
    QTextLayout layout(QString::fromUcs4(&c, 1), font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    const QList<QGlyphRun> runs = layout.glyphRuns();
    if (runs.isEmpty())
        return {};
    for (const QGlyphRun& run : runs)
        for (quint32 g : run.glyphIndexes())
            if (g == 0)
                return {};
    return runs.first().rawFont().familyName();
}

QString Code(char32_t c) {
    return QStringLiteral("U+%1").arg(static_cast<uint>(c), 4, 16, QLatin1Char('0')).toUpper();
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s CHARACTERS.txt [WINDOW.png]\n", argv[0]);
        return 2;
    }
    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "hidiap-glyph-check: cannot read %s\n", argv[1]);
        return 2;
    }
    QString all = QString::fromUtf8(file.readAll());

    emuhub::EmulatedBus bus;
    TfrmMain window(bus);
    window.show();
    Pump(300);

    // Every font the window's widgets use, and the skin's own (caption and module buttons).
    QMap<QString, QFont> fonts;
    QList<QWidget*> widgets = window.findChildren<QWidget*>();
    widgets.prepend(&window);
    for (QWidget* w : widgets) {
        fonts.insert(w->font().key(), w->font());
        all += TextsOf(w).join(QString());
    }
    QFont skin(QStringLiteral("Liberation Sans"));
    skin.setPixelSize(13);
    skin.setBold(true);
    fonts.insert(skin.key(), skin);

    QSet<char32_t> chars;
    for (char32_t c : all.toUcs4())
        if (c > 0x20 && c != 0x7F)
            chars.insert(c);
    QList<char32_t> sorted(chars.begin(), chars.end());
    std::sort(sorted.begin(), sorted.end());

    QMap<QString, int> drawnBy; // face -> characters beyond ASCII it drew
    QMap<QString, QStringList> missing;
    for (const QFont& font : fonts) {
        for (char32_t c : sorted) {
            const QString face = FaceFor(c, font);
            if (face.isEmpty())
                missing[font.family() + QStringLiteral(" ") +
                        QString::number(font.pixelSize() > 0 ? font.pixelSize() : font.pointSize())]
                    << Code(c);
            else if (c > 0x7E)
                ++drawnBy[face];
        }
    }
    std::printf("%lld characters in %lld fonts of the window\n",
                static_cast<long long>(sorted.size()), static_cast<long long>(fonts.size()));
    for (auto it = drawnBy.cbegin(); it != drawnBy.cend(); ++it)
        std::printf("  drawn with %s: %d (character, font) pairs beyond ASCII\n",
                    qPrintable(it.key()), it.value());
    for (auto it = missing.cbegin(); it != missing.cend(); ++it)
        std::printf("MISSING in %s: %s\n", qPrintable(it.key()), qPrintable(it.value().join(' ')));

    if (argc == 3) {
        // The home page, and the Tool page with the two captions that need the fallback face.
        const QString home = QString::fromLocal8Bit(argv[2]);
        QString tool = home;
        if (tool.endsWith(QStringLiteral(".png")))
            tool.chop(4);
        tool += QStringLiteral("-tool.png");
        bool saved = window.grab().save(home, "PNG");
        QCoreApplication::postEvent(&window, new TSkinMessage(WM_SKIN_COMMAND, 103, -1));
        Pump(200);
        saved = window.grab().save(tool, "PNG") && saved;
        if (!saved) {
            std::fprintf(stderr, "hidiap-glyph-check: cannot write %s or %s\n", qPrintable(home),
                         qPrintable(tool));
            return 2;
        }
    }
    return missing.isEmpty() ? 0 : 1;
}
