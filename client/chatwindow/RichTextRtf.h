// RTF for the formatting a chat control holds: font faces, sizes, colours,
// bold, italic, underline, paragraph alignment and bullets. The reader skips
// control words and destinations it does not know.
#pragma once

#include <string>
#include <string_view>

class QTextDocument;
class QTextEdit;

namespace client::chatwindow {

// `owner` gives the default font and the automatic colour (may be null).
std::string WriteRtf(const QTextDocument& doc, const QTextEdit* owner);
// Replaces the whole content of `doc`.
void ReadRtf(std::string_view rtf, QTextDocument& doc);

}  // namespace client::chatwindow
