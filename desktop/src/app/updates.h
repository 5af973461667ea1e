#pragma once
// The tray's "update" item as the shell hands it to the update flow, which keeps the rest of
// the update state (the pending update, whether an installation runs) in its own Updates.

#include <string>

namespace noltbox {

// set_text may be called from any thread: it only posts the change to the UI thread.
class TrayItemText {
  public:
    virtual ~TrayItemText() = default;
    virtual void set_text(std::string text) = 0;
};

} // namespace noltbox
