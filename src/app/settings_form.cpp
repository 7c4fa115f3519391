/*
 * Passes a task's outcome through unchanged and raises a shared flag if it is an error.
 */
#include "src/app/settings_form.hpp"

#include <utility>

namespace corvane::app {

TaskWork note_refusal(TaskWork work, std::shared_ptr<std::atomic<bool>> refused) {
    Result<AppMessage> outcome = co_await std::move(work);
    if (!outcome) *refused = true;
    co_return std::move(outcome);
}

}  // namespace corvane::app
