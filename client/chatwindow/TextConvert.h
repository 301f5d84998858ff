// The one place where the UTF-8 text of the cores meets the widgets' QString.
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace client::chatwindow {

inline QString FromUtf8(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}
inline std::string ToUtf8(const QString& s) {
    return s.toStdString();
}

}  // namespace client::chatwindow
