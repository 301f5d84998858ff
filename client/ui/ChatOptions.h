// The room window's options the user changes from the View menu, kept in the
// settings store beside the login values: time stamps in the transcript and
// desktop notifications. A value that is missing or of another type reads as
// its default (on).
#pragma once

#include <QObject>

namespace client::ui {

// Where they are kept: sub-key "Chat" of the program's key, 32-bit numbers.
inline constexpr const char* kChatSubKey = "Chat";
inline constexpr const char* kValueShowTimes = "show_times";
inline constexpr const char* kValueNotifications = "notifications";

class CChatOptions : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Reads the stored values; false when the store cannot be read (the
    // defaults then stay).
    bool Load();
    // Writes both values; false when the store cannot be written.
    bool Save() const;

    bool ShowTimes() const { return m_bShowTimes; }
    bool Notifications() const { return m_bNotifications; }
    // Each change is saved at once and announced.
    void SetShowTimes(bool on);
    void SetNotifications(bool on);

signals:
    void Changed();

private:
    bool m_bShowTimes = true;
    bool m_bNotifications = true;
};

}  // namespace client::ui
