/*
 * Keeps two on/off choices in memory and mirrors them to the settings store. A setter that really
 * changes a value saves both, then emits Changed, so listeners read the new state; Load fills the
 * fields without emitting.
 */
#include "client/ui/ChatOptions.h"

#include "client/core/Resource.h"
#include "client/settings/Registry.h"

namespace client::ui {

namespace {

// The program's key and its "Chat" sub-key, made when missing.
bool OpenChatKey(settings::CRegistry& app, settings::CRegistry& chat, uint32_t access) {
    // The sub-key is opened under the handle of the first key, so the order matters and && stops
    // when that one fails.
    return app.Create(settings::HKEY_CURRENT_USER, core::kLoginKeyPath, access) &&
           chat.Create(app.m_hKey, kChatSubKey, access);
}

}  // namespace

bool CChatOptions::Load() {
    settings::CRegistry app;
    settings::CRegistry chat;
    if (!OpenChatKey(app, chat, settings::KEY_READ)) {
        return false;
    }
    uint32_t value = 0;
    if (chat.ReadDword(kValueShowTimes, &value)) {
        m_bShowTimes = value != 0;
    }
    if (chat.ReadDword(kValueNotifications, &value)) {
        m_bNotifications = value != 0;
    }
    return true;
}

bool CChatOptions::Save() const {
    settings::CRegistry app;
    settings::CRegistry chat;
    if (!OpenChatKey(app, chat, settings::KEY_WRITE)) {
        return false;
    }
    // Both writes are tried before the results are joined, so a failure of the first does not skip
    // the second.
    const bool t = chat.WriteDword(kValueShowTimes, m_bShowTimes ? 1 : 0);
    const bool n = chat.WriteDword(kValueNotifications, m_bNotifications ? 1 : 0);
    return t && n;
}

void CChatOptions::SetShowTimes(bool on) {
    if (on == m_bShowTimes) {
        return;
    }
    m_bShowTimes = on;
    Save();  // a store that cannot be written keeps the choice for this run
    emit Changed();
}

void CChatOptions::SetNotifications(bool on) {
    if (on == m_bNotifications) {
        return;
    }
    m_bNotifications = on;
    Save();
    emit Changed();
}

}  // namespace client::ui
