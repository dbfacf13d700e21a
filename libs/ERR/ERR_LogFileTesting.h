// For tests only: the wait for the error log. The programs never call it.
#pragma once

#include <chrono>
#include <functional>

namespace err {

// How long a wait for a log held by another goes on without progress
// (zero: the program's own), which is also the process's end's wait in all,
// and what runs when a log object finds the log held and begins to wait.
void SetLogWaitForTests(std::chrono::milliseconds most, std::function<void()> onWait);

// Every lock on the turns file fails with the errno given (zero: none
// does), as on a file system without these locks.
void SetTurnsLockFailureForTests(int error);

}  // namespace err
