/*
 * Wraps a task so that a dialog can follow its outcome. The watch owns the shared State and the
 * running task holds only a weak pointer, so destroying the watch or starting another one detaches
 * the earlier task, whose outcome then passes through unchanged. The mutex covers status and
 * reason between task and dialog.
 */
#include "src/app/chat/change_watch.hpp"

#include <mutex>
#include <string_view>

namespace corvane::app {

struct ChangeWatch::State {
    enum class Status { Waiting, Accepted, Refused };
    mutable std::mutex mutex;
    Status status = Status::Waiting;
    std::string reason;
};

namespace {

TaskWork watched(TaskWork work, std::weak_ptr<ChangeWatch::State> weak);

}  // namespace

TaskWork ChangeWatch::watch(TaskWork work) {
    // A fresh State per call: a late answer to earlier work cannot mark the new one.
    state_ = std::make_shared<State>();
    return watched(std::move(work), state_);
}

bool ChangeWatch::waiting() const {
    if (!state_) return false;
    std::lock_guard lock(state_->mutex);
    return state_->status == State::Status::Waiting;
}

bool ChangeWatch::accepted() const {
    if (!state_) return false;
    std::lock_guard lock(state_->mutex);
    return state_->status == State::Status::Accepted;
}

std::optional<std::string> ChangeWatch::refusal() const {
    if (!state_) return std::nullopt;
    std::lock_guard lock(state_->mutex);
    if (state_->status != State::Status::Refused) return std::nullopt;
    return state_->reason;
}

namespace {

TaskWork watched(TaskWork work, std::weak_ptr<ChangeWatch::State> weak) {
    Result<AppMessage> outcome = co_await std::move(work);
    auto state = weak.lock();
    // Nobody watches any more, so the App gets the plain outcome, error included.
    if (!state) co_return std::move(outcome);
    std::lock_guard lock(state->mutex);
    if (outcome) {
        state->status = ChangeWatch::State::Status::Accepted;
        co_return std::move(outcome);
    }
    state->status = ChangeWatch::State::Status::Refused;
    // The reason is written under the same lock as the status, so refusal() cannot see Refused
    // without its text.
    state->reason = outcome.error().to_string();
    // A 401 still goes to the App, which checks whether the session ended.
    if (std::string_view(state->reason).starts_with("401")) co_return std::move(outcome);
    // Shown by the dialog; an empty toast is shown by nobody.
    co_return AppMessage{AppMessage::Toast{"", ToastKind::Warning}};
}

}  // namespace

}  // namespace corvane::app
