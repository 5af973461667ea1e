/*
 * Keeps the update flow's shared state behind three separate mutexes: the pending update, the tray
 * item and the installing flag. Each method locks only the mutex of the field it touches, so no
 * method ever holds two locks at once.
 */
#include "flow/updates_state.h"

namespace nolt::update {

std::optional<AvailableUpdate> Updates::pending() const {
    std::lock_guard lock(pending_mutex_);
    return pending_;
}

void Updates::set_pending(std::optional<AvailableUpdate> update) {
    // Declared before the lock so that it is destroyed after the lock is released, and the
    // replaced update is freed outside the mutex.
    std::optional<AvailableUpdate> previous;
    std::lock_guard lock(pending_mutex_);
    previous = std::exchange(pending_, std::move(update));
}

std::optional<AvailableUpdate> Updates::take_pending() {
    std::lock_guard lock(pending_mutex_);
    // Leaves the slot empty, so of two concurrent callers only one receives the update and the
    // other gets nullopt.
    return std::exchange(pending_, std::nullopt);
}

void Updates::store_tray_item(std::shared_ptr<TrayItem> item) {
    std::lock_guard lock(tray_mutex_);
    tray_item_ = std::move(item);
}

void Updates::set_tray_text(const std::string& text) {
    std::lock_guard lock(tray_mutex_);
    // With no item stored yet, the text is silently dropped rather than kept for later.
    if (tray_item_)
        tray_item_->set_text(text);
}

bool Updates::begin_installing() {
    std::lock_guard lock(installing_mutex_);
    // The test and the set happen under one lock, so when two callers race exactly one gets true;
    // end_installing must follow each true result or every later call returns false.
    if (installing_)
        return false;
    installing_ = true;
    return true;
}

void Updates::end_installing() {
    std::lock_guard lock(installing_mutex_);
    installing_ = false;
}

} // namespace nolt::update
