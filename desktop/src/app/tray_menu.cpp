/*
 * Builds the tray's three items in Japanese or English, each keyed by a fixed id, and looks for
 * the hidden-start flag.
 */
#include "app/tray_menu.h"

#include <algorithm>

namespace noltbox {

std::vector<TrayItemSpec> tray_items(bool japanese) {
    if (japanese)
        return {{std::string(open_item), "Kivo を開く"},
                {std::string(update_item), "アップデートを確認"},
                {std::string(quit_item), "終了（ディスプレイを取り外す）"}};
    return {{std::string(open_item), "Open Kivo"},
            {std::string(update_item), "Check for Updates…"},
            {std::string(quit_item), "Quit Kivo (Remove Displays)"}};
}

bool has_hidden_flag(const std::vector<std::string>& arguments) {
    // Any position counts, including the program path at index zero.
    return std::find(arguments.begin(), arguments.end(), "--hidden") != arguments.end();
}

} // namespace noltbox
