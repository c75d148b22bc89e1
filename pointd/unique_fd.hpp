#pragma once
// pointd owns its descriptors with the project's shared UniqueFd, and every
// system call of pointd goes through the shared EINTR retry.

#include "tp/retry_eintr.hpp"
#include "tp/unique_fd.hpp"

namespace pointd {
using tp::retry_eintr;
using tp::UniqueFd;
} // namespace pointd
