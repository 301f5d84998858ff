/*
 * Reads and changes the character and paragraph formatting of a Qt text editor through
 * mask-and-effect format records. Character getters and setters go through GetSelFormat and
 * SetSelFormat, which rest on ReadFormat and WriteFormat; these two take any cursor, so they do
 * not depend on the editor's own selection. A setter typically reads the current format, alters
 * one value, narrows the mask to that attribute and writes it back, leaving the other attributes
 * alone. Paragraph alignment and bullets work on block formats and lists instead. The document can
 * also be exported and loaded as RTF.
 */
#include "client/chatwindow/AutoRichEditCtrl.h"

#include <QColorDialog>
#include <QFontDatabase>
#include <QFontInfo>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextList>
#include <cmath>

#include "client/chatwindow/RichTextRtf.h"
#include "client/chatwindow/TextConvert.h"

namespace client::chatwindow {

namespace {

// Twips per pixel at the 96 dots per inch the paragraph indents assume.
constexpr int kTwipsPerPixel = 15;

// The resolved look of one run of text. `colour` is filled even when `autoColour` is true, then
// with the automatic colour; `height` is in twentieths of a point.
struct Attrs {
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool autoColour = true;
    COLORREF colour = 0;
    QString face;
    int32_t height = 0;
};

// Resolves the format against the owner's default font first, so attributes the run does not set
// itself still get the values it is displayed with. Without an owner, the application's default
// font takes that place.
Attrs AttrsOf(const QTextCharFormat& f, const QTextEdit* owner, COLORREF automatic) {
    QFont base = owner != nullptr ? owner->document()->defaultFont() : QFont();
    QFont font = f.font().resolve(base);
    Attrs a;
    a.bold = font.weight() >= QFont::DemiBold;
    a.italic = font.italic();
    a.underline = font.underline();
    // Only a real foreground brush counts as an explicit colour; a missing one, or NoBrush, means
    // automatic.
    if (f.hasProperty(QTextFormat::ForegroundBrush) && f.foreground().style() != Qt::NoBrush) {
        a.autoColour = false;
        a.colour = CAutoRichEditCtrl::FromQColor(f.foreground().color());
    } else {
        a.colour = automatic;
    }
    a.face = font.families().isEmpty() ? font.family() : font.families().front();
    // A font sized in pixels has no point size, so it is converted at 96 dots per inch: 16 pixels
    // give 12 points, hence a height of 240.
    const double points = font.pointSizeF() > 0 ? font.pointSizeF() : font.pixelSize() * 0.75;
    a.height = static_cast<int32_t>(std::lround(points * 20));
    return a;
}

// The automatic colour is the palette's text colour at the moment of the call, so it follows a
// palette change; without an owner it is 0.
COLORREF AutomaticColourOf(const QTextEdit* owner) {
    return owner != nullptr ? CAutoRichEditCtrl::FromQColor(owner->palette().color(QPalette::Text)) : 0;
}

// Cut to the face name limit without splitting a surrogate pair.
QString CutFaceName(const QString& name) {
    if (name.size() <= static_cast<qsizetype>(kMaxFaceNameChars)) {
        return name;
    }
    qsizetype n = static_cast<qsizetype>(kMaxFaceNameChars);
    // A high surrogate in the last kept place has its partner just past the cut, so it goes too
    // and the result is one unit shorter than the limit.
    if (name.at(n - 1).isHighSurrogate()) {
        --n;
    }
    return name.left(n);
}

}  // namespace

CAutoRichEditCtrl::CAutoRichEditCtrl(QWidget* parent) : QTextEdit(parent) {
    setAcceptRichText(false);  // pasted HTML would bring formats the markup cannot carry
}

CAutoRichEditCtrl::~CAutoRichEditCtrl() = default;

QColor CAutoRichEditCtrl::ToQColor(COLORREF c) {
    return QColor(RedOf(c), GreenOf(c), BlueOf(c));
}

// Keeps red, green and blue only; an alpha value is lost on the way.
COLORREF CAutoRichEditCtrl::FromQColor(const QColor& c) {
    return RGBValue(c.red(), c.green(), c.blue());
}

COLORREF CAutoRichEditCtrl::AutomaticColour() const {
    return AutomaticColourOf(this);
}

// The automatic flag is not passed on: text in automatic colour is given the concrete palette
// colour of this control.
CharAttrs CAutoRichEditCtrl::MarkupAttrsOf(const QTextCharFormat& f) const {
    const Attrs a = AttrsOf(f, this, AutomaticColour());
    CharAttrs out;
    out.bold = a.bold;
    out.italic = a.italic;
    out.underline = a.underline;
    out.colour = a.colour;
    out.face = ToUtf8(a.face);
    return out;
}

// Walks every fragment the selection touches and compares it with the first one. A bit stays in
// dwMask only if that attribute is the same throughout, while the values themselves come from the
// first fragment whatever the mask says. Selecting bold "ab" followed by plain "cd" gives CFE_BOLD
// set but CFM_BOLD missing, which is how callers recognise a mixed selection.
CharFormat CAutoRichEditCtrl::ReadFormat(const QTextCursor& cursor, uint32_t mask, const QTextEdit* owner) {
    const COLORREF automatic = AutomaticColourOf(owner);
    CharFormat cf;
    Attrs first;
    bool have = false;
    uint32_t uniform = CFM_BOLD | CFM_ITALIC | CFM_UNDERLINE | CFM_FACE | CFM_COLOR | CFM_SIZE;
    auto take = [&](const QTextCharFormat& f) {
        const Attrs a = AttrsOf(f, owner, automatic);
        if (!have) {
            first = a;
            have = true;
            return;
        }
        if (a.bold != first.bold)
            uniform &= ~CFM_BOLD;
        if (a.italic != first.italic)
            uniform &= ~CFM_ITALIC;
        if (a.underline != first.underline)
            uniform &= ~CFM_UNDERLINE;
        if (a.face != first.face)
            uniform &= ~CFM_FACE;
        // Text explicitly coloured like the palette's text still differs from automatic text,
        // because only the latter follows the palette.
        if (a.colour != first.colour || a.autoColour != first.autoColour)
            uniform &= ~CFM_COLOR;
        if (a.height != first.height)
            uniform &= ~CFM_SIZE;
    };

    if (!cursor.hasSelection()) {
        take(cursor.charFormat());
    } else {
        const int selStart = cursor.selectionStart();
        const int selEnd = cursor.selectionEnd();
        const QTextDocument* doc = cursor.document();
        for (QTextBlock b = doc->findBlock(selStart); b.isValid() && b.position() < selEnd; b = b.next()) {
            for (auto it = b.begin(); !it.atEnd(); ++it) {
                const QTextFragment frag = it.fragment();
                const int fs = frag.position();
                const int fe = fs + frag.length();
                // The first and last blocks can hold fragments outside the selection. Ranges are
                // half open, so a fragment ending exactly at selStart does not count.
                if (fe <= selStart || fs >= selEnd) {
                    continue;
                }
                take(frag.charFormat());
            }
        }
        if (!have) {  // only paragraph separators selected
            take(cursor.charFormat());
        }
    }

    cf.dwMask = uniform & mask;
    if (first.bold)
        cf.dwEffects |= CFE_BOLD;
    if (first.italic)
        cf.dwEffects |= CFE_ITALIC;
    if (first.underline)
        cf.dwEffects |= CFE_UNDERLINE;
    if (first.autoColour)
        cf.dwEffects |= CFE_AUTOCOLOR;
    cf.crTextColor = first.colour;
    cf.szFaceName = ToUtf8(first.face);
    cf.yHeight = first.height;
    return cf;
}

// Puts only the attributes named in dwMask into the format that is merged, so everything else in
// the selection keeps its variety. Automatic colour needs a second pass after the merge, since it
// means removing a property rather than setting one.
void CAutoRichEditCtrl::WriteFormat(QTextCursor& cursor, const CharFormat& cf) {
    QTextCharFormat mod;
    if (cf.dwMask & CFM_BOLD)
        mod.setFontWeight((cf.dwEffects & CFE_BOLD) ? QFont::Bold : QFont::Normal);
    if (cf.dwMask & CFM_ITALIC)
        mod.setFontItalic((cf.dwEffects & CFE_ITALIC) != 0);
    if (cf.dwMask & CFM_UNDERLINE)
        mod.setFontUnderline((cf.dwEffects & CFE_UNDERLINE) != 0);
    if (cf.dwMask & CFM_FACE)
        mod.setFontFamilies({CutFaceName(FromUtf8(cf.szFaceName))});
    // Dividing by 20.0 keeps half points: a height of 210 becomes 10.5 points.
    if (cf.dwMask & CFM_SIZE)
        mod.setFontPointSize(cf.yHeight / 20.0);
    const bool toAutomatic = (cf.dwMask & CFM_COLOR) && (cf.dwEffects & CFE_AUTOCOLOR);
    if ((cf.dwMask & CFM_COLOR) && !toAutomatic)
        mod.setForeground(ToQColor(cf.crTextColor));
    cursor.mergeCharFormat(mod);
    if (!toAutomatic) {
        return;
    }
    // Taking a colour away is not a merge: clear it on each piece.
    if (!cursor.hasSelection()) {
        // Without a selection this changes the format the cursor will use for text inserted next.
        QTextCharFormat f = cursor.charFormat();
        f.clearForeground();
        cursor.setCharFormat(f);
        return;
    }
    const int selStart = cursor.selectionStart();
    const int selEnd = cursor.selectionEnd();
    QTextDocument* doc = cursor.document();
    struct Piece {
        int start, end;
        QTextCharFormat format;
    };
    // The pieces are collected before any is changed, because setting a format can split or join
    // fragments under the iterator. Positions stay valid, as formatting does not move text.
    std::vector<Piece> pieces;
    for (QTextBlock b = doc->findBlock(selStart); b.isValid() && b.position() < selEnd; b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment frag = it.fragment();
            // Clamps to the selection: with 3 to 8 selected, fragments 0 to 5 and 5 to 12 yield
            // the pieces 3 to 5 and 5 to 8.
            const int fs = std::max(frag.position(), selStart);
            const int fe = std::min(frag.position() + frag.length(), selEnd);
            if (fs < fe)
                pieces.push_back(Piece{fs, fe, frag.charFormat()});
        }
    }
    for (Piece& p : pieces) {
        QTextCursor c(doc);
        c.setPosition(p.start);
        c.setPosition(p.end, QTextCursor::KeepAnchor);
        // This format was read after the merge above, so replacing the whole format keeps the
        // bold, face or size just applied.
        p.format.clearForeground();
        c.setCharFormat(p.format);
    }
}

// Flips the effect if the selection is uniform, and switches it on everywhere if it is mixed.
// Half-bold text therefore becomes all bold on the first call and plain on the second.
void CAutoRichEditCtrl::ToggleEffectAt(QTextCursor& cursor, uint32_t maskBit, uint32_t effectBit,
                                       const QTextEdit* owner) {
    CharFormat cf = ReadFormat(cursor, maskBit, owner);
    if (cf.dwMask & maskBit) {
        cf.dwEffects ^= effectBit;
    } else {
        cf.dwEffects |= effectBit;
    }
    // Set again because a mixed selection came back with this bit cleared, and WriteFormat would
    // then change nothing.
    cf.dwMask = maskBit;
    WriteFormat(cursor, cf);
}

CharFormat CAutoRichEditCtrl::GetSelFormat(uint32_t mask) const {
    return ReadFormat(textCursor(), mask, this);
}

// textCursor() returns a copy, so the changed cursor must be set back for a format chosen without
// a selection to apply to the next typing. OnFormatApplied runs after that.
void CAutoRichEditCtrl::SetSelFormat(const CharFormat& cf) {
    QTextCursor c = textCursor();
    WriteFormat(c, cf);
    setTextCursor(c);
    OnFormatApplied(cf.dwMask);
}

void CAutoRichEditCtrl::ToggleEffect(uint32_t maskBit, uint32_t effectBit) {
    QTextCursor c = textCursor();
    ToggleEffectAt(c, maskBit, effectBit, this);
    setTextCursor(c);
    OnFormatApplied(maskBit);
}

// Tests the effect without looking at dwMask, so a mixed selection answers for its first fragment;
// the same goes for italic and underline.
bool CAutoRichEditCtrl::IsBold() const {
    return GetSelFormat().dwEffects & CFE_BOLD;
}
bool CAutoRichEditCtrl::IsItalic() const {
    return GetSelFormat().dwEffects & CFE_ITALIC;
}
bool CAutoRichEditCtrl::IsUnderlined() const {
    return GetSelFormat().dwEffects & CFE_UNDERLINE;
}

void CAutoRichEditCtrl::SetColour(COLORREF colour) {
    CharFormat cf = GetSelFormat();
    // With this flag left on, WriteFormat would take the automatic branch and ignore crTextColor.
    cf.dwEffects &= ~CFE_AUTOCOLOR;
    cf.crTextColor = colour;
    cf.dwMask = CFM_COLOR;
    SetSelFormat(cf);
}

void CAutoRichEditCtrl::SetFontName(const std::string& name) {
    CharFormat cf = GetSelFormat();
    cf.szFaceName = ToUtf8(CutFaceName(FromUtf8(name)));
    cf.dwMask = CFM_FACE;
    SetSelFormat(cf);
}

std::string CAutoRichEditCtrl::GetFontName() const {
    return GetSelFormat().szFaceName;
}

void CAutoRichEditCtrl::SetFontSize(int points) {
    CharFormat cf = GetSelFormat();
    cf.yHeight = points * 20;
    cf.dwMask = CFM_SIZE;
    SetSelFormat(cf);
}

// Whole points only: a height of 210, which is 10.5 points, reads as 10.
int CAutoRichEditCtrl::GetFontSize() const {
    return GetSelFormat().yHeight / 20;
}

// Describes the one paragraph that holds the cursor's position, even if the selection spans
// several.
ParaFormat CAutoRichEditCtrl::GetParaFormat() const {
    const QTextCursor c = textCursor();
    const QTextBlockFormat bf = c.blockFormat();
    ParaFormat pf;
    pf.dwMask = PFM_ALIGNMENT | PFM_NUMBERING;
    const Qt::Alignment h = bf.alignment() & Qt::AlignHorizontal_Mask;
    // Anything neither centred nor right-aligned counts as left, justified text included.
    pf.wAlignment = (h & Qt::AlignHCenter) ? PFA_CENTER : (h & Qt::AlignRight) ? PFA_RIGHT : PFA_LEFT;
    const QTextList* list = c.currentList();
    pf.wNumbering = (list != nullptr && list->format().style() == QTextListFormat::ListDisc) ? PFN_BULLET : 0;
    pf.dxStartIndent = static_cast<int32_t>(bf.leftMargin() * kTwipsPerPixel);
    // The sign is turned round: a first line hanging 20 pixels to the left (text indent -20) gives
    // an offset of 300.
    pf.dxOffset = static_cast<int32_t>(-bf.textIndent() * kTwipsPerPixel);
    return pf;
}

static void SetAlignment(QTextEdit* edit, Qt::Alignment a) {
    QTextCursor c = edit->textCursor();
    QTextBlockFormat bf;
    // AlignAbsolute makes left and right mean the physical sides; otherwise Qt mirrors them in
    // right-to-left paragraphs. Merging leaves indents and list membership as they are.
    bf.setAlignment(a | Qt::AlignAbsolute);
    c.mergeBlockFormat(bf);
    edit->setTextCursor(c);
}

void CAutoRichEditCtrl::SetAlignLeft() {
    SetAlignment(this, Qt::AlignLeft);
}
void CAutoRichEditCtrl::SetAlignCentre() {
    SetAlignment(this, Qt::AlignHCenter);
}
void CAutoRichEditCtrl::SetAlignRight() {
    SetAlignment(this, Qt::AlignRight);
}
bool CAutoRichEditCtrl::IsAlignedLeft() const {
    return GetParaFormat().wAlignment == PFA_LEFT;
}
bool CAutoRichEditCtrl::IsAlignedCentre() const {
    return GetParaFormat().wAlignment == PFA_CENTER;
}
bool CAutoRichEditCtrl::IsAlignedRight() const {
    return GetParaFormat().wAlignment == PFA_RIGHT;
}
bool CAutoRichEditCtrl::IsBulleted() const {
    return GetParaFormat().wNumbering == PFN_BULLET;
}

// The paragraph at the cursor's position decides the direction for the whole selection. The edit
// block makes the change a single undo step.
void CAutoRichEditCtrl::ToggleBullet() {
    QTextCursor c = textCursor();
    c.beginEditBlock();
    if (IsBulleted()) {
        // Off: every selected paragraph leaves its list, indents back to 0.
        const int selStart = c.selectionStart();
        const int selEnd = c.selectionEnd();
        // The comparison includes selEnd so that a bare caret at the start of a paragraph, where
        // both ends equal the block's position, still reaches that paragraph.
        for (QTextBlock b = document()->findBlock(selStart); b.isValid() && b.position() <= selEnd;
             b = b.next()) {
            if (QTextList* list = b.textList()) {
                list->remove(b);
            }
            QTextCursor bc(b);
            // Must be read after the removal: a block format also carries the list membership, so
            // an earlier copy would put the paragraph back into its list. Alignment survives
            // because it is part of this copy.
            QTextBlockFormat bf = b.blockFormat();
            bf.setIndent(0);
            bf.setLeftMargin(0);
            bf.setTextIndent(0);
            bc.setBlockFormat(bf);
        }
    } else {
        QTextListFormat lf;
        lf.setStyle(QTextListFormat::ListDisc);
        c.createList(lf);
    }
    c.endEditBlock();
    setTextCursor(c);
}

void CAutoRichEditCtrl::ChooseColour() {
    std::optional<COLORREF> chosen;
    if (m_chooseColourFn) {
        chosen = m_chooseColourFn(this);
    } else {
        const QColor c = QColorDialog::getColor(Qt::black, this);
        // A cancelled dialog returns an invalid colour, which leaves `chosen` empty.
        if (c.isValid())
            chosen = FromQColor(c);
    }
    CharFormat cf = GetSelFormat();
    cf.dwEffects &= ~CFE_AUTOCOLOR;
    if (chosen)
        cf.crTextColor = *chosen;
    cf.dwMask = CFM_COLOR;
    SetSelFormat(cf);
}

// Strips a trailing foundry: "C059 [urw]" has " [" at index 4 and becomes "C059". A name without
// one, or one that would be left empty, comes back whole.
QString CAutoRichEditCtrl::FamilyOf(const QString& listed) {
    const qsizetype open = listed.lastIndexOf(QStringLiteral(" ["));
    if (open <= 0 || !listed.endsWith(QLatin1Char(']'))) {
        return listed;
    }
    return listed.left(open);
}

// Appends to `list` without clearing it, giving each accepted family once, in the order of its
// first accepted listing.
void CAutoRichEditCtrl::GetTrueTypeFonts(std::vector<std::string>& list) const {
    // The database lists a family once per foundry that provides it
    // ("C059 [UKWN]", "C059 [urw]"); a peer knows the family only, and the
    // font system picks the foundry.
    QStringList seen;
    for (const QString& listed : QFontDatabase::families()) {
        // Outline (TrueType, OpenType) faces scale smoothly; bitmap faces do not.
        if (QFontDatabase::isPrivateFamily(listed) || !QFontDatabase::isSmoothlyScalable(listed) ||
            QFontDatabase::isBitmapScalable(listed)) {
            continue;
        }
        const QString family = FamilyOf(listed);
        if (seen.contains(family)) {
            continue;
        }
        // Aliases such as "Serif" stand for another face: not an installed font.
        if (FamilyOf(QFontInfo(QFont(family)).family()) != family) {
            continue;
        }
        seen.append(family);
        list.push_back(ToUtf8(family));
    }
}

std::string CAutoRichEditCtrl::GetRTF() const {
    return WriteRtf(*document(), this);
}

// Leaves the caret after the loaded text with nothing selected.
void CAutoRichEditCtrl::SetRTF(const std::string& rtf) {
    ReadRtf(rtf, *document());
    moveCursor(QTextCursor::End);
}

}  // namespace client::chatwindow
