#pragma once
// A change a dialog sent to the server and waits for. The dialog stays open
// until the server answers: it closes on acceptance, and on a refusal it shows
// the server's reason while keeping what the user typed. A refusal the open
// dialog shows is not repeated as a toast; once the dialog is gone, the
// outcome goes the usual way (the task's message, or a Warning toast).

#include "src/app/tasks.hpp"

#include <memory>
#include <optional>
#include <string>

namespace corvane::app {

class ChangeWatch {
public:
    // Watches `work` from now on; an earlier outcome is forgotten.
    TaskWork watch(TaskWork work);

    bool waiting() const;
    bool accepted() const;
    // The server's refusal (the whole error chain), once it arrived.
    std::optional<std::string> refusal() const;

    struct State;  // shared with the task

private:
    std::shared_ptr<State> state_;
};

}  // namespace corvane::app
