#pragma once
// pop owns its descriptors with the project's shared UniqueFd.

#include "tp/unique_fd.hpp"

namespace pop {
using tp::UniqueFd;
} // namespace pop
