// Whether a text is drawn whole: every character has a glyph in the font or
// in one that Qt falls back to, rather than the empty box of a missing one.
#pragma once

#include <QFont>
#include <QGlyphRun>
#include <QString>
#include <QTextLayout>

namespace glyphs {

inline bool DrawnWhole(const QString& sText, const QFont& font) {
    QTextLayout layout(sText, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    for (const QGlyphRun& run : layout.glyphRuns()) {
        // Glyph 0 is the font's box for a character it lacks.
        for (const quint32 glyph : run.glyphIndexes())
            if (glyph == 0) return false;
    }
    return true;
}

// CJK Unified Ideographs Extension B (U+20000 to U+2A6DF): names of the
// generated Game01 hold some, and the common CJK fonts lack them.
inline bool HoldsExtensionB(const QString& sText) {
    for (const char32_t c : sText.toUcs4())
        if (c >= 0x20000 && c <= 0x2A6DF) return true;
    return false;
}

}  // namespace glyphs
