// A QTextEdit with the formatting operations the chat controls share. Every
// operation acts on the control's current selection; with an empty selection
// it sets the format of what is typed or inserted next.
#pragma once

#include <QTextEdit>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "client/chatwindow/markup/CharFormat.h"
#include "client/chatwindow/markup/FormatMarkup.h"

class QTextCursor;
class QTextCharFormat;

namespace client::chatwindow {

class CAutoRichEditCtrl : public QTextEdit {
    Q_OBJECT
public:
    explicit CAutoRichEditCtrl(QWidget* parent = nullptr);
    ~CAutoRichEditCtrl() override;

    // The selection's format; a mask bit is set only where the attribute is
    // uniform over the selection (and only among the bits of `mask`).
    CharFormat GetSelFormat(uint32_t mask = kFormatReadMask) const;
    // Writes the attributes whose mask bits are set to the selection.
    void SetSelFormat(const CharFormat& cf);

    // Inverts the effect when it is uniform over the selection, else sets it.
    void ToggleEffect(uint32_t maskBit, uint32_t effectBit);
    void ToggleBold() { ToggleEffect(CFM_BOLD, CFE_BOLD); }
    void ToggleItalic() { ToggleEffect(CFM_ITALIC, CFE_ITALIC); }
    void ToggleUnderline() { ToggleEffect(CFM_UNDERLINE, CFE_UNDERLINE); }
    bool IsBold() const;
    bool IsItalic() const;
    bool IsUnderlined() const;

    void SetColour(COLORREF colour);
    // The name is cut to kMaxFaceNameChars characters.
    void SetFontName(const std::string& name);
    std::string GetFontName() const;
    void SetFontSize(int points);
    int GetFontSize() const;

    ParaFormat GetParaFormat() const;
    void SetAlignLeft();
    void SetAlignCentre();
    void SetAlignRight();
    bool IsAlignedLeft() const;
    bool IsAlignedCentre() const;
    bool IsAlignedRight() const;
    void ToggleBullet();
    bool IsBulleted() const;

    // Asks for a colour (initial black) and applies it like SetColour; on
    // cancel the selection only loses its automatic colour.
    void ChooseColour();
    // Replaces the colour dialog (tests, embedders); returns no value on cancel.
    std::function<std::optional<COLORREF>(QWidget* parent)> m_chooseColourFn;

    // Appends the family names of the scalable outline fonts installed, each
    // once, in the font database's order; the list is not emptied first.
    void GetTrueTypeFonts(std::vector<std::string>& list) const;

    // The family of a font list entry: the list names a family that several
    // foundries provide as "Family [Foundry]".
    static QString FamilyOf(const QString& listed);

    // The whole content as RTF (the subset this control holds: fonts, colours,
    // sizes, bold, italic, underline, alignment, bullets), and back.
    std::string GetRTF() const;
    void SetRTF(const std::string& rtf);

    // The same operations on any cursor of a document (the transcript applies
    // ranges through its own cursor, leaving the user's selection alone).
    static CharFormat ReadFormat(const QTextCursor& cursor, uint32_t mask, const QTextEdit* owner);
    static void WriteFormat(QTextCursor& cursor, const CharFormat& cf);
    static void ToggleEffectAt(QTextCursor& cursor, uint32_t maskBit, uint32_t effectBit,
                               const QTextEdit* owner);

    // Colour conversions between the 0x00BBGGRR value and Qt.
    static QColor ToQColor(COLORREF c);
    static COLORREF FromQColor(const QColor& c);

    // The attributes a format gives a character of this control, resolved
    // against its default font; unset colour reads as the automatic colour.
    CharAttrs MarkupAttrsOf(const QTextCharFormat& f) const;

    // The colour text has when no colour was set on it.
    COLORREF AutomaticColour() const;

protected:
    // Runs after a formatting operation has written the attributes of `mask` to the
    // selection, or, with an empty selection, to what is typed next.
    virtual void OnFormatApplied(uint32_t mask) { (void)mask; }
};

}  // namespace client::chatwindow
