#pragma once
// retry_eintr: repeats a system call for as long as a signal interrupts it
// (it returns -1 with errno EINTR), and gives back its last result.

#include <cerrno>

namespace tp {

template <class Call> auto retry_eintr(Call call) {
    for (;;) {
        auto result = call();
        if (result != -1 || errno != EINTR) {
            return result;
        }
    }
}

} // namespace tp
