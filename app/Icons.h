#pragma once
// The one table from the symbol names the windows use ("video.slash", "film", ...) to a freedesktop
// theme icon (Adwaita's symbolic set, a setup package) or to an icon we ship. Every icon in the
// interface comes through here, drawn in one colour that reads on the dark window.
// Main thread.

#include <QColor>
#include <QIcon>

#include <optional>
#include <string_view>
#include <vector>

namespace app::icons {

struct Entry {
    std::string_view symbol;   // the name the windows ask for
    std::string_view theme;    // a freedesktop icon name, or empty
    std::string_view shipped;  // a resource path of our own, or empty
};

const std::vector<Entry>& table();
std::optional<Entry> find(std::string_view symbol);

// Makes the Adwaita theme the fallback, so the table's names resolve on any desktop.
void installTheme();

// The icon for `symbol`, tinted; a null icon for an unknown name.
QIcon icon(std::string_view symbol, const QColor& tint = QColor(255, 255, 255, 230));

// The application's own icon (window, launcher).
QIcon appIcon();

}  // namespace app::icons
