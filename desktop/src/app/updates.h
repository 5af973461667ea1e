#pragma once
// The update flow's shared state, created with the application. The shell fills in only the
// tray's "update" item; the update flow adds what it keeps (the pending update, whether an
// installation runs), each field with a lock of its own.

#include "sync/guarded.h"

#include <memory>
#include <string>

namespace noltbox {

// The tray's "update" item as the update flow sees it. set_text may be called from any
// thread: it only posts the change to the UI thread.
class TrayItemText {
  public:
    virtual ~TrayItemText() = default;
    virtual void set_text(std::string text) = 0;
};

struct Updates {
    Guarded<std::shared_ptr<TrayItemText>> tray_item;
};

} // namespace noltbox
