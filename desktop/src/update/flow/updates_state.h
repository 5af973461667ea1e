#pragma once
// The application-wide state of the update flow: the update found last, the tray's "update"
// item and whether an installation runs. Each field has its own lock, held only for a copy or
// a replacement (and, for the tray item, while its text is handed to the UI thread), never
// across a request, a wait or an event.

#include "check/update_check.h"
#include "flow/shell_hooks.h"

#include <memory>
#include <mutex>
#include <optional>

namespace nolt::update {

class Updates {
  public:
    std::optional<AvailableUpdate> pending() const;
    void set_pending(std::optional<AvailableUpdate> update);
    std::optional<AvailableUpdate> take_pending();

    void store_tray_item(std::shared_ptr<TrayItem> item);
    // Sets the item's text when one is stored.
    void set_tray_text(const std::string& text);

    // False when an installation runs already; otherwise marks one as running.
    bool begin_installing();
    void end_installing();

  private:
    mutable std::mutex pending_mutex_;
    std::optional<AvailableUpdate> pending_;
    std::mutex tray_mutex_;
    std::shared_ptr<TrayItem> tray_item_;
    std::mutex installing_mutex_;
    bool installing_ = false;
};

} // namespace nolt::update
