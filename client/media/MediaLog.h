// Private to the media library: its debugging output ("vemor.media"), usable from any thread.
#pragma once

#include <QLoggingCategory>

namespace client::media {
Q_DECLARE_LOGGING_CATEGORY(lcMedia)
}
