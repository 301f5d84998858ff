/*
 * Converts a text document to RTF and back, covering fonts, sizes, colours, bold, italic,
 * underline, alignment and disc bullets. WriteRtf builds the body first, collecting fonts and
 * colours on the way, and then puts their tables in front. RtfReader makes one pass: Run splits
 * the input, Word changes the state of the current group, Unicode gathers characters into a run of
 * one format, and Flush inserts that run. Flush looks fonts and colours up at that moment, so the
 * tables must precede the text that uses them.
 */
#include "client/chatwindow/RichTextRtf.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextList>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace client::chatwindow {

namespace {

// Nesting beyond this is read as flat text: no real document goes near it.
constexpr int kMaxGroupDepth = 200;

bool IsBulletBlock(const QTextBlock& b) {
    const QTextList* l = b.textList();
    return l != nullptr && l->format().style() == QTextListFormat::ListDisc;
}

// The output is pure ASCII whatever the text holds, so it does not depend on the code page named
// in the header.
void AppendEscaped(std::string& out, const QString& text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text.at(i).unicode();
        if (u == '\\' || u == '{' || u == '}') {
            out += '\\';
            out += static_cast<char>(u);
        } else if (u == '\t') {
            // The blank after the word ends it, so letters that follow are not taken as part of
            // its name.
            out += "\\tab ";
        } else if (u == 0x2028) {
            out += "\\line ";
        } else if (u >= 0x20 && u < 0x80) {
            out += static_cast<char>(u);
        } else if (u < 0x20) {
            // control characters carry nothing in a chat control
        } else {
            out += "\\u";
            out += std::to_string(static_cast<int16_t>(u));
            out += '?';
        }
    }
}

std::string FontName(const QString& face) {
    std::string out;
    QString clean = face;
    // A semicolon ends an entry of the font table, so it cannot be part of a name.
    clean.remove(u';');
    AppendEscaped(out, clean);
    return out;
}

}  // namespace

std::string WriteRtf(const QTextDocument& doc, const QTextEdit* owner) {
    // This font fills in whatever a fragment's format leaves unset; the owner's default takes
    // precedence over the document's own.
    const QFont base = owner != nullptr ? owner->document()->defaultFont() : doc.defaultFont();
    std::vector<QString> fonts;
    std::vector<QRgb> colours;
    auto fontIndex = [&](const QString& f) {
        for (std::size_t i = 0; i < fonts.size(); ++i)
            if (fonts[i] == f)
                return static_cast<int>(i);
        fonts.push_back(f);
        return static_cast<int>(fonts.size() - 1);
    };
    // Counts from 1, unlike fontIndex, because the table is written with an empty entry 0 for the
    // automatic colour.
    auto colourIndex = [&](QRgb c) {
        for (std::size_t i = 0; i < colours.size(); ++i)
            if (colours[i] == c)
                return static_cast<int>(i + 1);
        colours.push_back(c);
        return static_cast<int>(colours.size());
    };
    auto familyOf = [&](const QFont& f) {
        return f.families().isEmpty() ? f.family() : f.families().front();
    };
    // Registered before any text so that the base font gets number 0, the one \deff0 names.
    fontIndex(familyOf(base));

    std::string body;
    bool firstBlock = true;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
        // Written between blocks and not after the last one, since a reader starts a new paragraph
        // at each \par and would end with an extra empty line.
        if (!firstBlock)
            body += "\\par\n";
        firstBlock = false;
        // Cancels the previous paragraph's alignment and bullet, which would otherwise carry over.
        // The bullet group therefore has to come after it.
        body += "\\pard";
        const Qt::Alignment h = b.blockFormat().alignment() & Qt::AlignHorizontal_Mask;
        body += (h & Qt::AlignHCenter) ? "\\qc" : (h & Qt::AlignRight) ? "\\qr" : "\\ql";
        if (IsBulletBlock(b)) {
            // The bullet is given twice: \pntext as literal text for readers that do not know \pn,
            // and \pn as the real list definition. RtfReader skips the first and takes the second,
            // so the bullet does not appear as text.
            body += "{\\pntext\\'B7\\tab}{\\*\\pn\\pnlvlblt\\pnindent360{\\pntxtb\\'B7}}\\fi-360\\li360";
        }
        body += ' ';
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment frag = it.fragment();
            const QTextCharFormat f = frag.charFormat();
            const QFont font = f.font().resolve(base);
            // A font sized in pixels reports no point size (-1) and is written as 9 points.
            const double points = font.pointSizeF() > 0 ? font.pointSizeF() : 9.0;
            body += "\\plain\\f" + std::to_string(fontIndex(familyOf(font)));
            // RTF counts half points, so 9 points are written as 18 and 10.5 as 21.
            body += "\\fs" + std::to_string(std::lround(points * 2));
            // Text without a colour of its own gets no \cf, and after \plain that means the
            // automatic colour.
            if (f.hasProperty(QTextFormat::ForegroundBrush) && f.foreground().style() != Qt::NoBrush) {
                body += "\\cf" + std::to_string(colourIndex(f.foreground().color().rgb()));
            }
            if (font.weight() >= QFont::DemiBold)
                body += "\\b";
            if (font.italic())
                body += "\\i";
            if (font.underline())
                body += "\\ul";
            // Ends the last control word. Without it, text starting with a digit would join the
            // number: \fs18 and "5" would read as size 185.
            body += ' ';
            AppendEscaped(body, frag.text());
        }
    }

    std::string out = "{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1{\\fonttbl";
    for (std::size_t i = 0; i < fonts.size(); ++i) {
        out += "{\\f" + std::to_string(i) + "\\fnil " + FontName(fonts[i]) + ";}";
    }
    out += "}{\\colortbl ;";
    for (QRgb c : colours) {
        out += "\\red" + std::to_string(qRed(c)) + "\\green" + std::to_string(qGreen(c)) + "\\blue" +
               std::to_string(qBlue(c)) + ";";
    }
    out += "}\n";
    out += body;
    out += "}\n";
    return out;
}

namespace {

// Windows-1252 bytes 0x80-0x9F; the rest of the code page is Latin-1.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178,
};

// Bytes outside 0x80-0x9F have the same value in Unicode: 0xE9 stays U+00E9.
char16_t FromCp1252(unsigned char c) {
    return (c >= 0x80 && c < 0xA0) ? kCp1252High[c - 0x80] : c;
}

// Where the current group's characters go. FontTable becomes FontEntry at a \f word and returns at
// the semicolon; Pn is a bullet definition, and Skip drops everything.
enum class Dest { Text, FontTable, FontEntry, ColourTable, Pn, Skip };

// A field added here must also be compared in SameChar and applied in Flush, or runs that differ
// in it will merge or lose it.
struct CharState {
    int font = 0;
    int halfPoints = 0;  // 0: the document's default size
    int colour = 0;      // 0: automatic
    bool bold = false;
    bool italic = false;
    bool underline = false;
};

// An opening brace copies this and a closing brace drops the copy, so changes made inside a group
// end with it. Alignment and bullet are kept in the reader instead, because they belong to the
// paragraph and outlive the group that set them.
struct State {
    Dest dest = Dest::Text;
    CharState chr;
    int uc = 1;  // characters to skip after \u
};

// Keeps a view of the input and a reference to the document, so both must outlive the reader.
class RtfReader {
public:
    RtfReader(std::string_view in, QTextDocument& doc) : m_in(in), m_doc(doc), m_cursor(&doc) {}

    void Run() {
        m_doc.clear();
        m_cursor = QTextCursor(&m_doc);
        // The root state lets Top() work before the first brace. EndGroup does not remove it, even
        // when there are too many closing braces.
        m_stack.push_back(State{});
        std::size_t i = 0;
        while (i < m_in.size()) {
            const char c = m_in[i];
            if (c == '{') {
                ++i;
                // The root counts too, so 199 nested groups get a state of their own. Deeper ones
                // are merely counted, so that their closing braces do not pop the state of an
                // outer group.
                if (static_cast<int>(m_stack.size()) < kMaxGroupDepth) {
                    m_stack.push_back(m_stack.back());
                    m_pendingStar = false;
                } else {
                    ++m_overflow;
                }
            } else if (c == '}') {
                ++i;
                if (m_overflow > 0) {
                    --m_overflow;
                } else {
                    EndGroup();
                }
            } else if (c == '\\') {
                i = ControlAt(i);
            } else if (c == '\r' || c == '\n') {
                // Bare line breaks only wrap the RTF source and are not text.
                ++i;
            } else {
                if (m_skipChars > 0) {
                    --m_skipChars;
                } else {
                    Char(static_cast<unsigned char>(c));
                }
                ++i;
            }
        }
        Flush();
        // The last paragraph has no \par after it, so it gets its alignment and bullet here, even
        // when it is empty.
        FinishBlock();
    }

private:
    State& Top() { return m_stack.back(); }

    void EndGroup() {
        Flush();
        // Catches an entry whose closing semicolon is missing. After a semicolon the destination
        // is FontTable again, so nothing is stored twice.
        if (Top().dest == Dest::FontEntry) {
            StoreFontEntry();
        }
        if (m_stack.size() > 1) {
            m_stack.pop_back();
        }
    }

    void StoreFontEntry() {
        QString name = m_fontName.trimmed();
        if (name.endsWith(u';'))
            name.chop(1);
        if (m_fontNumber >= 0 && !name.isEmpty()) {
            // Font numbers may have gaps, which stay as empty names. The limit bounds the memory
            // one number can claim: 4095 grows the table to 4096 entries, 4096 is dropped.
            if (static_cast<std::size_t>(m_fontNumber) >= m_fonts.size() && m_fontNumber < 4096) {
                m_fonts.resize(static_cast<std::size_t>(m_fontNumber) + 1);
            }
            if (static_cast<std::size_t>(m_fontNumber) < m_fonts.size()) {
                m_fonts[static_cast<std::size_t>(m_fontNumber)] = name;
            }
        }
        m_fontName.clear();
        m_fontNumber = -1;
    }

    // Handles one control word or symbol whose backslash is at `i` and returns the position after
    // it, where Run goes on.
    std::size_t ControlAt(std::size_t i) {
        ++i;  // the backslash
        if (i >= m_in.size())
            return i;
        const char c = m_in[i];
        if (c == '\\' || c == '{' || c == '}') {
            Char(static_cast<unsigned char>(c));
            return i + 1;
        }
        if (c == '\'') {
            auto hex = [](char h) {
                if (h >= '0' && h <= '9')
                    return h - '0';
                if (h >= 'a' && h <= 'f')
                    return h - 'a' + 10;
                if (h >= 'A' && h <= 'F')
                    return h - 'A' + 10;
                return -1;
            };
            int v = -1;
            // Both digits must be present: "e9" gives 14 * 16 + 9 = 233. Otherwise just the
            // backslash and the quote are passed over, and what follows is read as ordinary
            // characters.
            if (i + 2 < m_in.size()) {
                const int hi = hex(m_in[i + 1]);
                const int lo = hex(m_in[i + 2]);
                if (hi >= 0 && lo >= 0)
                    v = hi * 16 + lo;
            }
            if (v >= 0) {
                // An escaped byte counts as one fallback character, just as a plain one does.
                if (m_skipChars > 0) {
                    --m_skipChars;
                } else {
                    Unicode(FromCp1252(static_cast<unsigned char>(v)));
                }
                return i + 3;
            }
            return i + 1;
        }
        if (c == '*') {
            m_pendingStar = true;
            return i + 1;
        }
        if (c == '~') {
            Unicode(0x00A0);
            return i + 1;
        }
        if (c == '_') {
            Unicode(0x2011);
            return i + 1;
        }
        // A backslash before a line break means the same as \par.
        if (c == '\r' || c == '\n') {
            Paragraph();
            return i + 1;
        }
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) {
            return i + 1;  // other control symbols carry nothing here
        }
        std::size_t j = i;
        while (j < m_in.size() &&
               ((m_in[j] >= 'a' && m_in[j] <= 'z') || (m_in[j] >= 'A' && m_in[j] <= 'Z')) && j - i < 32) {
            ++j;
        }
        const std::string_view word = m_in.substr(i, j - i);
        bool hasParam = false;
        bool negative = false;
        int64_t param = 0;
        if (j < m_in.size() && m_in[j] == '-') {
            negative = true;
            ++j;
        }
        while (j < m_in.size() && m_in[j] >= '0' && m_in[j] <= '9') {
            hasParam = true;
            // Further digits are passed over but not added, which keeps the value below 1000000000
            // and within an int: 1234567890 is read as 123456789.
            if (param < 100000000)
                param = param * 10 + (m_in[j] - '0');
            ++j;
        }
        if (negative)
            param = -param;
        // One blank belongs to the control word as its end; a second one is text.
        if (j < m_in.size() && m_in[j] == ' ')
            ++j;
        Word(word, hasParam, static_cast<int>(param));
        return j;
    }

    void Word(std::string_view w, bool hasParam, int param) {
        // The destination is tested before the formatting words, because the same word differs by
        // place: \f opens an entry in the font table but selects a font in text.
        State& s = Top();
        // Taken and cleared before any return, so that a star affects just the word that follows
        // it.
        const bool star = m_pendingStar;
        m_pendingStar = false;
        if (s.dest == Dest::Skip)
            return;
        if (s.dest == Dest::Pn) {
            // Sets the paragraph's bullet, which stays on after this group closes and until the
            // next \pard.
            if (w == "pnlvlblt")
                m_bullet = true;
            if (w == "pntxtb" || w == "pntxta")
                s.dest = Dest::Skip;
            return;
        }
        if (w == "fonttbl") {
            Flush();
            s.dest = Dest::FontTable;
            return;
        }
        if (w == "colortbl") {
            Flush();
            s.dest = Dest::ColourTable;
            // A colour component that is not given counts as 0.
            m_colourEntry = QColor(0, 0, 0);
            m_colourSet = false;
            return;
        }
        if (s.dest == Dest::FontTable || s.dest == Dest::FontEntry) {
            // Works for entries in groups of their own and for entries that follow one another
            // directly in the table, since each \f starts a new one.
            if (w == "f" && hasParam) {
                s.dest = Dest::FontEntry;
                m_fontNumber = param;
                m_fontName.clear();
            }
            return;
        }
        if (s.dest == Dest::ColourTable) {
            if (w == "red")
                m_colourEntry.setRed(std::clamp(param, 0, 255));
            if (w == "green")
                m_colourEntry.setGreen(std::clamp(param, 0, 255));
            if (w == "blue")
                m_colourEntry.setBlue(std::clamp(param, 0, 255));
            m_colourSet = true;
            return;
        }
        // Has to come before the star test below: the group is written as \*\pn and would
        // otherwise be skipped, losing the bullet.
        if (w == "pn") {
            Flush();
            s.dest = Dest::Pn;
            return;
        }
        // The content of these destinations is not document text. A star marks a destination that
        // readers may ignore when they do not know it, so an unknown starred word silences its
        // group too.
        if (w == "pntext" || w == "stylesheet" || w == "info" || w == "pict" || w == "object" ||
            w == "header" || w == "footer" || w == "footnote" || w == "field" || w == "fldinst" ||
            w == "listtable" || w == "listoverridetable" || w == "generator" || w == "themedata" ||
            w == "colorschememapping" || w == "latentstyles" || w == "datastore" || star) {
            if (w == "fldrslt")
                return;  // a field's visible result is text
            Flush();
            s.dest = Dest::Skip;
            return;
        }
        CharState& ch = s.chr;
        // A bare \b or \b1 switches on, \b0 switches off.
        const bool on = !hasParam || param != 0;
        if (w == "par" || w == "sect") {
            Paragraph();
        } else if (w == "pard") {
            // The waiting text must be inserted first, because Flush applies the current alignment
            // and bullet to its paragraph.
            Flush();
            m_align = Qt::AlignLeft;
            m_bullet = false;
        } else if (w == "plain") {
            Flush();
            ch = CharState{};
        } else if (w == "b") {
            Flush();
            ch.bold = on;
        } else if (w == "i") {
            Flush();
            ch.italic = on;
        } else if (w == "ul") {
            Flush();
            ch.underline = on;
        } else if (w == "ulnone") {
            Flush();
            ch.underline = false;
        } else if (w == "cf" && hasParam) {
            Flush();
            ch.colour = param;
        } else if (w == "f" && hasParam) {
            Flush();
            ch.font = param;
        } else if (w == "fs" && hasParam) {
            Flush();
            ch.halfPoints = param;
        } else if (w == "ql" || w == "qj") {
            // No flush is needed: alignment holds for the whole paragraph and is applied again at
            // its end, so the last word given wins. Justified text is read as left-aligned.
            m_align = Qt::AlignLeft;
        } else if (w == "qc") {
            m_align = Qt::AlignHCenter;
        } else if (w == "qr") {
            m_align = Qt::AlignRight;
        } else if (w == "uc" && hasParam) {
            s.uc = std::clamp(param, 0, 10);
        } else if (w == "u" && hasParam) {
            // Undoes the signed notation: -3913 becomes 61623, which is U+F0B7.
            Unicode(static_cast<char16_t>(static_cast<uint16_t>(param)));
            // Set after the character itself, so that the count applies to what follows it.
            m_skipChars = s.uc;
        } else if (w == "tab") {
            Unicode(u'\t');
        } else if (w == "line") {
            // The line separator breaks the line without starting a new paragraph.
            Unicode(0x2028);
        } else if (w == "lquote") {
            Unicode(0x2018);
        } else if (w == "rquote") {
            Unicode(0x2019);
        } else if (w == "ldblquote") {
            Unicode(0x201C);
        } else if (w == "rdblquote") {
            Unicode(0x201D);
        } else if (w == "bullet") {
            Unicode(0x2022);
        } else if (w == "endash") {
            Unicode(0x2013);
        } else if (w == "emdash") {
            Unicode(0x2014);
        }
    }

    // Takes one byte of the code page and sends it where the group's destination says. In the
    // tables a semicolon completes the entry.
    void Char(unsigned char c) {
        State& s = Top();
        if (s.dest == Dest::FontEntry) {
            if (c == ';') {
                StoreFontEntry();
                s.dest = Dest::FontTable;
            } else {
                m_fontName += QChar(FromCp1252(c));
            }
            return;
        }
        if (s.dest == Dest::ColourTable) {
            if (c == ';') {
                // An entry without components is stored as an invalid colour, meaning automatic.
                // The table ";\red0\green0\blue255;" gives an invalid entry 0 and blue as entry 1,
                // so \cf1 is blue.
                m_colours.push_back(m_colourSet ? m_colourEntry : QColor());
                m_colourEntry = QColor(0, 0, 0);
                m_colourSet = false;
            }
            return;
        }
        if (s.dest != Dest::Text)
            return;
        Unicode(FromCp1252(c));
    }

    void Unicode(char16_t u) {
        State& s = Top();
        if (s.dest == Dest::FontEntry) {
            m_fontName += QChar(u);
            return;
        }
        if (s.dest != Dest::Text)
            return;
        // The format is saved with the first character of a run. Later state changes, such as a
        // group's end, therefore cannot alter text that is already waiting.
        if (m_pendingText.isEmpty())
            m_pendingFormat = s.chr;
        else if (!SameChar(m_pendingFormat, s.chr)) {
            Flush();
            m_pendingFormat = s.chr;
        }
        m_pendingText += QChar(u);
    }

    static bool SameChar(const CharState& a, const CharState& b) {
        return a.font == b.font && a.halfPoints == b.halfPoints && a.colour == b.colour && a.bold == b.bold &&
               a.italic == b.italic && a.underline == b.underline;
    }

    void Flush() {
        if (m_pendingText.isEmpty())
            return;
        QTextCharFormat f;
        const CharState& c = m_pendingFormat;
        // A number without a table entry leaves the font unset, so the document's default applies.
        // Colours are treated the same way below.
        if (c.font >= 0 && static_cast<std::size_t>(c.font) < m_fonts.size() &&
            !m_fonts[static_cast<std::size_t>(c.font)].isEmpty()) {
            f.setFontFamilies({m_fonts[static_cast<std::size_t>(c.font)]});
        }
        // Half points again: 18 gives 9 points. The cap limits the size to 1638 points, and 0
        // leaves it unset.
        if (c.halfPoints > 0)
            f.setFontPointSize(std::min(c.halfPoints, 3276) / 2.0);
        // Entry 0 of the table is the automatic colour.
        if (c.colour > 0 && static_cast<std::size_t>(c.colour) < m_colours.size() &&
            m_colours[static_cast<std::size_t>(c.colour)].isValid()) {
            f.setForeground(m_colours[static_cast<std::size_t>(c.colour)]);
        }
        f.setFontWeight(c.bold ? QFont::Bold : QFont::Normal);
        f.setFontItalic(c.italic);
        f.setFontUnderline(c.underline);
        ApplyBlock();
        m_cursor.insertText(m_pendingText, f);
        m_pendingText.clear();
    }

    // Paragraph properties belong to the paragraph being written.
    void ApplyBlock() {
        QTextBlockFormat bf = m_cursor.blockFormat();
        // AlignAbsolute keeps left as left in right-to-left paragraphs too.
        bf.setAlignment(m_align | Qt::AlignAbsolute);
        m_cursor.setBlockFormat(bf);
        // Runs at every flush, so a block already in a list is left alone. A bullet directly below
        // the last one joins its list; after a plain paragraph a new list begins. Bullets A and B,
        // plain C and bullet D thus make two lists.
        if (m_bullet && m_cursor.currentList() == nullptr) {
            if (m_list != nullptr && m_lastBulletBlock == m_cursor.block().previous()) {
                m_list->add(m_cursor.block());
            } else {
                QTextListFormat lf;
                lf.setStyle(QTextListFormat::ListDisc);
                m_list = m_cursor.createList(lf);
            }
            m_lastBulletBlock = m_cursor.block();
        }
    }

    void FinishBlock() { ApplyBlock(); }

    // The old paragraph is completed before the cursor moves on, which gives empty ones their
    // alignment too. Alignment and bullet are not reset here: they pass to the next paragraph
    // until \pard.
    void Paragraph() {
        Flush();
        FinishBlock();
        QTextBlockFormat plain;
        m_cursor.insertBlock(plain, m_cursor.charFormat());
        // The new block is taken out of any list it continues, so that ApplyBlock alone decides
        // whether it is a bullet.
        if (QTextList* l = m_cursor.currentList())
            l->remove(m_cursor.block());
    }

    std::string_view m_in;
    QTextDocument& m_doc;
    QTextCursor m_cursor;
    std::vector<State> m_stack;
    int m_overflow = 0;
    bool m_pendingStar = false;
    int m_skipChars = 0;
    std::vector<QString> m_fonts;
    QString m_fontName;
    // -1 while no font entry is open.
    int m_fontNumber = -1;
    std::vector<QColor> m_colours;
    QColor m_colourEntry;
    bool m_colourSet = false;
    QString m_pendingText;
    CharState m_pendingFormat;
    Qt::Alignment m_align = Qt::AlignLeft;
    bool m_bullet = false;
    QTextList* m_list = nullptr;
    // The block last made a bullet; ApplyBlock compares it with the block above the cursor to
    // decide whether m_list goes on.
    QTextBlock m_lastBulletBlock;
};

}  // namespace

// Replaces whatever the document held. Nothing reports malformed input: the reader passes over
// what it does not know and keeps the text it could read.
void ReadRtf(std::string_view rtf, QTextDocument& doc) {
    RtfReader reader(rtf, doc);
    reader.Run();
}

}  // namespace client::chatwindow
