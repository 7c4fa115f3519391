#pragma once
// Keeps the machine from sleeping while a code session works: one
// systemd-inhibit child holds a blocking lock for as long as it lives.

#include <chrono>

namespace corvane::app {

// Brings the one process-wide inhibitor in line with `wanted`: starts it when
// wanted and none runs, kills its whole process group when not wanted. A child
// that fails to start or ends by itself is started again only after a pause
// that grows with each quick failure. Never fails and reports nothing.
void set_sleep_inhibited(bool wanted);

// The pause after the first quick failure; it doubles up to a minute. Tests shorten it.
void set_sleep_inhibit_backoff(std::chrono::milliseconds first);

}  // namespace corvane::app
